# The share at a station's mount point: what is mounted there (type, source, options),
# and whether it is the share with the options that turn a lost server into an error and
# keep every transfer off the station's cache. Shared by the modules, so that a job asks
# the station once.
import os

# Options that undo a required one whatever the list says: the kernel's cache and a
# mount that never gives up.
UNDOING = ["hard", "kernel_cache", "auto_cache", "cache=yes", "cache=strict", "cache=loose"]


def unescape(field):
    return field.encode().decode("unicode_escape")


def mount_at(path):
    """{fstype, source, options} of the mount in sight at path, or None."""
    found = None
    with open("/proc/self/mountinfo") as table:
        for line in table:
            head, _, tail = line.partition(" - ")
            fields, rest = head.split(), tail.split()
            if len(fields) >= 6 and len(rest) >= 3 and unescape(fields[4]) == path:
                # The last one at the path is the one in sight.
                found = dict(fstype=rest[0], source=unescape(rest[1]),
                             options=fields[5].split(",") + rest[2].split(","))
    if found and found["fstype"] == "fuse.sshfs":
        found["options"] = sshfs_options(path)
    if found:
        found["options"] = [o for o in found["options"] if o]
    return found


def sshfs_options(path):
    """sshfs's own options come from the client's command line, since the kernel does not
    know them; only clients in this mount namespace count (a lab's stations share one
    process table)."""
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


def options_problem(options, required, what):
    """Why a list of mount options does not hold every required one, or holds one that
    undoes one of them; '' when it is right."""
    keys = [r.split("=", 1)[0] for r in required]
    missing = [r for r in required if r not in options]
    conflicting = [o for o in options if o not in required and o.split("=", 1)[0] in keys]
    conflicting += [o for o in options if o in UNDOING]
    conflicting = list(dict.fromkeys(conflicting))
    if not missing and not conflicting:
        return ""
    told = what
    if missing:
        told += " lacks " + ",".join(missing)
    if missing and conflicting:
        told += " and"
    if conflicting:
        told += " has " + ",".join(conflicting)
    return "%s (needed: %s, see the README's \"What a station's mount needs\")" % (told, ",".join(required))


def wanted_type(share_type):
    return "fuse.sshfs" if share_type == "sshfs" else "cifs"


def mount_problem(found, path, share, share_type, required):
    """Why the mount that is there is not the share as the jobs need it; '' when it is."""
    want = wanted_type(share_type)
    if found["fstype"] != want or found["source"] != share:
        return ("%s holds %s from %s, not %s from %s; refused: unmount it first (umount %s)"
                % (path, found["fstype"], found["source"], want, share, path))
    return options_problem(found["options"], required,
                           "the mount at %s (refused: unmount it first)" % path)


def share_spec():
    """The module options that name the share a job needs mounted."""
    return dict(
        mount=dict(type="str"),
        share=dict(type="str"),
        share_type=dict(type="str", choices=["sshfs", "cifs"], default="sshfs"),
        required_options=dict(type="list", elements="str", default=[]),
    )


def require_share(module):
    """Fails the module unless the job's share is mounted as it must be."""
    p = module.params
    found = mount_at(p["mount"])
    if not found:
        module.fail_json(msg="no share mounted at %s (the mount job mounts it)" % p["mount"])
    problem = mount_problem(found, p["mount"], p["share"], p["share_type"], p["required_options"])
    if problem:
        module.fail_json(msg=problem)
