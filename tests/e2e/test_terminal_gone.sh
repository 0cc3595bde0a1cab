#!/usr/bin/env bash
# A terminal whose input ends without a hang-up signal ends a running station as SIGHUP
# does: "Kein Fehler, Testende" in the status line, the endurance file and the
# connection claim gone, exit code 255. keldo runs in a session of its own (setsid), so
# the pane's terminal is not its controlling terminal: when the pane goes, the kernel
# hangs up the pane's shell, and keldo only finds its input ended.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start

# The wrapper shell records its pid (keldo's parent) and keldo's exit code; it ignores
# SIGHUP itself so that the exit code is written whatever the pane's end sends.
wrapper="trap '' HUP; echo \$\$ > $(printf '%q' "$E2E_WORK/gone.sid"); $(printf '%q' "$KELDO_BIN") /e=gone; echo \$? > $(printf '%q' "$E2E_WORK/gone.rc")"
LC_ALL=C.UTF-8 tmux -L "$E2E_TMUX_SOCKET" -f /dev/null new-session -d -s gone -x 80 -y 25 \
    "export LC_ALL=C.UTF-8; cd $(printf '%q' "$SHARE_MNT") && setsid -f sh -c $(printf '%q' "$wrapper"); sleep 600"
for ((i = 0; i < 100; i++)); do [ -s "$E2E_WORK/gone.sid" ] && break; sleep 0.1; done
wrapper_pid=$(cat "$E2E_WORK/gone.sid" 2>/dev/null) || fail "the wrapper did not start"
for ((i = 0; i < 100; i++)); do pid=$(pgrep -P "$wrapper_pid") && break; sleep 0.1; done
[ -n "${pid:-}" ] || fail "no keldo process under the wrapper"
at_exit kill -9 "$pid"

# Field 7 of /proc/PID/stat: the controlling terminal, 0 for none.
[ "$(sed 's/^.*) //' /proc/"$pid"/stat | cut -d' ' -f5)" = 0 ] || fail "keldo has a controlling terminal"
wait_for_text gone "Read/Write/Verify Overlayed" 30
wait_for_running_line
[ -n "$(endurance_files)" ] || fail "no endurance file while running"
[ -n "$(claims_left)" ] || fail "no connection claim while running"

tmux -L "$E2E_TMUX_SOCKET" kill-session -t "=gone"
for ((i = 0; i < 300; i++)); do [ -s "$E2E_WORK/gone.rc" ] && break; sleep 0.1; done
[ -s "$E2E_WORK/gone.rc" ] || fail "keldo still runs 30 s after its terminal went away"
rc=$(cat "$E2E_WORK/gone.rc")
[ "$rc" = 255 ] || fail "exit code $rc after the terminal went away"
status_line_has 'Kein Fehler, Testende' || fail "status line $(status_line | od -c | tail -3)"
[ -z "$(endurance_files)" ] || fail "the endurance file is still there: $(endurance_files)"
[ -z "$(claims_left)" ] || fail "claims left: $(claims_left)"
echo PASS
