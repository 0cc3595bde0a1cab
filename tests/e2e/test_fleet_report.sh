#!/usr/bin/env bash
# The fleet's report on a lab of two stations with --ssh, running the build's keldo and
# keldo-report as the lab's inventory names them. report --limit st1 while station 2
# still runs does not take the lab for stopped: station 2's running line is no UNENDED.
# A watch begun on the stopped lab judges each round afresh: once the lab is started
# again, its running lines are no UNENDED either. Each round is a run of the playbook of
# its own, and the watch goes on past it until SIGINT ends it with exit 0. A round whose
# keldo-report made nothing new (exit 0, as a failed round ends today) or failed (exit 4)
# puts nothing in place, and the next good round does; a report job alone whose
# keldo-report failed fails and puts nothing there.
source "$(dirname "$0")/lib.sh"
e2e_init

fleet_lab_init report
REPORT_BIN="$(dirname "$KELDO_BIN")/keldo-report"
[ -x "$REPORT_BIN" ] || fail "no keldo-report beside $KELDO_BIN"
PARAMS=(/e=frp /t=600 /w=y)

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$E2E_WORK/fleet.log" "$E2E_WORK/watch.log"; do
        [ -s "$log" ] && { echo "--- ${log##*/} (last 30) ---" >&2; tail -30 "$log" >&2; }
    done
    exit 1
}

# fleet JOB ARGS...: the job on the lab's inventory, its output in fleet.log, its exit
# code in $rc.
fleet() {
    "$FLEET" "$@" -i "$INVENTORY" >"$E2E_WORK/fleet.log" 2>&1
    rc=$?
    echo "fleet $*: exit $rc"
}
board() { printf '4400%02x' "$1"; }
status_says() { LC_ALL=C grep -aq "$2"$'\r'"\$" "$SERVED/status/$(board "$1").frp" 2>/dev/null; }
# Station N's row in the CSV in DIR.
row() { grep -a "^\"$(board "$1")\"," "$2/report.csv"; }

lab up --ssh -n 2 >"$E2E_WORK/up.log" 2>&1 || { cat "$E2E_WORK/up.log" >&2; fail "the lab did not come up"; }
fleet mount
[ $rc -eq 0 ] || fail "mount ended with $rc"
start_both() {
    fleet start "${PARAMS[@]}"
    [ $rc -eq 0 ] || fail "start ended with $rc"
    local i
    for i in 1 2; do wait_until 60 "station $i's status line never said it runs" status_says "$i" 'Kein Fehler, Test l.uft'; done
}
start_both

# Station 1 stopped, station 2 running: a report limited to station 1 still asks station
# 2, so the lab is not taken for stopped.
fleet stop --limit st1
[ $rc -eq 0 ] || fail "stop of station 1 ended with $rc"
fleet report --limit st1 --to "$E2E_WORK/limited"
row 1 "$E2E_WORK/limited" | grep -q 'Kein Fehler, Testende' || fail "the limited report's row of station 1: $(row 1 "$E2E_WORK/limited")"
row 2 "$E2E_WORK/limited" | grep -q 'Kein Fehler, Test l' || fail "the limited report's row of station 2: $(row 2 "$E2E_WORK/limited")"
row 2 "$E2E_WORK/limited" | grep -q UNENDED && fail "report --limit st1 called station 2, which runs, UNENDED: $(row 2 "$E2E_WORK/limited")"
[ $rc -eq 0 ] || fail "the limited report ended with $rc"

# A watch begun on the stopped lab, through a keldo-report that can be told to make a
# round that left nothing new or failed.
fleet stop
[ $rc -eq 0 ] || fail "stop ended with $rc"
mkdir -p "$E2E_WORK/bin"
cat >"$E2E_WORK/bin/keldo-report" <<STANDIN
#!/bin/bash
case \$(cat "$E2E_WORK/report-mode" 2>/dev/null) in
stale) exit 0 ;;
failed) echo "keldo-report: round failed" >&2; exit 4 ;;
esac
exec "$REPORT_BIN" "\$@"
STANDIN
chmod +x "$E2E_WORK/bin/keldo-report"
boarddir=$E2E_WORK/board
set -m
PYTHONUNBUFFERED=1 "$FLEET" report --watch 2 --to "$boarddir" -i "$INVENTORY" \
    -e keldo_report_binary="$E2E_WORK/bin/keldo-report" >"$E2E_WORK/watch.log" 2>&1 &
