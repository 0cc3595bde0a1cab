#!/usr/bin/env bash
# The station's history on a real share, read with the parser the report uses: the start
# line at once, a minute line after the first minute of run time with the endurance
# test's bytes and cycles, a measure line after F2 with the speed the status line then
# shows, and the end line with outcome 5 after Esc; all of it one run, nothing damaged,
# and nothing else left in history/.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

reader="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/history_fields"
[ -x "$reader" ] || fail "no history_fields at $reader"

history_file() { first_of "$SHARE_SERVER"/history/*.rep; }
# The kinds of the lines read, in their order ("start minute measure ...").
history_kinds() {
    local file
    file=$(history_file)
    [ -n "$file" ] && "$reader" "$file" | awk 'NR > 1 { printf "%s ", $2 }' | sed 's/ $//'
}
kinds_are() { [ "$(history_kinds)" = "$1" ]; }
kinds_begin() { [[ "$(history_kinds)" == "$1"* ]]; }
kinds_hold() { [[ "$(history_kinds)" == *"$1"* ]]; }

keldo_start hist "$SHARE_MNT" /e=rep /t=600
wait_for_text hist "Bytes:" 30
wait_until 30 "no start line in history/: $(names_in "$SHARE_SERVER/history")" kinds_are start
HISTORY=$(history_file)
station=$(basename "$HISTORY")
wait_until 30 "no status file named $station" test -e "$SHARE_SERVER/status/$station"

wait_until 120 "no minute line after a minute of run time: $(history_kinds)" kinds_begin "start minute"
read -r _ kind run span bytes cycles speed _ _ outcome _ < <("$reader" "$HISTORY" | sed -n 3p)
[ "$kind $run $span $speed $outcome" = "minute 1 1 0 0" ] ||
    fail "the first minute line: $("$reader" "$HISTORY" | sed -n 3p)"
[ "$bytes" -gt 0 ] && [ "$cycles" -gt 0 ] || fail "the first minute moved $bytes bytes in $cycles cycles"

send_keys hist F2
wait_until 120 "no measure line after F2: $(history_kinds)" kinds_hold measure
measured=$("$reader" "$HISTORY" | awk '$2 == "measure" { print $7 }' | tail -n 1)
[ "$measured" -gt 0 ] || fail "the measure line gives the speed $measured"

send_keys hist Escape
rc=$(wait_for_exit hist 60)
[ "$rc" = 255 ] || fail "exit code $rc after Esc, expected 255"

summary=$("$reader" "$HISTORY" | head -n 1)
[ "$summary" = "runs 1 damaged 0 disordered 0 cut 0" ] || fail "the history reads as: $summary"
[[ "$(history_kinds)" == "start minute"*"measure"*"end" ]] || fail "the lines of the run: $(history_kinds)"
read -r _ _ _ _ _ _ speed _ _ outcome _ < <("$reader" "$HISTORY" | tail -n 1)
[ "$outcome" = 5 ] || fail "the end line's outcome is $outcome, expected 5"
status_fields "$SHARE_SERVER/status/$station"
[ "$speed" = "$STATUS_SPEED" ] && [ "$measured" = "$STATUS_SPEED" ] ||
    fail "speeds: measure line $measured, end line $speed, status line $STATUS_SPEED"
[ "$(names_in "$SHARE_SERVER/history")" = "$station" ] || fail "history/ holds more: $(names_in "$SHARE_SERVER/history")"
echo PASS
