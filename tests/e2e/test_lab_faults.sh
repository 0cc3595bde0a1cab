#!/usr/bin/env bash
# Faults in a lab of three stations whose set of connection numbers is full (247 live
# claims of other stations planted for 4-250). A station reset (lab restart) and one
# reset as after a reboot (--reboot: another boot id) each get their old number back,
# on the server's claims and on their screens, and no number is held twice. A station
# stalled (lab stall) in the middle of its measurement, past the light's 60-s hold,
# gives no speed: another station measures meanwhile, and the stalled one says
# "Messung gestört" and measures again, its speed then of the order of its neighbour's
# and never a tiny one. A trace of the served directory every few ms shows no two
# measurements at once (the stalled one's file apart, which stands through the stall)
# and each under a red light, and the stalled turn taken within a few seconds of the
# hold after the stall began, the seconds printed.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip sshfs /usr/sbin/sshd fusermount3 unshare; do command -v "$tool" >/dev/null || skip "no $tool"; done
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"
lab_station_init faults

CLAIMS="$SERVED/.keldo-stations"
TRACE="$E2E_WORK/trace"
SAMPLES="$E2E_WORK/station1"
STALL_LOG="$E2E_WORK/stall.log"
TRACER="" SAMPLER="" STALLER=""

lab_station_details() {
    local i
    for i in 2 3; do echo "--- station $i ---"; lab screen "$i"; done
    [ ! -s "$TRACE" ] || { echo "--- trace (last 30) ---"; tail -30 "$TRACE"; }
    [ ! -s "$SAMPLES" ] || { echo "--- station 1's speeds ---"; tail -20 "$SAMPLES"; }
    [ ! -s "$STALL_LOG" ] || { echo "--- lab stall ---"; cat "$STALL_LOG"; }
}

faults_cleanup() {
    # The stall's own trap continues the station on its way out.
    [ -z "$STALLER" ] || { kill "$STALLER" 2>/dev/null; wait "$STALLER" 2>/dev/null; }
    [ -z "$TRACER" ] || kill "$TRACER" 2>/dev/null
    [ -z "$SAMPLER" ] || kill "$SAMPLER" 2>/dev/null
    lab_station_cleanup
}
trap faults_cleanup EXIT

light_of() {
    local s=""
    IFS= read -r -d '' -n 6 s <"$1/ampel"
    echo "$s"
}
mac() { printf '02:4b:4c:44:00:%02x' "$1"; }
log_of() { lab screen "$1" | sed -n 2p | grep -o ' Log [0-9]*' | tr -dc 0-9; }
status_carries() { [ "$(status_speed "$1")" = "$(printf '%03d' "$2")" ]; }
status_speed() { grep -ao '[0-9]* Kb/s' "$SERVED/status/$(printf '4400%02x' "$1").flt" 2>/dev/null | tr -dc 0-9; }

# Station N's claims on the server as "NUMBER PID BOOT", one a line.
claims_of() {
    local file
    grep -lx "node $(mac "$1")" "$CLAIMS"/connection.[0-9][0-9][0-9] 2>/dev/null | while IFS= read -r file; do
        echo "$((10#${file##*.})) $(sed -n 's/^pid //p' "$file") $(sed -n 's/^boot //p' "$file")"
    done
}

# Until station N holds exactly its number NUMBER again, by a claim of a keldo other than
# OLD_PID, and its screen shows it; a refusal on its screen fails at once.
wait_for_number_back() {
    local station=$1 number=$2 old=$3 seconds=$4 i claims
    for ((i = 0; i < seconds * 5; i++)); do
        lab_shows "$station" "Verbindungsnummern" && fail "station $station was refused a number after its restart"
        lab_shows "$station" " FEHLER " && fail "station $station shows a failure after its restart"
        claims=$(claims_of "$station")
        if [ "$(wc -l <<<"$claims")" -eq 1 ] && [ "${claims%% *}" = "$number" ] &&
            [ "$(cut -d' ' -f2 <<<"$claims")" != "$old" ] && [ "$(log_of "$station")" = "$(printf '%02d' "$number")" ]; then
            return 0
        fi
        sleep 0.2
    done
    fail "station $station did not get its number $number back (its claims: $(claims_of "$station" | tr '\n' ';'), its screen: Log $(log_of "$station"))"
}