watcher=$!
set +m
first_round() { grep -qs "$(board 2)" "$boarddir/report.html"; }
wait_until 120 "the watch's first round" first_round

# Started again: a later round runs without --stopped.
start_both
rows_running() { row 1 "$boarddir" | grep -q 'Test l' && row 2 "$boarddir" | grep -q 'Test l'; }
wait_until 60 "no round of the watch showed both stations running" rows_running
for i in 1 2; do
    row "$i" "$boarddir" | grep -q UNENDED && fail "the watch begun on a stopped lab calls station $i UNENDED once it runs: $(row "$i" "$boarddir")"
done

# Past the run of the playbook that made a round, the watch goes on with the next.
playbook_of_watch() { pgrep -P "$watcher" -f ansible-playbook; }
first_playbook=$(playbook_of_watch) || fail "the watch runs no playbook"
another_playbook() { local now; now=$(playbook_of_watch) && [ "$now" != "$first_playbook" ]; }
wait_until 90 "the watch's playbook was not run again for the next round" another_playbook
kill -0 "$watcher" 2>/dev/null || fail "the watch ended by itself"
page_stamp() { stat -c '%i %Y' "$boarddir/report.html" "$boarddir/report.csv" "$boarddir/report.json" "$boarddir/report.xml" 2>/dev/null; }
# Each look takes the stamp anew (an argument of wait_until is expanded once).
page_moved() { [ "$(page_stamp)" != "$stamp" ]; }
stamp=$(page_stamp)
wait_until 90 "no round came after the playbook was run again" page_moved

# Rounds that made nothing new, then rounds that failed: once the watch has said so of
# one round, nothing is put in place over its next two.
nothing_said() { grep -ac 'put nothing in place' "$E2E_WORK/watch.log"; }
said_at_least() { [ "$(nothing_said)" -ge "$1" ]; }
for mode in stale failed; do
    said=$(nothing_said)
    echo "$mode" >"$E2E_WORK/report-mode"
    wait_until 90 "the watch did not say its $mode round made nothing" said_at_least $((said + 1))
    stamp=$(page_stamp)
    said=$(nothing_said)
    wait_until 90 "the watch made no more $mode rounds" said_at_least $((said + 2))
    [ "$(page_stamp)" = "$stamp" ] || fail "a round whose keldo-report was $mode put its files in place"
done
grep -aq 'ended with 4 (keldo-report: round failed)' "$E2E_WORK/watch.log" || fail "the failed round's exit code and message were not said"
rm -f "$E2E_WORK/report-mode"
wait_until 90 "no round was put in place once keldo-report made them again" page_moved
kill -0 "$watcher" 2>/dev/null || fail "the watch ended during the rounds that made nothing"

fleet_watch_end "$boarddir" "$E2E_WORK/watch.log"

# The job alone, through a keldo-report that failed: the job fails, names the cause and
# leaves the folder's report as it was.
echo failed >"$E2E_WORK/report-mode"
stamp=$(page_stamp)
fleet report --to "$boarddir" -e keldo_report_binary="$E2E_WORK/bin/keldo-report"
[ $rc -ne 0 ] || fail "a report whose keldo-report failed passed"
grep -aq 'st1: FAILED: .*keldo-report ended with 4 (keldo-report: round failed)' "$E2E_WORK/fleet.log" ||
    fail "the failed report's cause was not named"
[ "$(page_stamp)" = "$stamp" ] || fail "a report whose keldo-report failed put files in place"
rm -f "$E2E_WORK/report-mode"

fleet stop
[ $rc -eq 0 ] || fail "the last stop ended with $rc"
echo PASS
