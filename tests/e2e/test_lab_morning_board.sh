#!/usr/bin/env bash
# What a night leaves for the morning's report, on a lab of three stations. Station 1
# fails (its endurance file replaced by a folder on the server), a key leaves its error
# screen and it is started again at once: its run now says it runs, yet the report
# still flags the failure with its time and outcome. Then the file server goes away for
# 30 s and Enter answers every station's dialog once it is back: each history gets its
# stop, and the report names the one event of the lab, 3 of 3 stations; station 1 stays
# FAILED on it, the others are not.
source "$(dirname "$0")/lib.sh"
e2e_init
lab_needs ip sshfs /usr/sbin/sshd fusermount3 unshare python3
lab_station_init morning
need_keldo_report

lab_station_details() {
    local i
    for i in 2 3; do echo "--- station $i ---"; lab screen "$i"; done
    echo "--- station 1's folder ---"
    ls "$STATE/stations/1"
    pid=$(cat "$STATE/stations/1/shell.pid" 2>/dev/null)
    [ -z "$pid" ] || { pstree -p "$pid"; for p in $(pgrep -P "$pid"); do cat "/proc/$p/stack"; done; }
    echo "--- served ---"
    ls -la "$SERVED" "$SERVED/.keldo-stations"
    cat "$SERVED"/status/* 2>/dev/null
    [ ! -s "$E2E_WORK/report.txt" ] || { echo "--- report ---"; cat "$E2E_WORK/report.txt"; }
}

lab up -n 3 -- /e=mor /t=600 /w=y >"$E2E_WORK/up.log" || fail "the lab did not come up: $(cat "$E2E_WORK/up.log")"
for i in 1 2 3; do wait_until 60 "station $i runs no endurance test" lab_shows "$i" "Read/Write/Verify"; done
wait_until 90 "station 1 has no history yet" test -s "$SERVED/history/440001.mor"

# The failure, a key, and the station started again by its technician.
number=$(lab screen 1 | sed -n 2p | grep -o ' Log [0-9]*' | tr -dc 0-9)
[ -n "$number" ] || fail "station 1 shows no connection number"
endurance="$SERVED/temp$((10#$number))"
rm -f "$endurance"
mkdir "$endurance"
wait_until 60 "station 1 did not fail on the folder" lab_shows 1 "CREAT-RECHT"
grep -q 'Datei nicht gefunden' "$SERVED/status/440001.mor" || fail "the status line does not say the failure: $(cat "$SERVED/status/440001.mor")"
rmdir "$endurance"
# The station's mount may still know the name as a folder for a moment.
sleep 3
# The run script starts keldo again once it has ended, as the technician would.
echo same >"$STATE/stations/1/restart"
lab keys 1 Escape
wait_until 90 "station 1 did not start again" sh -c "grep -q 'Test l' '$SERVED/status/440001.mor'"
wait_until 60 "station 1 runs no endurance test after its restart" lab_shows 1 "Read/Write/Verify"

# The server away for 30 s, every dialog answered once it is back.
lab server-away 30 >"$E2E_WORK/away.log" 2>&1 || fail "lab server-away failed: $(cat "$E2E_WORK/away.log")"
for ((round = 0; round < 120; round++)); do
    dialogs=0
    for i in 1 2 3; do
        if lab_shows "$i" "Netzwerkfehler"; then dialogs=$((dialogs + 1)); lab keys "$i" Enter; fi
    done
    [ "$dialogs" -gt 0 ] || break
    sleep 1
done
[ "$dialogs" -eq 0 ] || fail "dialogs still up a while after the server came back"
for i in 1 2 3; do wait_until 60 "station $i did not go on after the server came back" lab_shows "$i" "Read/Write/Verify"; done

# The stop lines go out at the stations' next history writes.
report_says() {
    "$REPORT" "$SERVED" --json "$E2E_WORK/report.json" >"$E2E_WORK/report.txt" 2>&1
    python3 - "$E2E_WORK/report.json" <<'EOF'
import json, sys
report = json.load(open(sys.argv[1]))
events = [e for e in report.get("lab_events", []) if e["cause"] == "critical-error dialog" and len(e["stations"]) == 3]
sys.exit(0 if events else 1)
EOF
}
wait_until 150 "no event of the lab for the server's stop" report_says

rc=0
"$REPORT" "$SERVED" --json "$E2E_WORK/report.json" >"$E2E_WORK/report.txt" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "the report ended with $rc, not 1 (flagged)"
python3 - "$E2E_WORK/report.json" <<'EOF' || fail "the report's JSON: $(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["stations"][0], indent=1))' "$E2E_WORK/report.json" | head -40)"
import json, sys
report = json.load(open(sys.argv[1]))
entries = {e.get("station"): e for e in report["stations"]}
one = entries["440001"]
history = one["history"]
assert one["outcome_code"] == 0, "station 1's line runs again"
assert one["verdict"] == "FAILED", one["verdict"]
failures = history["failures"]
assert [f["outcome_code"] for f in failures] == [1], failures
assert failures[0]["at"].startswith("20"), failures
assert len(history["run_starts"]) == 2, history["run_starts"]
for name in ("440002", "440003"):
    assert entries[name]["history"]["failures"] == [], entries[name]
    assert entries[name]["verdict"] != "FAILED", entries[name]["verdict"]
event = [e for e in report["lab_events"] if e["cause"] == "critical-error dialog"][0]
assert "3 of 3 stations" in event["text"], event["text"]
EOF
grep -q '440001.*failed at' "$E2E_WORK/report.txt" || fail "the table does not say station 1's failure with its time"
grep -q '3 of 3 stations' "$E2E_WORK/report.txt" || fail "the table's summary does not name the event of the lab"

echo PASS
