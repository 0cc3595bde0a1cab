#!/usr/bin/python3
# What is mounted at a path on the station, in one round trip: its type, its source and
# its options. For sshfs the options come from the client's command line, since the
# kernel does not know sshfs's own; only clients in this mount namespace count (a lab's
# stations share one process table).
import os

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: keldo_mount_info
short_description: the mount at a path, with its options
options:
  path: {type: str, required: true}
"""


def unescape(field):
    return field.encode().decode("unicode_escape")


def mount_at(path):
    found = None
    with open("/proc/self/mountinfo") as table:
        for line in table:
            head, _, tail = line.partition(" - ")
            fields, rest = head.split(), tail.split()
            if len(fields) >= 6 and len(rest) >= 3 and unescape(fields[4]) == path:
                # The last one at the path is the one in sight.
                found = dict(fstype=rest[0], source=unescape(rest[1]),
                             options=fields[5].split(",") + rest[2].split(","))
    return found


def sshfs_options(path):
    own = os.readlink("/proc/self/ns/mnt")
    options = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/ns/mnt" % pid) != own:
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if not args or os.path.basename(args[0]) not in ("sshfs", "mount.fuse.sshfs") or path not in args[1:]:
            continue
        options = []
        for i, arg in enumerate(args):
            if arg == "-o" and i + 1 < len(args):
                options += args[i + 1].split(",")
            elif arg.startswith("-o") and len(arg) > 2:
                options += arg[2:].split(",")
    return options


def main():
    module = AnsibleModule(argument_spec=dict(path=dict(type="str", required=True)), supports_check_mode=True)
    path = module.params["path"]
    found = mount_at(path)
    if not found:
        module.exit_json(changed=False, mounted=False, fstype="", source="", options=[])
    if found["fstype"] == "fuse.sshfs":
        found["options"] = sshfs_options(path)
    found["options"] = [o for o in found["options"] if o]
    module.exit_json(changed=False, mounted=True, **found)


if __name__ == "__main__":
    main()