# Each station holds one number, its own from the start, and the planted ones are as planted.
numbers_distinct() {
    local i
    for i in 1 2 3; do
        [ "$(claims_of "$i" | wc -l)" -eq 1 ] || fail "station $i holds $(claims_of "$i" | wc -l) numbers: $(claims_of "$i" | tr '\n' ';')"
        [ "$(claims_of "$i" | cut -d' ' -f1)" = "${number[i]}" ] || fail "station $i holds $(claims_of "$i"), not its ${number[i]}"
        [ "$(log_of "$i")" = "$(printf '%02d' "${number[i]}")" ] || fail "station $i shows Log $(log_of "$i"), not ${number[i]}"
    done
    [ "$(find "$CLAIMS" -name 'connection.[0-9][0-9][0-9]' | wc -l)" -eq 250 ] || fail "claims: $(names_in "$CLAIMS" | grep -c '^connection')"
    [ "$(cd "$CLAIMS" && cat "${planted[@]}" | md5sum)" = "$planted_sum" ] || fail "a planted claim was changed"
}

# ---- The set full: 247 live claims of other stations, then the lab ----
mkdir -p "$CLAIMS"
planted=()
for n in $(seq 4 250); do
    planted+=("$(printf 'connection.%03d' "$n")")
    printf 'keldo connection claim\nnode 02:00:00:00:%02x:%02x\nhost other\nboot other-system\npidns pid:[1]\npid %d\nstart 1\nend\n' \
        $((n / 256)) $((n % 256)) "$n" >"$CLAIMS/${planted[-1]}"
done
planted_sum=$(cd "$CLAIMS" && cat "${planted[@]}" | md5sum)
lab up -n 3 -- /e=flt /t=600 /w=y >"$E2E_WORK/up.log" || fail "the lab did not come up: $(cat "$E2E_WORK/up.log")"
number=() pid=()
for i in 1 2 3; do
    wait_until 60 "station $i runs no endurance test" lab_shows "$i" "Read/Write/Verify"
    read -r "number[i]" "pid[i]" _ <<<"$(claims_of "$i")"
done
numbers_distinct

# ---- A reset, and a reset as after a reboot: the old numbers come back ----
lab restart 1 >/dev/null || fail "lab restart 1 failed"
wait_for_number_back 1 "${number[1]}" "${pid[1]}" 60
numbers_distinct
host_boot=$(cat /proc/sys/kernel/random/boot_id)
lab restart 2 --reboot >/dev/null || fail "lab restart 2 --reboot failed"
# Its claim was touched just now by another boot: the station watches it first.
wait_for_number_back 2 "${number[2]}" "${pid[2]}" 120
numbers_distinct
[ "$(claims_of 2 | cut -d' ' -f3)" != "$host_boot" ] || fail "station 2 was restarted under the host's boot id"
for i in 1 2; do wait_until 60 "station $i runs no endurance test after its restart" lab_shows "$i" "Read/Write/Verify"; done

# ---- A measurement stalled past the hold ----
trace_served "$SERVED" 400 "$E2E_WORK" >"$TRACE" &
TRACER=$!
renice -n -5 -p "$TRACER" >/dev/null 2>&1 || true
wait_until 10 "the trace saw nothing" test -s "$TRACE"
# Station 1's speeds on its screen and in its status line, whenever they change.
sample_station1() {
    local deadline=$((SECONDS + 400)) screen panel status line previous=""
    while [ ! -e "$E2E_WORK/trace.stop" ] && [ $SECONDS -lt $deadline ]; do
        screen=$(lab screen 1 2>/dev/null) || screen=""
        panel=$(sed -n 4p <<<"$screen" | grep -o '[0-9]* Kb/s' | tr -dc 0-9)
        status=$(status_speed 1)
        line="panel ${panel:--} status ${status:--}"
        grep -qF 'Messung gestört' <<<"$screen" && line+=" disturbed"
        [ "$line" = "$previous" ] || { echo "$line"; previous=$line; }
        sleep 0.1
    done
}
sample_station1 >"$SAMPLES" &
SAMPLER=$!

