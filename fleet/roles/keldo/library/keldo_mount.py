#!/usr/bin/python3
# The mount job on a station in one round trip: the share's settings checked, the mount
# that is there judged (kept only when it is exactly the share with the required
# options), else the share mounted and read back, and taken down again when it came out
# wrong.
import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.keldo_share import mount_at, mount_problem, options_problem

DOCUMENTATION = r"""
module: keldo_mount
short_description: the server's test directory mounted at the mount point, as the jobs need it
options:
  share_type: {type: str, required: true}
  server: {type: str, required: true}
  mount: {type: str, required: true}
  share: {type: str, required: true}
  served_dir: {type: str, default: ""}
  sshfs_user: {type: str, default: ""}
  sshfs_port: {type: str, default: ""}
  cifs_share: {type: str, default: ""}
  required_options: {type: list, elements: str, required: true}
  options: {type: list, elements: str, default: []}
  options_what: {type: str, default: "keldo_sshfs_options"}
  cifs_credentials: {type: str, default: ""}
  cifs_username: {type: str, no_log: true}
  cifs_password: {type: str, no_log: true}
"""

WORD = r"[A-Za-z0-9][A-Za-z0-9.:_-]*"
NAME = r"[A-Za-z0-9._-]+"


def settings_problem(p):
    sshfs = p["share_type"] == "sshfs"
    good = (p["share_type"] in ("sshfs", "cifs")
            and re.fullmatch(WORD, p["server"])
            and re.fullmatch(r"/[^,\s]*", p["mount"])
            and (not sshfs or re.fullmatch(r"/[^,\s]*", p["served_dir"]))
            and (not sshfs or re.fullmatch(NAME, p["sshfs_user"]))
            and (not sshfs or re.fullmatch(r"[0-9]+", p["sshfs_port"]))
            and (sshfs or re.fullmatch(r"[^/,\s]+", p["cifs_share"])))
    if good:
        return ""
    return ("keldo_share_type must be sshfs or cifs, keldo_server a host name or address, keldo_mount "
            "an absolute path, and for sshfs keldo_served_dir an absolute path on the server (for cifs "
            "keldo_cifs_share the share's name); got %s, \"%s\", \"%s\", \"%s%s\""
            % (p["share_type"], p["server"], p["mount"], p["served_dir"], p["cifs_share"]))


def run(module, argv):
    rc, out, err = module.run_command(argv)
    if rc != 0:
        module.fail_json(msg="%s failed (exit %d): %s" % (argv[0], rc, (err or out).strip()[-300:]))


def check_client(module, p):
    if p["share_type"] == "sshfs":
        if not os.path.exists("/usr/bin/sshfs"):
            module.fail_json(msg="no sshfs on this station (the install job installs it)")
        return
    rc, _, _ = module.run_command(["modinfo", "--field", "name", "cifs"])
    if rc != 0 or not os.path.exists("/sbin/mount.cifs"):
        module.fail_json(msg="no CIFS kernel client on this station (%s)" % (
            "no kernel module cifs" if rc != 0 else "no mount.cifs: the install job installs cifs-utils"))
    if p["cifs_username"] is None or p["cifs_password"] is None:
        module.fail_json(msg="keldo_cifs_username and keldo_cifs_password belong in an Ansible Vault "
                             "(-e @vault.yml --ask-vault-pass)")


def write_credentials(p):
    folder = os.path.dirname(p["cifs_credentials"])
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    fd = os.open(p["cifs_credentials"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write("username=%s\npassword=%s\n" % (p["cifs_username"], p["cifs_password"]))


def mount_share(module, p):
    os.makedirs(p["mount"], mode=0o755, exist_ok=True)
    if p["share_type"] == "sshfs":
        # BatchMode and ConnectTimeout: a key that is refused or a server that does not
        # answer fails the mount instead of waiting at a prompt.
        run(module, ["mount", "-t", "fuse.sshfs", "-o", ",".join(p["options"]), p["share"], p["mount"]])
        return
    write_credentials(p)
    options = ["credentials=" + p["cifs_credentials"]] + p["required_options"] + p["options"]
    run(module, ["mount", "-t", "cifs", "-o", ",".join(options), p["share"], p["mount"]])


def main():
    module = AnsibleModule(
        argument_spec=dict(
            share_type=dict(type="str", required=True),
            server=dict(type="str", required=True),
            mount=dict(type="str", required=True),
            share=dict(type="str", required=True),
            served_dir=dict(type="str", default=""),
            sshfs_user=dict(type="str", default=""),
            sshfs_port=dict(type="str", default=""),
            cifs_share=dict(type="str", default=""),
            required_options=dict(type="list", elements="str", required=True),
            options=dict(type="list", elements="str", default=[]),
            options_what=dict(type="str", default="keldo_sshfs_options"),
            cifs_credentials=dict(type="str", default=""),
            cifs_username=dict(type="str", no_log=True),
            cifs_password=dict(type="str", no_log=True),
        ),
        supports_check_mode=True,
    )
    p = module.params
    problem = settings_problem(p)
    if not problem and p["share_type"] == "sshfs":
        problem = options_problem(p["options"], p["required_options"], p["options_what"])
    if problem:
        module.fail_json(msg=problem)
    told = "%s at %s (%s)" % (p["share"], p["mount"], ",".join(p["required_options"]))

    found = mount_at(p["mount"])
    if found:
        problem = mount_problem(found, p["mount"], p["share"], p["share_type"], p["required_options"])
        if problem:
            module.fail_json(msg=problem)
        module.exit_json(changed=False, msg="already mounted at %s with the required options: left as it is"
                         % p["mount"])
    check_client(module, p)
    if module.check_mode:
        module.exit_json(changed=True, msg="would mount " + told)
    mount_share(module, p)

    found = mount_at(p["mount"])
    problem = "%s is not mounted at %s after mounting" % (p["share"], p["mount"])
    if found:
        problem = mount_problem(found, p["mount"], p["share"], p["share_type"], p["required_options"])
    if problem:
        # What this job mounted and found wrong is not left for start to refuse again.
        if found:
            module.run_command(["umount", p["mount"]])
        module.fail_json(changed=True, msg=problem + "; it was taken down again")
    module.exit_json(changed=True, msg="mounted " + told)


if __name__ == "__main__":
    main()
