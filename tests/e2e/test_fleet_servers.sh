#!/usr/bin/env bash
# The fleet's report across the server groups of a lab of two file servers with --ssh:
# each group's folder copied on one of its stations with the server's time, and
# keldo-report run once on the controller over both copies. report -- --check says so and
# does nothing. Once station 3 (server 2) is killed and the lab stopped, the table names
# the stations of both folders, 4 of 4, none missing, and flags the killed one alone,
# with its outputs in the --to folder and nothing of the copies left on the shares or in
# /tmp. With both stations of server 2 cut off, the report names that group and counts
# its stations missing; a link and a FIFO planted in server 1's status/ are named as such.
source "$(dirname "$0")/lib.sh"
e2e_init

fleet_lab_init servers
REPORT_BIN="$(dirname "$KELDO_BIN")/keldo-report"
[ -x "$REPORT_BIN" ] || fail "no keldo-report beside $KELDO_BIN"
PARAMS=(/e=srv /t=600 /w=y)

fail() {
    echo "FAIL: $*" >&2
    [ -s "$E2E_WORK/fleet.log" ] && { echo "--- last job (last 40) ---" >&2; tail -40 "$E2E_WORK/fleet.log" >&2; }
    exit 1
}

# fleet JOB ARGS...: the job on the lab's inventory, its output in fleet.log, its summary
# in summary, its exit code in $rc.
fleet() {
    "$FLEET" "$1" -i "$INVENTORY" -e keldo_report_controller_binary="$REPORT_BIN" "${@:2}" >"$E2E_WORK/fleet.log" 2>&1
    rc=$?
    echo "fleet $*: exit $rc"
    sed -n '/^fleet [a-z]*:$/,$p' "$E2E_WORK/fleet.log" >"$E2E_WORK/summary"
}
board() { printf '4400%02x' "$1"; }
server_of() { echo $(((($1) + 1) / 2)); }
served() { echo "$STATE/served/server$1"; }
status_says() { LC_ALL=C grep -aq "$2"$'\r'"\$" "$(served "$(server_of "$1")")/status/$(board "$1").srv" 2>/dev/null; }
# Station N's row of the last summary's table, named by its folder.
row() { grep -aE "^  server$(server_of "$1")/$(board "$1") " "$E2E_WORK/summary"; }
copies_in_tmp() { find /tmp -maxdepth 1 -name 'keldo-copy.*' -newer "$E2E_WORK/began" 2>/dev/null; }

lab up --ssh --servers 2 -n 4 >"$E2E_WORK/up.log" 2>&1 || { cat "$E2E_WORK/up.log" >&2; fail "the lab did not come up"; }
fleet mount
[ $rc -eq 0 ] || fail "mount ended with $rc"
fleet start "${PARAMS[@]}"
[ $rc -eq 0 ] || fail "start ended with $rc"
for i in 1 2 3 4; do wait_until 60 "station $i's status line never said it runs" status_says "$i" 'Kein Fehler, Test l.uft'; done

fleet report --to "$E2E_WORK/checked" -- --check
[ $rc -eq 0 ] || fail "report -- --check ended with $rc"
grep -q 'would copy the folder of each server group (server1, server2) .* over the copies on the controller' "$E2E_WORK/summary" ||
    fail "report -- --check did not say what it would do: $(cat "$E2E_WORK/summary")"
[ ! -e "$E2E_WORK/checked" ] || fail "report -- --check made its outputs"

# Station 3 killed as a reset does, then the lab stopped: its line still says it runs.
touch "$E2E_WORK/began"
socket=$(sed -n 's/^keldo_tmux_socket=//p' "$INVENTORY")
keldo3=$(pgrep -P "$(tmux -L "${socket//'{{ inventory_hostname }}'/st3}" list-panes -t keldo -F '#{pane_pid}')" | head -1)
[ -n "$keldo3" ] || fail "no keldo on station 3 to kill"
kill -KILL "$keldo3"
fleet stop
[ $rc -ne 0 ] || fail "stop passed a killed keldo"
grep -q '^  st3: FAILED: .*not cleanly' "$E2E_WORK/summary" || fail "stop did not name the killed station 3"

fleet report --to "$E2E_WORK/board"
[ $rc -ne 0 ] || fail "report passed a lab with a killed station"
for i in 1 2 3 4; do row "$i" >/dev/null || fail "the table has no row server$(server_of "$i")/$(board "$i"): $(cat "$E2E_WORK/summary")"; done
row 3 | grep -q ' UNENDED$' || fail "the killed station 3 is not flagged UNENDED: $(row 3)"
for i in 1 2 4; do row "$i" | grep -q 'Kein Fehler, Testende  *ok$' || fail "station $i is not ok: $(row "$i")"; done
grep -q '^  4 stations, 1 flagged$' "$E2E_WORK/summary" || fail "the headline is not 4 stations, 1 flagged"
grep -q '^  expected 4 stations: none missing$' "$E2E_WORK/summary" || fail "the report misses stations: $(cat "$E2E_WORK/summary")"
for s in 1 2; do
    grep -q "^  server$s: folder copied on st$((2 * s - 1)) at server time " "$E2E_WORK/summary" || fail "the summary does not say where server $s's folder came from"
    grep -q "^  server$s: 2 stations, $((s - 1)) flagged .*the server's time when the folder was copied" "$E2E_WORK/summary" ||
        fail "server $s's folder was not judged at its copy's time"
done
grep -q 'report from the controller over server1, server2: stations flagged (exit 1)' "$E2E_WORK/summary" || fail "the report's line: $(tail -1 "$E2E_WORK/summary")"
for output in report.csv report.html report.json report.xml report.prom; do
    [ -s "$E2E_WORK/board/$output" ] || fail "no $output in the --to folder"
done
grep -aq "^\"server2\",\"$(board 3)\",.*\"UNENDED\"" "$E2E_WORK/board/report.csv" || fail "the CSV has no folder server2 row of station 3 flagged UNENDED"
for s in 1 2; do
    left=$(find "$(served "$s")" -maxdepth 1 \( -name '.keldo-fleet-clock-*' -o -name '.fuse_hidden*' -o -name .keldo-server-time \))
    [ -z "$left" ] || fail "the copy left $left on server $s's share"
done
[ -z "$(copies_in_tmp)" ] || fail "the copies stayed on the stations: $(copies_in_tmp)"

# Server 2's stations cut off: its group is named and its stations counted missing.
# Names planted in server 1's status/ come in the copy as what they are, never followed.
ln -s /etc/passwd "$(served 1)/status/planted-link"
mkfifo "$(served 1)/status/planted-fifo"
lab cut 3 && lab cut 4 || fail "the links of server 2's stations were not cut"
fleet report --to "$E2E_WORK/cut"
[ $rc -ne 0 ] || fail "report passed with a server group that did not answer"
grep -q '^  server2: no station of the group answered; its 2 stations are missing from the report$' "$E2E_WORK/summary" ||
    fail "the group that did not answer was not named: $(cat "$E2E_WORK/summary")"
grep -q '^  expected 4 stations: 2 missing, flagged$' "$E2E_WORK/summary" || fail "the report did not count server 2's stations missing"
grep -aq '"planted-link",.*symbolic link, not followed' "$E2E_WORK/cut/report.csv" || fail "the planted link did not come as a link"
grep -aq '"planted-fifo",.*FIFO, not opened' "$E2E_WORK/cut/report.csv" || fail "the planted FIFO did not come as a FIFO"
lab mend 3 && lab mend 4 || fail "the links of server 2's stations were not mended"
echo PASS
