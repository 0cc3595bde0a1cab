#!/usr/bin/python3
# keldo's tmux session on a station, one round trip a job: look at it, start keldo in
# it, send it keys, read its screen, or end it as Esc does and judge how it ended from
# its exit code and its status line on the share. The pane stays after keldo has ended,
# so its last screen can be read; the start's shell notes keldo's exit code in the
# pane's @keldo_exit (tmux's own record of it does not always come) and the station
# number keldo shows in @keldo_station. Start and state look at the share first when
# they are given it.
import os
import re
import stat
import subprocess
import time

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.keldo_share import require_share, share_spec

DOCUMENTATION = r"""
module: keldo_session
short_description: keldo's tmux session on a station
options:
  action: {type: str, required: true, choices: [state, start, keys, screen, stop]}
  socket: {type: str, required: true}
  session: {type: str, default: keldo}
  keldo_bin: {type: str}
  parameters: {type: list, elements: str, default: []}
  mount: {type: str}
  share: {type: str}
  share_type: {type: str, default: sshfs}
  required_options: {type: list, elements: str, default: []}
  keys: {type: list, elements: str, default: []}
  start_wait: {type: int, default: 15}
  stop_timeout: {type: int, default: 90}
  stop_repeat: {type: int, default: 2}
"""

# The outcomes of a status line, as keldo writes them (code page 437); every one but the
# first is a verdict, so a line ending in one of those is an end line.
RUNNING = "Kein Fehler, Test läuft"
VERDICTS = ["Datei nicht gefunden", "Schreiben nicht möglich", "Zu wenig Daten gelesen",
            "Verify Fehler", "Kein Fehler, Testende", "Unbekannter Fehler"]
FAILURE_VERDICTS = [verdict for verdict in VERDICTS if verdict != "Kein Fehler, Testende"]
# One status line is short; anything longer is not one.
LINE_LIMIT = 512
ENV = dict(os.environ, LC_ALL="C.UTF-8")
# How often a start or a stop looks at the session while it waits.
POLL = 0.5
# What keldo shows while it watches its own claim of a moment ago (a station reset just
# now, or a clone that runs), and how long that watch takes before the number shows.
OWN_CLAIM_WATCH_TEXT = "eben noch belegt: Prüfung 46 s"
OWN_CLAIM_WATCH_SECONDS = 46


class Session:
    def __init__(self, module):
        self.module = module
        self.p = module.params
        self.target = "=" + self.p["session"] + ":"

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.p["socket"], *args], env=ENV,
                                capture_output=True, text=True, errors="replace")
        if check and result.returncode != 0:
            self.module.fail_json(msg="tmux %s: %s" % (args[0], result.stderr.strip() or "failed"))
        return result

    def state(self):
        """(there, running, exit code or None, station number or '')"""
        return self.state_and_screen(with_screen=False)[0]

    def state_and_screen(self, with_screen=True):
        """The state and the screen's lines in one call of tmux: a station polled by 250
        jobs at once feels every process started."""
        args = ["list-panes", "-t", self.target, "-F", "|#{pane_dead}|#{@keldo_exit}|#{@keldo_station}"]
        if with_screen:
            args += [";", "capture-pane", "-p", "-t", self.target]
        result = self.tmux(*args, check=False)
        lines = result.stdout.rstrip("\n").split("\n")
        if result.returncode != 0 or not lines[0].startswith("|"):
            return (False, False, None, ""), []
        dead, code, station = (lines[0][1:].split("|") + ["", ""])[:3]
        return (True, dead == "0", (int(code) if code.isdigit() else None), station), lines[1:]

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.target).stdout.rstrip("\n").split("\n")

    def attach(self):
        return "tmux -L %s attach -t %s" % (self.p["socket"], self.p["session"])


def station_number(screen):
    for line in screen[:3]:
        found = re.search(r"Nummer ([0-9a-fA-F]{6})\b", line)
        if found:
            return found.group(1)
    return ""


def status_files(mount, station):
    """{name: (mtime, bytes)} of the station's status files (status/NUMBER or NUMBER.EXT),
    regular files only, never followed through a link."""
    folder = os.path.join(mount, "status")
    found = {}
    try:
        names = os.listdir(folder)
    except OSError:
        return found
    for name in names:
        if not re.fullmatch(re.escape(station) + r"(\.[^.]{1,3})?", name, re.IGNORECASE):
            continue
        path = os.path.join(folder, name)
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue
        try:
            info = os.fstat(fd)
            if stat.S_ISREG(info.st_mode):
                found[name] = (info.st_mtime, os.read(fd, LINE_LIMIT + 1))
        finally:
            os.close(fd)
    return found


