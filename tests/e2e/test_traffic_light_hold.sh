#!/usr/bin/env bash
# A station with WAIT on holds its endurance traffic while another station's light is
# red on the share: the lamp comes up, no block is written, and green on the server
# releases it. F9 in a hold turns the light green itself at the end of that poll. Esc
# in a hold ends the run with exit code 255 and its end line in the status file, written
# within a few seconds although the light stays red, the light left as it is.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

light() { od -An -c "$SHARE_SERVER/ampel" | tr -s ' '; }
lamp_shown() { screen_text st | grep -qF '▄▄█████▄▄'; }
wait_for_lamp_gone() {
    local i
    for ((i = 0; i < 200; i++)); do lamp_shown || return 0; sleep 0.1; done
    fail "the lamp stayed on the screen: $1"
}

printf 'rot\0n\0' >"$SHARE_SERVER/ampel"
keldo_start st "$SHARE_MNT" /w=y
wait_for_text st '▄▄█████▄▄' 30
sleep 6  # more than one poll
screen_text st | grep -qF 'Read/Write/Verify' && fail "blocks were written while the light was red"
for f in "$SHARE_SERVER"/temp*; do
    [ -e "$f" ] && [ "$(stat -c %s "$f")" -ne 0 ] && fail "$f holds data written while the light was red"
done

# While the station runs, the light is written in place, as a station writes it: a
# truncating write leaves the file empty for a moment, and a station that reads it empty
# makes it green, which can land after the red.
printf 'gruen\0' 1<>"$SHARE_SERVER/ampel"
wait_for_text st 'Read/Write/Verify Overlayed  64 * 4096' 20
wait_for_lamp_gone "after green on the server"
[ "$(light)" = " g r u e n \\0" ] || fail "the held station changed the light: $(light)"

# Red again: the next consultation holds; F9 ends the hold with the light set green.
printf 'rot\0n\0' 1<>"$SHARE_SERVER/ampel"
wait_for_text st '▄▄█████▄▄' 30
send_keys st F9
for ((i = 0; i < 150; i++)); do [ "$(light)" = " g r u e n \\0" ] && break; sleep 0.1; done
[ "$(light)" = " g r u e n \\0" ] || fail "F9 did not turn the light green: $(light)"
wait_for_lamp_gone "after F9"

# Red once more; Esc in the hold ends the run with its end line.
printf 'rot\0n\0' 1<>"$SHARE_SERVER/ampel"
wait_for_text st '▄▄█████▄▄' 30
status_before=$(cat "$SHARE_SERVER"/status/* 2>/dev/null | od -c)
[ -n "$status_before" ] || fail "no status line was written by the cycles before the hold"
send_keys st Escape
rc=$(wait_for_exit st 30)
[ "$rc" = 255 ] || fail "exit code $rc after Esc in the hold, expected 255"
line=$(cat "$SHARE_SERVER"/status/*)
[[ $line == *$'Kein Fehler, Testende\r' ]] || fail "the status line after Esc in the hold: $line"
[ "$(light)" = " r o t \\0 n \\0" ] || fail "Esc in the hold changed the light: $(light)"
echo PASS