shopt -s nullglob
# A read that times out on a pipe nobody writes: a pause of milliseconds, no process.
mkfifo "$E2E_WORK/nap"
exec {nap}<>"$E2E_WORK/nap"
for ((attempt = 1; ; attempt++)); do
    [ "$attempt" -le 3 ] || fail "station 1's measurement ended each time before the stall took hold"
    lab keys 1 F2
    stalled=""
    for ((i = 0; i < 15000; i++)); do
        files=("$SERVED"/tmp[0-9][0-9][0-9][0-9])
        [ ${#files[@]} -eq 0 ] || { stalled=${files[0]##*/}; break; }
        read -r -t 0.002 -u "$nap" _ || true
    done
    [ -n "$stalled" ] || fail "station 1's performance file did not appear after F2"
    stall_from=$EPOCHREALTIME
    # Past the hold that station 2, held at the red light, waits out before it takes the
    # turn for its F2.
    lab stall 1 100 >"$STALL_LOG" 2>&1 &
    STALLER=$!
    wait_until 20 "lab stall did not say station 1 stopped" grep -q ' stopped$' "$STALL_LOG"
    # Still there once station 1 stood still: the stop caught its reads.
    [ -e "$SERVED/$stalled" ] && break
    kill "$STALLER"
    wait "$STALLER"
    STALLER=""
    wait_until 30 "station 1 shows no speed after a measurement the stall missed" lab_speed_shown 1
done
lab keys 2 F2
wait_until 150 "station 2 did not measure while station 1 stood still" lab_speed_shown 2
speed2=$((10#$(lab_panel_speed 2)))
wait "$STALLER" || fail "lab stall 1 100 failed: $(cat "$STALL_LOG")"
STALLER=""
grep -q ' continued$' "$STALL_LOG" || fail "lab stall did not say station 1 went on: $(cat "$STALL_LOG")"
wait_until 60 "station 1 did not say its measurement was disturbed" grep -q ' disturbed$' "$SAMPLES"
wait_until 60 "station 1 did not measure again" grep -qE '^panel 0*[1-9][0-9]* ' "$SAMPLES"
for i in 1 2; do wait_until 60 "station $i did not go back to its endurance test" lab_shows "$i" "Read/Write/Verify"; done
speed1=$((10#$(lab_panel_speed 1)))
wait_until 120 "station 1's status line does not carry its new speed $speed1" status_carries 1 "$speed1"
sleep 0.5
touch "$E2E_WORK/trace.stop"
wait "$TRACER" "$SAMPLER"
TRACER="" SAMPLER=""

echo "speeds: station 1 $speed1 Kb/s after its disturbed measurement, station 2 $speed2 Kb/s"
# No speed station 1 ever showed or wrote comes from its stalled reads.
while read -r _ panel _ status _; do
    for speed in $panel $status; do
        [ "$speed" != - ] || continue
        [ $((10 * 10#$speed)) -ge "$speed2" ] || [ "$((10#$speed))" -eq 0 ] ||
            fail "station 1 showed $speed Kb/s ($panel on its screen, $status in its status line) beside station 2's $speed2"
    done
done <"$SAMPLES"
[ "$(light_of "$SERVED")" = gruen ] || fail "the light is $(light_of "$SERVED") after both measured"
[ ! -e "$SERVED/.keldo-turn" ] || fail "a turn was left: $(cat "$SERVED/.keldo-turn")"

# ---- The trace: one measurement at a time, each under red ----
read -r stalled_lives after during most unred <<<"$(trace_measurements "$TRACE" "$stalled" "${stall_from/./}")"
echo "trace: stalled file $stalled; after it $after measurements, $during of them while it stood; most at once $most; moments under a light not red $unred"
[ "$stalled_lives" -eq 1 ] || fail "the trace does not show the stalled file $stalled"
[ "$most" -le 1 ] || fail "two measurements at once in the trace (the stalled one apart)"
[ "$unred" -eq 0 ] || fail "a performance file stood under a light that was not red ($unred moments)"
[ "$during" -ge 1 ] || fail "no station measured while station 1 stood still"
[ "$after" -eq 2 ] || fail "$after measurements after the stall began; expected station 2's and station 1's again"
# The stalled turn is taken when another station turns the light yellow or starts its
# measurement (the yellow may be too short for the trace): its holder last renewed it
# as the stall began, so not before the hold, and (a bound of the protocol, not a speed)
# within a few looks at the turn after it.
taken=$(awk -v from="${stall_from/./}" -v stalled="$stalled" '
    $1 > from { hit = $2 == "gelb"; for (j = 4; j <= NF; j++) if ($j != stalled) hit = 1 }
    hit { printf "%.1f", ($1 - from) / 1e6; exit }' "$TRACE")
[ -n "$taken" ] || fail "the trace shows no turn taken after the stall began"
echo "turn: station 1's stalled turn taken $taken s into its stall (the hold: 60 s)"
awk -v t="$taken" 'BEGIN { exit !(t >= 55 && t < 75) }' || fail "the stalled turn was taken $taken s into the stall, not within 55 to 75 s"

lab down >/dev/null
echo PASS