def failed(line):
    return any(line.endswith(verdict) for verdict in FAILURE_VERDICTS)


def judge_line(before, after):
    """(the newest status line as text, why it is no end line or '')"""
    if not after:
        return "", "no status line on the share"
    name = max(after, key=lambda n: after[n][0])
    data = after[name][1]
    text = data.decode("cp437").rstrip("\r\n")
    if len(data) > LINE_LIMIT or not data.endswith(b"\r\n"):
        return text, "status/%s holds no status line" % name
    # A run that failed before the stop wrote its end line then; the stop only ended it.
    if before.get(name) == after[name] and not failed(text):
        return text, "status/%s was not written at the end" % name
    if text.endswith(RUNNING):
        return text, "status/%s still says the test runs" % name
    if not any(text.endswith(verdict) for verdict in VERDICTS):
        return text, "status/%s ends with no verdict" % name
    return text, ""


def do_start(module, s):
    # Words of letters, digits and / = : ? only: nothing in them can reach a shell or
    # split tmux's command list.
    if not all(re.fullmatch(r"[A-Za-z0-9/=:?]+", p) for p in s.p["parameters"]):
        module.fail_json(msg="keldo parameters are words like /e=rep /t=60 /w=y; refused: "
                         + " ".join(s.p["parameters"]))
    require_share(module)
    there, running, code, _ = s.state()
    if running:
        return dict(changed=False, running=True, msg="running, left alone: " + s.attach())
    binary = s.p["keldo_bin"]
    if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        module.fail_json(msg="no keldo at %s (the install job installs it)" % binary)
    if module.check_mode:
        return dict(changed=True, running=False,
                    msg="would start keldo%s: %s" % ("".join(" " + p for p in s.p["parameters"]), s.attach()))
    if there:
        s.tmux("kill-session", "-t", "=" + s.p["session"])
    # The status line off before the session is made, so that keldo's pane has all 25
    # rows. keldo and its parameters reach the shell as arguments, never as script text.
    run = '"$@"; tmux set-option -p -t "$TMUX_PANE" @keldo_exit "$?"'
    start = ["-f", "/dev/null", "start-server", ";",
             "set-option", "-g", "status", "off", ";",
             "set-option", "-wg", "remain-on-exit", "on", ";",
             "new-session", "-d", "-s", s.p["session"], "-x", "80", "-y", "25",
             "-c", s.p["mount"], "-e", "LC_ALL=C.UTF-8", "--",
             "sh", "-c", run, "keldo", s.p["keldo_bin"], *s.p["parameters"]]
    # A server whose last session was just killed takes a moment to go; a client that
    # meets it on the way out is told it "exited unexpectedly", and the next one starts
    # a new server.
    for _ in range(10):
        result = s.tmux(*start, check=False)
        if result.returncode == 0 or "exited unexpectedly" not in result.stderr:
            break
        time.sleep(POLL)
    if result.returncode != 0:
        module.fail_json(msg="tmux new-session: %s" % (result.stderr.strip() or "failed"))
    deadline = time.monotonic() + s.p["start_wait"]
    watched = False
    while True:
        (_, running, code, _), screen = s.state_and_screen()
        station = station_number(screen)
        if not running or station:
            break
        if not watched and any(OWN_CLAIM_WATCH_TEXT in line for line in screen):
            # Not a hung start: the wait covers the watch as well.
            watched = True
            deadline = max(deadline, time.monotonic() + OWN_CLAIM_WATCH_SECONDS + s.p["start_wait"])
        if time.monotonic() > deadline:
            break
        time.sleep(POLL)
    if not running:
        first = next((line.strip() for line in screen if line.strip()), "blank screen")
        module.fail_json(msg="keldo ended at once (exit %s): %s" % (code if code is not None else "unknown", first))
    if not station:
        module.fail_json(msg="keldo's screen showed no station number within %d s: %s"
                         % (s.p["start_wait"], " | ".join(l.strip() for l in screen if l.strip())[:300]))
    s.tmux("set-option", "-p", "-t", s.target, "@keldo_station", station)
    return dict(changed=True, running=True, station=station, msg="started keldo%s: %s" % (
        "".join(" " + p for p in s.p["parameters"]), s.attach()))


