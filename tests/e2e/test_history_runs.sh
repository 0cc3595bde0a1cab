#!/usr/bin/env bash
# Two runs of one station in one history file: the first fails in its measurement (a
# bit of the performance file's read flipped by the server, verify on), a key leaves
# the error screen, and the station is started again and ended with Esc. The file then
# reads as two runs of two run ids, the first ending in the verify failure (outcome 4),
# the second in the orderly end (outcome 5), nothing damaged.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
fixture_share_start runs "flip_on=read,flip_offset=100,flip_mask=0x10,flip_once,flip_prefix=tmp"

reader="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/history_fields"
[ -x "$reader" ] || fail "no history_fields at $reader"
history_file() { first_of "$FIXTURE_BACKING"/history/*.rep; }
history_read() {
    local file
    file=$(history_file)
    [ -n "$file" ] && "$reader" "$file"
}
# The lines read as "KIND/OUTCOME" in their order, and the runs' count.
history_lines() { history_read | awk 'NR > 1 { printf "%s/%s ", $2, $10 }' | sed 's/ $//'; }
runs_are() { [ "$(history_read | head -n 1 | awk '{ print $2 }')" = "$1" ]; }
lines_hold() { [[ "$(history_lines)" == *"$1"* ]]; }

keldo_start first "$SHARE_MNT" /e=rep /t=600 /v=y
wait_for_text first "Bytes:" 30
wait_until 60 "no start line: $(history_lines)" lines_hold "start/0"
send_keys first F2
wait_for_text first " FEHLER " 120
screen_text first | grep -qF "Verify Fehler im Speed-File" || fail "the error screen: $(screen_text first)"
send_keys first Enter
rc=$(wait_for_exit first 30)
[ "$rc" = 255 ] || fail "exit code $rc after the failure, expected 255"
[[ "$(history_lines)" == "start/0"*"end/4" ]] || fail "the first run's lines: $(history_lines)"

keldo_start second "$SHARE_MNT" /e=rep /t=600
wait_for_text second "Bytes:" 30
wait_until 60 "no second run: $(history_read | head -n 1)" runs_are 2
send_keys second Escape
rc=$(wait_for_exit second 60)
[ "$rc" = 255 ] || fail "exit code $rc after Esc, expected 255"

summary=$(history_read | head -n 1)
[ "$summary" = "runs 2 damaged 0 disordered 0 cut 0" ] || fail "the history reads as: $summary"
[[ "$(history_lines)" == "start/0"*"end/4 start/0"*"end/5" ]] || fail "the runs' lines: $(history_lines)"
ids=$(history_read | awk 'NR > 1 { print $11 }' | uniq | tr '\n' ' ')
[ "$(wc -w <<<"$ids")" = 2 ] || fail "run ids: $ids"
echo PASS
