#!/usr/bin/env bash
# The critical-error dialog on the loopback share: with the server stopped in the middle
# of the endurance test the dialog names server and share; Enter while the server is
# still down brings it back; Enter after the server is restarted retries and the run
# goes on. Stopped again while the endurance test's transfer is under way, Esc lets that
# operation fail as it failed: the run ends with its failure in the status file and the
# " FEHLER " screen, exit code 255.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
# The server's file system can hold the endurance file's next transfer, so that the
# server stops while that one is under way and not, say, a status line's write.
EVENTS="$E2E_WORK/crit.events"
HOLD="$E2E_WORK/crit.hold"
fixture_share_start crit "event_log=$EVENTS,event_prefix=ampel,hold=$HOLD,hold_prefix=temp"

server_start() { share_sshd_restart "$SHARE_STATE" || fail "the server did not start again"; }
traffic() { share_server_io wchar; }
wait_for_traffic() {
    local start i
    start=$(traffic)
    for ((i = 0; i < 300; i++)); do
        [ $(($(traffic) - start)) -gt 262144 ] && return 0
        sleep 0.1
    done
    fail "$1"
}
dialog_shown() { screen_text run | grep -qF "Netzwerkfehler"; }

keldo_start run "$SHARE_MNT" /e=rep /t=600
wait_for_text run "Read/Write/Verify" 25
wait_for_traffic "the endurance test sends nothing"

share_server_stop
wait_for_text run "Netzwerkfehler" 60
screen=$(screen_text run)
grep -qF "Server:   127.0.0.1" <<<"$screen" || fail "the dialog does not name the server"
grep -qF "Freigabe: $(cat "$SHARE_STATE/server_dir")" <<<"$screen" || fail "the dialog does not name the share"

send_keys run Enter  # the server is still down: the retry fails and the dialog comes back
for ((i = 0; i < 600; i++)); do dialog_shown || break; sleep 0.01; done
wait_for_text run "Netzwerkfehler" 60
[ -s "$E2E_WORK/run.rc" ] && fail "the program ended on a retry that failed"

server_start
send_keys run Enter
# The share's client reconnects at its next request; an operation caught in the middle
# of that may fail once more, and the dialog then asks again.
start=$(traffic)
answers=1
for ((i = 0; i < 300; i++)); do
    if dialog_shown; then
        [ $answers -lt 5 ] || fail "the dialog keeps coming back with the server up"
        send_keys run Enter
        answers=$((answers + 1))
        sleep 0.5
    elif [ $(($(traffic) - start)) -gt 262144 ]; then
        break
    fi
    sleep 0.1
done
[ $(($(traffic) - start)) -gt 262144 ] || fail "the run did not go on after the retry"
dialog_shown && fail "the dialog is up again with the server back"
[ -s "$E2E_WORK/run.rc" ] && fail "the program ended after the retry"

touch "$HOLD"
wait_until 60 "no transfer of the endurance file reached the server" grep -q '^held \(read\|write\) temp' "$EVENTS"
share_server_stop
rm -f "$HOLD"
wait_for_text run "Netzwerkfehler" 60
server_start  # so that the failure can be written where it belongs
# Esc only once the share answers again: the failure's own status line must reach the
# server, and an Esc at that write's dialog would rightly end with the open message.
for ((i = 0; i < 60; i++)); do
    timeout 5 ls "$SHARE_MNT/status" >/dev/null 2>&1 && break
    sleep 0.5
done
send_keys run Escape
wait_for_text run " FEHLER " 30
screen=$(screen_text run)
grep -qE "Temp-File kann nicht|zuwenig Daten gelesen|Unbekannter Fehler" <<<"$screen" ||
    fail "the failure's message is not on the FEHLER screen"
status=$(cat "$(cat "$SHARE_STATE/server_dir")"/status/*.rep 2>/dev/null | iconv -f CP437 -t UTF-8)
grep -qE "Datei nicht gefunden|Schreiben nicht möglich|Zu wenig Daten gelesen|Unbekannter Fehler" <<<"$status" ||
    fail "the status file does not record the failure: $status"
send_keys run Enter
rc=$(wait_for_exit run 30)
[ "$rc" = 255 ] || fail "exit code $rc after the failure, expected 255"
echo PASS