def do_keys(module, s):
    keys = s.p["keys"]
    if not keys or not all(re.fullmatch(r"[A-Za-z0-9+-]{1,16}", k) for k in keys):
        module.fail_json(msg="keys are tmux key names such as F2, Escape, Enter; refused: " + " ".join(keys))
    _, running, code, _ = s.state()
    if not running:
        module.fail_json(msg="keldo is not running here, no key sent%s"
                         % (" (it ended with exit %s)" % code if code is not None else ""))
    keys = " ".join(s.p["keys"])
    if module.check_mode:
        return dict(changed=True, msg="would send " + keys)
    s.tmux("send-keys", "-t", s.target, *s.p["keys"])
    return dict(changed=True, msg="sent " + keys)


def do_screen(module, s):
    (there, running, code, _), screen = s.state_and_screen()
    if not there:
        module.fail_json(msg="no keldo session here, no screen to fetch")
    return dict(changed=False, running=running, screen=screen,
                ended="" if running else " (keldo has ended, exit %s)" % (code if code is not None else "unknown"))


def do_stop(module, s):
    there, running, code, station = s.state()
    if not there:
        return dict(changed=False, clean=True, msg="keldo was not running")
    mount = s.p["mount"]
    before = {}
    pressed = False
    if running:
        station = station or station_number(s.screen())
        before = status_files(mount, station) if station else {}
        if module.check_mode:
            return dict(changed=True, clean=True, msg="would press Esc until keldo ends (at most %d s)"
                        % s.p["stop_timeout"])
        # A failure message on the screen waits for one more key: Esc again while it runs.
        deadline = time.monotonic() + s.p["stop_timeout"]
        while running and time.monotonic() < deadline:
            s.tmux("send-keys", "-t", s.target, "Escape", check=False)
            pressed = True
            step = time.monotonic() + s.p["stop_repeat"]
            while running and time.monotonic() < step:
                time.sleep(POLL)
                _, running, code, _ = s.state()
        if running:
            screen = " | ".join(l.strip() for l in s.screen() if l.strip())
            module.fail_json(changed=True, msg="keldo did not end within %d s; it shows: %s"
                             % (s.p["stop_timeout"], screen[:300]))
    # The exit code comes from the pane's shell a moment after keldo has gone.
    for _ in range(10):
        if code is not None:
            break
        time.sleep(POLL)
        _, _, code, _ = s.state()
    line, why = ("", "its station number is unknown") if not station else judge_line(before, status_files(mount, station))
    if code != 255:
        why = "keldo ended with exit %s, not 255 (a crash or a kill)%s" % (
            code if code is not None else "unknown", "; " + why if why else "")
    done = "stopped" if pressed else "keldo had ended already"
    if not why and failed(line):
        # Ended as asked, but the run it ended had failed: no station to call ok.
        module.fail_json(changed=pressed, clean=True, line=line, msg="%s (exit 255), but its run had failed: %s; its last screen is kept: %s"
                         % (done, line, s.attach()))
    if why:
        module.fail_json(changed=pressed, clean=False, line=line, msg="%s, not cleanly: %s; its last screen is kept: %s%s"
                         % (done, why, s.attach(), ("; status line: " + line) if line else ""))
    s.tmux("kill-session", "-t", "=" + s.p["session"], check=False)
    return dict(changed=True, clean=True, line=line, msg="%s (exit 255): %s" % (done, line))


def do_state(module, s):
    told = "reachable"
    if s.p["share"]:
        require_share(module)
        told += ", share mounted at " + s.p["mount"]
    there, running, code, station = s.state()
    return dict(changed=False, there=there, running=running, exit=code, station=station, attach=s.attach(),
                msg=told + (", keldo running" if running else ""))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            action=dict(type="str", required=True, choices=["state", "start", "keys", "screen", "stop"]),
            socket=dict(type="str", required=True),
            session=dict(type="str", default="keldo"),
            keldo_bin=dict(type="str"),
            parameters=dict(type="list", elements="str", default=[]),
            keys=dict(type="list", elements="str", default=[]),
            start_wait=dict(type="int", default=15),
            stop_timeout=dict(type="int", default=90),
            stop_repeat=dict(type="int", default=2),
            **share_spec(),
        ),
        required_if=[("action", "start", ["keldo_bin", "mount", "share"]), ("action", "stop", ["mount"])],
        supports_check_mode=True,
    )
    s = Session(module)
    action = module.params["action"]
    handler = {"state": do_state, "start": do_start, "keys": do_keys, "screen": do_screen, "stop": do_stop}[action]
    module.exit_json(**handler(module, s))


if __name__ == "__main__":
    main()
