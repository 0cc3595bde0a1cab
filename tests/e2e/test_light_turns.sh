#!/usr/bin/env bash
# F2 pressed on every station of a lab at once: each station measures once, and never
# two at the same time. A watcher on the served directory records, every few
# milliseconds, the light, the turn file beside it and the performance files (tmpNNNN)
# whenever they change; the trace must show one performance file's life per station, at
# most one at any moment, each under a red light. Afterwards every station shows its
# speed, and Esc on every station leaves end lines and no turn file behind.
# KELDO_TURN_STATIONS sets the number of stations (4; the lab takes up to 250); the
# figures (measurements, overlaps, the round's time) are printed at the end.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"

STATIONS=${KELDO_TURN_STATIONS:-4}
LAB="$KELDO_SOURCE_DIR/scripts/lab"
STATE="$E2E_WORK/${E2E_WORK##*.}-turns"
SERVED="$STATE/server"
TRACE="$E2E_WORK/trace"

lab() { KELDO_LAB_STATE=$STATE KELDO_BIN=$KELDO_BIN "$LAB" "$@"; }

fail() {
    echo "FAIL: $*" >&2
    local i
    [ -f "$TRACE" ] && { echo "--- trace (last 40) ---" >&2; tail -40 "$TRACE" >&2; }
    for ((i = 1; i <= STATIONS; i++)); do
        echo "--- station $i ---" >&2
        lab screen "$i" >&2 2>/dev/null || true
    done
    exit 1
}

turns_cleanup() {
    [ -n "${WATCHER:-}" ] && kill "$WATCHER" 2>/dev/null
    lab down 2>/dev/null
    e2e_cleanup
}
trap turns_cleanup EXIT

ended() { [ -n "$(lab exit-code "$1")" ]; }
all_speeds_shown() {
    local i
    for ((i = 1; i <= STATIONS; i++)); do lab_speed_shown "$i" || return 1; done
}

lab up -n "$STATIONS" -- /e=trn /t=600 /w=y >"$E2E_WORK/up.log" || fail "the lab did not come up"
for ((i = 1; i <= STATIONS; i++)); do
    wait_until 60 "station $i runs no endurance test" lab_shows "$i" "Read/Write/Verify"
done
wait_until 30 "no light on the share" test -s "$SERVED/ampel"

trace_served "$SERVED" 600 "$E2E_WORK" >"$TRACE" &
WATCHER=$!
renice -n -5 -p "$WATCHER" >/dev/null 2>&1 || true
wait_until 10 "the watcher saw nothing" test -s "$TRACE"

# lab keys all sends every press in one call of the lab's terminal multiplexer, so they
# land together.
pressed=$EPOCHREALTIME
lab keys all F2 || fail "the keys did not reach the stations"
wait_until $((60 + 15 * STATIONS)) "not every station shows a speed after F2" all_speeds_shown
# The last measurement's file is gone before its speed shows; the watcher has seen it.
sleep 0.5
touch "$E2E_WORK/trace.stop"
wait "$WATCHER"
WATCHER=""

# Each performance file's life, how many there were at once at most, and whether a
# file ever stood under a light that was not red.
read -r lives names most unred last <<<"$(awk -v start="${pressed/./}" '
    $1 >= start {
        n = 0
        for (i = 4; i <= NF; i++) { n++; if (!(($i) in seen)) { seen[$i] = 1; names++ } if (!(($i) in now)) lives++ }
        delete now
        for (i = 4; i <= NF; i++) now[$i] = 1
        if (n > most) most = n
        if (n > 0 && $2 != "rot") unred++
        if (n > 0) last = $1
    }
    END { printf "%d %d %d %d %.0f\n", lives, names, most, unred, last }' "$TRACE")"
overlaps=$(awk '{ if (NF > 4) n++ } END { print n + 0 }' "$TRACE")
round_ms=$(((last - ${pressed/./}) / 1000))
echo "stations $STATIONS: measurements $lives (by $names files), most at once $most, overlapping moments $overlaps, round $round_ms ms"
[ "$most" -le 1 ] && [ "$overlaps" -eq 0 ] || fail "two measurements at once in the trace"
[ "$lives" -eq "$STATIONS" ] && [ "$names" -eq "$STATIONS" ] ||
    fail "$lives measurements by $names performance files for $STATIONS stations"
[ "$unred" -eq 0 ] || fail "a performance file stood under a light that was not red ($unred moments)"
for ((i = 1; i <= STATIONS; i++)); do
    wait_until 30 "station $i did not go back to its endurance test" lab_shows "$i" "Read/Write/Verify"
done

# Esc on every station: each ends with its end line, and no turn file is left.
for ((i = 1; i <= STATIONS; i++)); do lab keys "$i" Escape; done
for ((i = 1; i <= STATIONS; i++)); do
    wait_until 60 "station $i did not end after Esc" ended "$i"
    [ "$(lab exit-code "$i")" = 255 ] || fail "station $i ended with $(lab exit-code "$i")"
done
for f in "$SERVED"/status/*.trn; do
    [[ $(cat "$f") == *$'Kein Fehler, Testende\r' ]] || fail "$(basename "$f") after Esc: $(cat "$f")"
done
[ "$(names_in "$SERVED/status" | grep -c '\.trn$')" -eq "$STATIONS" ] || fail "status lines: $(names_in "$SERVED/status" | tr '\n' ' ')"
[ ! -e "$SERVED/.keldo-turn" ] || fail "a turn file was left: $(cat "$SERVED/.keldo-turn")"
lab down >/dev/null
echo PASS
