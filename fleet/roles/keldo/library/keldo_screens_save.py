#!/usr/bin/python3
# The screens job's end on the controller: every station's screen into DIR/STATION.txt in
# one run, each file written whole and then put in place, where one copy a station
# would start a module on the controller 250 times.
import os
import re
import tempfile

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: keldo_screens_save
short_description: the fetched screens as one text file per station
options:
  dir: {type: path, required: true}
  screens: {type: dict, required: true, description: "station name: its screen's lines"}
  ended: {type: dict, default: {}, description: "station name: what to add to its line (keldo has ended)"}
"""


def save(folder, name, lines):
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".%s." % name)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(temporary, 0o644)
        os.rename(temporary, os.path.join(folder, name + ".txt"))
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    module = AnsibleModule(
        argument_spec=dict(
            dir=dict(type="path", required=True),
            screens=dict(type="dict", required=True),
            ended=dict(type="dict", default={}),
        ),
        supports_check_mode=True,
    )
    folder = module.params["dir"]
    screens = module.params["screens"]
    # The names come from the inventory: each one a file name, never a path.
    bad = [name for name in screens if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", name)]
    if bad:
        module.fail_json(msg="station names that are no file names: " + ", ".join(bad))
    verb = "would save the screen in " if module.check_mode else "screen in "
    lines = {name: verb + os.path.join(folder, name + ".txt") + module.params["ended"].get(name, "")
             for name in screens}
    if not module.check_mode:
        try:
            os.makedirs(folder, mode=0o755, exist_ok=True)
            for name, screen in screens.items():
                save(folder, name, screen)
        except OSError as error:
            module.fail_json(msg="could not save the screens in %s: %s" % (folder, error))
    module.exit_json(changed=not module.check_mode, lines=lines, msg="%d screens" % len(screens))


if __name__ == "__main__":
    main()
