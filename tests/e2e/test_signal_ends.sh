#!/usr/bin/env bash
# Signals on a real share. SIGHUP, SIGTERM and SIGINT sent to a running station end it as
# Esc does: "Kein Fehler, Testende" with CR LF in the status line, the endurance file
# and the connection claim gone, exit code 255, a blank screen and the terminal's modes
# back (the pane's stty after keldo shows icanon and echo). Closing the terminal window
# itself (the pane killed: SIGHUP and a hung-up terminal) leaves the same status line and
# no files. At the " FEHLER " screen a signal only takes the exit: the status line keeps
# the failure. Two signals at once, SIGTERM and SIGHUP as at a shutdown, end as one does.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start

# The pane's terminal after keldo: line editing and echo on again (its stty, and what is
# typed shows up), the cursor visible, the normal screen.
check_terminal_restored() {
    local name=$1 modes flags
    modes=$(tr ' ;' '\n' <"$E2E_WORK/$name.stty")
    grep -qx icanon <<<"$modes" && grep -qx echo <<<"$modes" ||
        fail "$name: the terminal was left in other modes: $(cat "$E2E_WORK/$name.stty")"
    flags=$(tmux -L "$E2E_TMUX_SOCKET" display-message -p -t "=$name:" '#{cursor_flag} #{alternate_on}')
    [ "$flags" = "1 0" ] || fail "$name: cursor shown, alternate screen: $flags"
    send_keys "$name" -l "typed-after-the-end"
    wait_for_text "$name" "typed-after-the-end" 5
}

# tmux may show the program's last output a moment after it ended.
check_blank_screen() {
    local i
    for ((i = 0; i < 50; i++)); do
        [ -z "$(screen_text "$1" | tr -d ' \n')" ] && return 0
        sleep 0.1
    done
    fail "$1: the screen is not blank after the end"
}

for signal in HUP TERM INT; do
    name=sig$signal
    rm -f "$SHARE_SERVER"/status/*
    keldo_start "$name" "$SHARE_MNT" /e=sig
    pid=$(keldo_pid "$name")
    wait_for_running_line
    [ -n "$(endurance_files)" ] || fail "$name: no endurance file while running"
    [ -n "$(claims_left)" ] || fail "$name: no connection claim while running"
    kill -s "$signal" "$pid"
    rc=$(wait_for_exit "$name" 30)
    [ "$rc" = 255 ] || fail "$name: exit code $rc after SIG$signal"
    status_line_has 'Kein Fehler, Testende' || fail "$name: status line after SIG$signal: $(status_line | od -c | tail -3)"
    [ -z "$(endurance_files)" ] || fail "$name: the endurance file is still there: $(endurance_files)"
    [ -z "$(claims_left)" ] || fail "$name: claims left: $(claims_left)"
    check_blank_screen "$name"
    check_terminal_restored "$name"
    echo "SIG$signal: Testende, files gone, terminal restored"
done

# The window closed: the pane and its terminal go away under the running station.
rm -f "$SHARE_SERVER"/status/*
keldo_start closed "$SHARE_MNT" /e=sig
pid=$(keldo_pid closed)
wait_for_running_line
tmux -L "$E2E_TMUX_SOCKET" kill-session -t "=closed"
for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "keldo still runs 30 s after its terminal went away"
status_line_has 'Kein Fehler, Testende' || fail "closed window: status line $(status_line | od -c | tail -3)"
[ -z "$(endurance_files)" ] || fail "closed window: the endurance file is still there: $(endurance_files)"
[ -z "$(claims_left)" ] || fail "closed window: claims left: $(claims_left)"
echo "closed window: Testende, files gone"

# The " FEHLER " screen: the endurance file cannot be created (a directory holds its
# name), so the status line says so and the screen waits for a key; SIGTERM there.
rm -f "$SHARE_SERVER"/status/*
mkdir "$SHARE_SERVER/temp1"
keldo_start failed "$SHARE_MNT" /e=sig
pid=$(keldo_pid failed)
wait_for_text failed "Eine beliebige Taste" 30
screen_text failed | grep -qF " FEHLER " || fail "no FEHLER window"
status_line_has 'Datei nicht gefunden' || fail "no failure in the status line: $(status_line | od -c | tail -3)"
before=$(status_line | od -An -tx1)
kill -s TERM "$pid"
rc=$(wait_for_exit failed 30)
[ "$rc" = 255 ] || fail "exit code $rc after SIGTERM at the FEHLER screen"
[ "$(status_line | od -An -tx1)" = "$before" ] || fail "the status line changed: $(status_line | od -c | tail -3)"
[ -d "$SHARE_SERVER/temp1" ] || fail "the planted directory went"
[ -z "$(claims_left)" ] || fail "FEHLER screen: claims left: $(claims_left)"
check_blank_screen failed
check_terminal_restored failed
rmdir "$SHARE_MNT/temp1" || fail "the planted directory could not be removed"
echo "FEHLER screen: failure kept"

# Two signals at once, as a login session ends at shutdown: both wait while the station
# is stopped, and both handlers run as it goes on, before any of the program's own code.
# The end still moving, the second one does not cut it short: the end line, and the
# claim, the spare and the endurance file gone.
rm -f "$SHARE_SERVER"/status/*
keldo_start twice "$SHARE_MNT" /e=sig
pid=$(keldo_pid twice)
wait_for_running_line
names_in "$SHARE_SERVER/status" | grep -q '^\.spare-' || fail "two signals: no spare while running"
kill -s STOP "$pid"
kill -s TERM "$pid"
kill -s HUP "$pid"
kill -s CONT "$pid"
rc=$(wait_for_exit twice 30)
[ "$rc" = 255 ] || fail "exit code $rc after two signals"
status_line_has 'Kein Fehler, Testende' || fail "two signals: status line $(status_line | od -c | tail -3)"
[ -z "$(claims_left)" ] || fail "two signals: claims left: $(claims_left)"
[ -z "$(endurance_files)" ] || fail "two signals: the endurance file is still there: $(endurance_files)"
left=$(names_in "$SHARE_SERVER/status" | tr '\n' ' ')
[ "$left" = "$(ls "$SHARE_SERVER/status") " ] || fail "two signals: hidden files left in status/: $left"
check_blank_screen twice
check_terminal_restored twice
echo "two signals: Testende, files gone, terminal restored"
echo PASS
