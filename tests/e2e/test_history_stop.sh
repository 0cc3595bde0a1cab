#!/usr/bin/env bash
# The server stops under the endurance test for 30 s; the critical-error dialog comes up,
# and once the server is back Enter answers it (and each dialog that follows while the
# share reconnects). The station's history then holds a stop line for the dialog, naming
# its error and the server, that lasted at least the time the server was seen away with
# the dialog up; written after the stop, in the run's own file.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start

reader="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/history_fields"
[ -x "$reader" ] || fail "no history_fields at $reader"
history_stops() {
    local file
    file=$(first_of "$SHARE_SERVER"/history/*.rep)
    [ -n "$file" ] && "$reader" "$file" | awk '$2 == "stop" { print $12, $13 }'
}
dialog_stop_there() { history_stops | grep -q ' dialog,'; }
dialog_shown() { screen_text away | grep -qF "Netzwerkfehler"; }

keldo_start away "$SHARE_MNT" /e=rep /t=600 /w=n
wait_for_text away "Read/Write/Verify" 30
wait_until 60 "no history file" test -n "$(first_of "$SHARE_SERVER"/history/*.rep)"

share_server_stop
wait_for_text away "Netzwerkfehler" 60
sleep 30
share_sshd_restart "$SHARE_STATE" || fail "the server did not start again"
for ((i = 0; i < 60; i++)); do
    timeout 5 ls "$SHARE_MNT/status" >/dev/null 2>&1 && break
    sleep 0.5
done
answers=0
for ((i = 0; i < 300; i++)); do
    if dialog_shown; then
        [ $answers -lt 6 ] || fail "the dialog keeps coming back with the server up"
        send_keys away Enter
        answers=$((answers + 1))
        sleep 0.5
    elif dialog_stop_there; then
        break
    fi
    sleep 0.2
done
dialog_stop_there || fail "no dialog stop in the history: $(history_stops)"
read -r lasted why < <(history_stops | grep ' dialog,' | head -n 1)
[[ "$why" == dialog,EIO,127.0.0.1:* || "$why" == dialog,E*,127.0.0.1:* ]] || fail "the stop's why: $why"
[ "$lasted" -ge 25 ] || fail "the dialog's stop lasted $lasted s, the dialog was up for 30 s and more"
send_keys away Escape
rc=$(wait_for_exit away 60)
[ "$rc" = 255 ] || fail "exit code $rc after Esc, expected 255"
echo "PASS (stop $why lasted $lasted s, $answers answers)"
