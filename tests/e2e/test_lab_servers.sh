#!/usr/bin/env bash
# A lab of two file servers with two stations each: every station mounts its own
# server's directory, where the two stations hold connection numbers 1 and 2 and their
# status files; the servers' lights are apart, so F2 on one station of each server at
# once has both measure together, each server's light red for its own station alone;
# and a station of the second server is cut off, mended and restarted by the lab there.
# Then one report over both servers' directories: a station of each failed, and station
# 1's node address live on both servers at once (station 4 took its MAC) flagged there.
source "$(dirname "$0")/lib.sh"
e2e_init
lab_needs ip ss sshfs /usr/sbin/sshd fusermount3 nsenter

LAB="$KELDO_SOURCE_DIR/scripts/lab"
STATE="$E2E_WORK/${E2E_WORK##*.}-servers"
MB=1048576
lab() { KELDO_LAB_STATE=$STATE KELDO_BIN=$KELDO_BIN "$LAB" "$@"; }
served() { echo "$STATE/served/server$1"; }

fail() {
    echo "FAIL: $*" >&2
    local i s
    for s in 1 2; do
        [ -f "$E2E_WORK/trace$s" ] && { echo "--- trace of server $s (last 20) ---" >&2; tail -20 "$E2E_WORK/trace$s" >&2; }
    done
    for i in 1 2 3 4; do
        echo "--- station $i ---" >&2
        lab screen "$i" >&2 2>/dev/null || true
    done
    exit 1
}
servers_cleanup() {
    local pid
    for pid in ${WATCHERS:-}; do kill "$pid" 2>/dev/null; done
    lab down 2>/dev/null
    e2e_cleanup
}
trap servers_cleanup EXIT

board() { printf '4400%02x' "$1"; }
log_of() { lab screen "$1" | sed -n 2p | grep -o ' Log [0-9]*' | tr -dc 0-9; }
counter() {
    local digits
    digits=$(lab screen "$1" | sed -n 2p | grep -o 'Bytes: *[0-9.]*' | tr -dc 0-9)
    echo $((10#${digits:-0}))
}
log_shown() { [ -n "$(log_of "$1")" ]; }
counter_above() { [ "$(counter "$1")" -gt "$2" ]; }
dialog_up() { lab_shows "$1" 'Netzwerkfehler'; }

lab up --servers 2 -n 4 -- /e=srv /t=600 /w=y >"$E2E_WORK/up.log" 2>&1 || fail "the lab did not come up: $(cat "$E2E_WORK/up.log")"

# ---- Each station on its own server: numbers 1 and 2 in each directory ----
for i in 1 2 3 4; do
    wait_until 60 "station $i runs no endurance test" lab_shows "$i" "Read/Write/Verify"
done
[ "$(lab namespace server 1)" != "$(lab namespace server 2)" ] || fail "the two servers share a namespace"
for s in 1 2; do
    first=$((2 * s - 1)) second=$((2 * s))
    logs=$(printf '%s\n' "$(log_of "$first")" "$(log_of "$second")" | sort | tr '\n' ' ')
    [ "$logs" = "01 02 " ] || fail "server $s's stations $first and $second hold connection numbers $logs"
    wait_until 30 "server $s holds no status file of station $second" test -s "$(served "$s")/status/$(board "$second").srv"
    names=$(names_in "$(served "$s")/status" | grep -v '^\.' | tr '\n' ' ')
    [ "$names" = "$(board "$first").srv $(board "$second").srv " ] || fail "server $s's status/ holds: $names"
    # Its stations' connections come to this server alone.
    [ "$(lab server-io "$first" rchar)" -gt 0 ] || fail "server $s serves nothing to station $first"
    other=$((s == 1 ? 3 : 1))
    [ "$(lab server-io "$other" rchar)" -gt 0 ] || fail "station $other's own server serves it nothing"
    ip netns exec "$(lab namespace server "$s")" ss -tnH state established "( sport = :22 )" >"$E2E_WORK/conns$s"
    for i in 1 2 3 4; do
        address=$(lab address "$i" | cut -d' ' -f1)
        if [ "$i" = "$first" ] || [ "$i" = "$second" ]; then
            grep -qF " $address:" "$E2E_WORK/conns$s" || fail "station $i has no connection to server $s"
        else
            grep -qF " $address:" "$E2E_WORK/conns$s" && fail "station $i of the other server connects to server $s"
        fi
    done
done

# ---- Two lights: F2 on station 1 (server 1) and station 3 (server 2) at once ----
WATCHERS=""
for s in 1 2; do
    wait_until 30 "no light on server $s's directory" test -s "$(served "$s")/ampel"
    mkdir -p "$E2E_WORK/w$s"
    trace_served "$(served "$s")" 300 "$E2E_WORK/w$s" >"$E2E_WORK/trace$s" &
    WATCHERS+=" $!"
    wait_until 10 "server $s's watcher saw nothing" test -s "$E2E_WORK/trace$s"
done
pressed=$EPOCHREALTIME
tmux -L "keldo-lab-$(lab namespace 1 | cut -d- -f2)" send-keys -t lab:st1 F2 \; send-keys -t lab:st3 F2 ||
    fail "the keys did not reach stations 1 and 3"
wait_until 120 "station 1 shows no speed after F2" lab_speed_shown 1
wait_until 120 "station 3 shows no speed after F2" lab_speed_shown 3
sleep 0.5
touch "$E2E_WORK/w1/trace.stop" "$E2E_WORK/w2/trace.stop"
# shellcheck disable=SC2086 # one pid a word
wait $WATCHERS
WATCHERS=""
# In each trace after the press: how many performance files came, and when the first
# stood from and to; the moments one stood under a light that was not red; the reds.
for s in 1 2; do
    read -r lives from to unred reds <<<"$(awk -v start="${pressed/./}" '
        $1 >= start {
            for (i = 4; i <= NF; i++) if (!(($i) in now)) { lives++; if (!from) from = $1 }
            delete now
            for (i = 4; i <= NF; i++) now[$i] = 1
            if (NF > 3) last = $1
            else if (from && !to) to = $1
            if (NF > 3 && $2 != "rot") unred++
            if ($2 == "rot" && seen != "rot") reds++
            seen = $2
        }
        END { printf "%d %.0f %.0f %d %d\n", lives, from, (to ? to : last), unred, reds }' "$E2E_WORK/trace$s")"
    [ "$lives" -eq 1 ] || fail "server $s's directory saw $lives measurements for its one station"
    [ "$unred" -eq 0 ] || fail "a measurement on server $s stood under a light that was not red"
    [ "$reds" -ge 1 ] || fail "server $s's light never went red"
    measured_from[s]=$from measured_to[s]=$to
done
echo "measured after the press: server 1 $(((measured_from[1] - ${pressed/./}) / 1000))..$(((measured_to[1] - ${pressed/./}) / 1000)) ms," \
    "server 2 $(((measured_from[2] - ${pressed/./}) / 1000))..$(((measured_to[2] - ${pressed/./}) / 1000)) ms"
# One light for both would have had them measure one after the other.
[ "${measured_from[1]}" -lt "${measured_to[2]}" ] && [ "${measured_from[2]}" -lt "${measured_to[1]}" ] ||
    fail "the two servers' stations did not measure at the same time: ${measured_from[1]}..${measured_to[1]} and ${measured_from[2]}..${measured_to[2]}"
lab_speed_shown 2 || lab_speed_shown 4 && fail "a station that got no F2 shows a speed"

# ---- Station 4, on server 2: its link cut and mended, then restarted ----
wait_until 30 "station 4 sends nothing" counter_above 4 $(($(counter 4) + MB))
lab cut 4 || fail "lab cut 4 failed"
ip -n "$(lab namespace server 2)" -o link show st4 | grep -q 'state DOWN' || fail "station 4's link on server 2 is not down"
wait_until 60 "no critical-error dialog on station 4 with its link cut" dialog_up 4
at=$(counter 3)
wait_until 30 "station 3 stopped while station 4's link was cut" counter_above 3 $((at + MB))
dialog_up 3 && fail "station 3 shows the dialog for station 4's link"
lab mend 4 || fail "lab mend 4 failed"
lab keys 4 Enter
# sshfs reconnects at its next request; an operation caught in that may fail once more.
at=$(counter 4)
answers=1
for ((k = 0; k < 120; k++)); do
    counter_above 4 $((at + MB)) && break
    if dialog_up 4; then
        [ $answers -lt 8 ] || fail "the dialog keeps coming back on station 4 with its link mended"
        lab keys 4 Enter
        answers=$((answers + 1))
    fi
    sleep 0.5
done
wait_until 30 "station 4 did not go on after its link was mended" counter_above 4 $((at + MB))

log=$(log_of 4)
lab restart 4 >"$E2E_WORK/restart.log" 2>&1 || fail "lab restart 4 failed: $(cat "$E2E_WORK/restart.log")"
wait_until 60 "station 4 runs no endurance test after its restart" lab_shows 4 "Read/Write/Verify"
wait_until 30 "station 4 shows no connection number after its restart" log_shown 4
[ "$(log_of 4)" = "$log" ] || fail "station 4 came back with connection number $(log_of 4), not its $log"
at=$(counter 4)
wait_until 30 "station 4 does not write after its restart" counter_above 4 $((at + MB))
[ -z "$(lab exit-code 3)" ] || fail "station 3 ended while station 4 was restarted"

# ---- One report of both servers ----
# A failure of a station of each server: its endurance file turned into a folder.
for i in 2 3; do
    s=$((i <= 2 ? 1 : 2))
    file="$(served "$s")/temp$((10#$(log_of "$i")))"
    rm -f "$file" && mkdir "$file"
done
wait_until 60 "station 2 did not fail on its planted folder" lab_shows 2 'CREAT-RECHT'
wait_until 60 "station 3 did not fail on its planted folder" lab_shows 3 'CREAT-RECHT'
# Station 4, on server 2, takes station 1's address: each server's claims know one of them.
lab clone 1 4 >"$E2E_WORK/clone.log" 2>&1 || fail "lab clone 1 4 failed: $(cat "$E2E_WORK/clone.log")"
wait_until 60 "the clone runs no endurance test on server 2" lab_shows 4 "Read/Write/Verify"
wait_until 60 "the clone wrote no status line on server 2" test -s "$(served 2)/status/$(board 1).srv"
lab_shows 4 'MAC DOPPELT' && fail "the clone on the other server took its address for a duplicate of its own server"
need_keldo_report
out=$("$REPORT" --expect 5 --html "$E2E_WORK/lab.html" "$(served 1)" "$(served 2)" 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "keldo-report over both servers ended with $rc, not 1: $out"
verdicts=$(awk '$1 ~ /^server[12]\// { print $1, $NF }' <<<"$out" | sort)
expected="server1/$(board 1) DUPLICATE
server1/$(board 2) FAILED
server2/$(board 1) DUPLICATE
server2/$(board 3) FAILED
server2/$(board 4) ok"
[ "$verdicts" = "$expected" ] || fail "the one report's verdicts: $verdicts
$out"
echo "one report of both servers: $(tr "\n" " " <<<"$verdicts")"
grep -q "^station server2/$(board 1) .*duplicated node address: server1/$(board 1)" <<<"$out" ||
    fail "the report does not name the address live on both servers: $out"
[ "$(grep -c '^<section class="folder">$' "$E2E_WORK/lab.html")" -eq 2 ] || fail "the page has not one section a server"
lab unclone 4 >/dev/null 2>&1 || fail "lab unclone 4 failed"
echo PASS
