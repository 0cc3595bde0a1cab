#!/usr/bin/env bash
# The lab on one machine: stations in network namespaces of their own, each with its own
# MAC and link, on one server. A soak lab of three stations with /t=1 /z=3 (station 3
# with /w=n) shows each station's own number, connection and status file; a red light
# on the server that holds the /w=y stations' traffic and not the /w=n one's; F2 turning
# the light yellow, red and green again with a measured speed; every station ending by
# the run time with a speed, nothing left behind, and the lab report over it. While it
# runs on, a second lab served through the corrupting file system shows one station
# ending with "Verify Fehler" and one station's cut link bringing up the dialog and going
# on after Enter, the others undisturbed; taken down, it leaves their verdicts written.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip ss sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done
FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"
[ -x "$FS" ] || skip "corrupting_fs not built (no libfuse3)"
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"

LAB="$KELDO_SOURCE_DIR/scripts/lab"
SOAK="$E2E_WORK/${E2E_WORK##*.}-soak"
FAULTS="$E2E_WORK/${E2E_WORK##*.}-faults"
FAULTS_SERVED="$E2E_WORK/faults-served"
SOAK_SERVED="$SOAK/server"
MB=1048576

lab() {
    local state=$1
    shift
    KELDO_LAB_STATE=$state KELDO_BIN=$KELDO_BIN "$LAB" "$@"
}

fail() {
    echo "FAIL: $*" >&2
    local state i
    for state in "$SOAK" "$FAULTS"; do
        [ -f "$state/lab.env" ] || continue
        for i in 1 2 3; do
            echo "--- $(basename "$state") station $i ---" >&2
            lab "$state" screen "$i" >&2 2>/dev/null || true
        done
    done
    exit 1
}

lab_cleanup() {
    lab "$FAULTS" down 2>/dev/null
    mountpoint -q "$FAULTS_SERVED" 2>/dev/null && { fusermount3 -u "$FAULTS_SERVED" 2>/dev/null || fusermount3 -uz "$FAULTS_SERVED"; }
    lab "$SOAK" down 2>/dev/null
    e2e_cleanup
}
trap lab_cleanup EXIT

board() { printf '4400%02x' "$1"; }
screen_of() { lab "$1" screen "$2"; }
shows() { screen_of "$1" "$2" | grep -qF -- "$3"; }
lamp_up() { shows "$1" "$2" '▄▄█████▄▄'; }
dialog_up() { shows "$1" "$2" 'Netzwerkfehler'; }
log_of() { screen_of "$1" "$2" | sed -n 2p | grep -o ' Log [0-9]*' | tr -dc 0-9; }
counter() {
    local digits
    digits=$(screen_of "$1" "$2" | sed -n 2p | grep -o 'Bytes: *[0-9.]*' | tr -dc 0-9)
    echo $((10#${digits:-0}))
}
counter_above() { [ "$(counter "$1" "$2")" -gt "$3" ]; }
screen_speed() { screen_of "$1" "$2" | sed -n 4p | grep -o '[0-9]* Kb/s' | tr -dc 0-9; }
status_file() { echo "$1/status/$(board "$2").lab"; }
status_speed() { grep -ao '[0-9]* Kb/s' "$(status_file "$1" "$2")" 2>/dev/null | tr -dc 0-9; }
# Whether station N's status line under DIR ends in TEXT (a printf %b string) and CR LF.
status_is() {
    local want have
    want=$(printf '%b\r\n' "$3" | od -An -tx1 | tr -d ' \n')
    have=$(od -An -tx1 "$(status_file "$1" "$2")" 2>/dev/null | tr -d ' \n')
    [ -n "$have" ] && [ "${have%"$want"}" != "$have" ]
}
light() {
    local s
    IFS= read -r -d '' -n 6 s <"$1/ampel"
    echo "$s"
}
io() { lab "$1" server-io "$2" rchar; }
running() { [ -z "$(lab "$1" exit-code "$2")" ]; }
ended() { ! running "$@"; }
speed_shown() {
    local speed
    speed=$(screen_speed "$1" "$2")
    [ -n "$speed" ] && [ "$((10#$speed))" -gt 0 ]
}
status_speed_is() { [ "$(status_speed "$1" "$2")" = "$3" ]; }
RUNNING='Kein Fehler, Test l\x84uft'

# ---- The soak lab: identity and status files ----
KELDO_LAB_PARAMS_3="/e=lab /t=1 /z=3 /w=n" lab "$SOAK" up -n 3 -- /e=lab /t=1 /z=3 /w=y >/dev/null ||
    fail "the soak lab did not come up"
logs=()
for i in 1 2 3; do
    wait_until 30 "station $i runs no endurance test" shows "$SOAK" "$i" "Read/Write/Verify"
    shows "$SOAK" "$i" " Nummer $(board "$i")" || fail "station $i does not show its number $(board "$i")"
    logs+=("$(log_of "$SOAK" "$i")")
done
[ "$(printf '%s\n' "${logs[@]}" | sort -u | wc -l)" -eq 3 ] || fail "connection numbers not distinct: ${logs[*]}"
for i in 1 2 3; do
    wait_until 30 "station $i wrote no status line" status_is "$SOAK_SERVED" "$i" "$RUNNING"
    head -c 8 "$(status_file "$SOAK_SERVED" "$i")" | grep -qx "$(board "$i")  " ||
        fail "station $i's status line does not begin with its number"
done
names=$(names_in "$SOAK_SERVED/status" | grep -v '^\.' | tr '\n' ' ')
[ "$names" = "$(board 1).lab $(board 2).lab $(board 3).lab " ] || fail "status/ holds: $names"
# Closing a station's terminal ends its run, not its share: the share's ssh keeps a
# session of its own, away from the hang-up, which would cut the last status line.
for i in 1 2 3; do
    sessions=$(ps -o sid=,comm= -p "$(ip netns pids "$(lab "$SOAK" namespace "$i")" | paste -sd,)")
    keldo_session=$(awk '$2 == "keldo" { print $1 }' <<<"$sessions")
    [ -n "$keldo_session" ] || fail "no keldo seen in station $i"
    awk -v s="$keldo_session" '$2 == "ssh" && $1 == s { found = 1 } END { exit !found }' <<<"$sessions" &&
        fail "station $i's share connection runs in its terminal's session"
done

# ---- The hold: red on the server, as a measuring station writes it ----
printf 'rot\0n\0' 1<>"$SOAK_SERVED/ampel"
for i in 1 2; do wait_until 30 "station $i with /w=y does not hold at red" lamp_up "$SOAK" "$i"; done
# Each station is in its hold now, the pass that was under way done.
for i in 1 2 3; do bytes[i]=$(counter "$SOAK" "$i"); served[i]=$(io "$SOAK" "$i"); done
sleep 6 # more than one poll of the light
for i in 1 2 3; do bytes_after[i]=$(counter "$SOAK" "$i"); served_after[i]=$(io "$SOAK" "$i"); done
for i in 1 2; do
    [ "${bytes_after[i]}" -eq "${bytes[i]}" ] || fail "station $i's counter went on in the hold: ${bytes[i]} -> ${bytes_after[i]}"
    # The light's polls and the link's keep-alives only: less than one 4096-byte pass,
    # whose write and read the server's session and sftp processes each read once.
    [ $((served_after[i] - served[i])) -lt 16384 ] ||
        fail "the server read $((served_after[i] - served[i])) bytes from station $i in its hold"
done
lamp_up "$SOAK" 3 && fail "station 3 with /w=n shows the lamp"
[ $((bytes_after[3] - bytes[3])) -gt $MB ] || fail "station 3 with /w=n paused: ${bytes[3]} -> ${bytes_after[3]}"
[ $((served_after[3] - served[3])) -gt $MB ] || fail "the server saw no traffic from station 3 with /w=n"
[ "$(light "$SOAK_SERVED")" = rot ] || fail "the light changed in the hold: $(light "$SOAK_SERVED")"

printf 'gruen\0' 1<>"$SOAK_SERVED/ampel"
for i in 1 2; do
    wait_until 30 "station $i did not go on after green" counter_above "$SOAK" "$i" $((bytes_after[i] + MB))
    lamp_up "$SOAK" "$i" && fail "station $i still shows the lamp after green"
done
[ "$(light "$SOAK_SERVED")" = gruen ] || fail "the held stations changed the light: $(light "$SOAK_SERVED")"

# ---- F2 on station 1: yellow, red, green, and a speed ----
poll_light() {
    local previous="" s deadline=$((SECONDS + 60))
    while [ ! -e "$E2E_WORK/poll.stop" ] && [ $SECONDS -lt $deadline ]; do
        IFS= read -r -d '' -n 6 s <"$SOAK_SERVED/ampel"
        [ "$s" != "$previous" ] && { echo "$s"; previous=$s; }
    done
}
poll_light >"$E2E_WORK/lights" &
poller=$!
renice -n -5 -p "$poller" >/dev/null 2>&1 || true
wait_until 10 "the light's poller saw nothing" test -s "$E2E_WORK/lights"
lab "$SOAK" keys 1 F2
wait_until 30 "station 1 shows no speed after F2" speed_shown "$SOAK" 1
touch "$E2E_WORK/poll.stop"
wait "$poller"
lights=$(tr '\n' ' ' <"$E2E_WORK/lights")
[ "$lights" = "gruen gelb rot gruen " ] || [ "$lights" = "gruen rot gruen " ] ||
    fail "the light went: $lights(expected gruen, gelb, rot, gruen)"
speed=$(screen_speed "$SOAK" 1)
wait_until 30 "station 1's status line does not carry its speed $speed" status_speed_is "$SOAK_SERVED" 1 "$speed"

# ---- The faults lab: served through the corrupting file system, while the soak runs on ----
mkdir -p "$E2E_WORK/faults-backing" "$FAULTS_SERVED"
# Only the endurance file of connection 2 is corrupted, after some traffic.
"$FS" "$E2E_WORK/faults-backing" "$FAULTS_SERVED" \
    -o "flip_on=read,flip_offset=100,flip_mask=0x10,flip_every=3000,flip_prefix=temp2,flip_log=$E2E_WORK/flips" ||
    fail "corrupting_fs did not mount"
lab "$FAULTS" up -n 3 -d "$FAULTS_SERVED" -- /e=lab >/dev/null || fail "the faults lab did not come up"
bad=""
for i in 1 2 3; do
    wait_until 30 "faults station $i shows no connection number" shows "$FAULTS" "$i" " Log "
    [ "$(log_of "$FAULTS" "$i")" = 02 ] && bad=$i
done
[ -n "$bad" ] || fail "no faults station has connection 2"
good=()
for i in 1 2 3; do [ "$i" = "$bad" ] || good+=("$i"); done

wait_until 90 "station $bad behind the corruption did not fail" shows "$FAULTS" "$bad" " FEHLER "
shows "$FAULTS" "$bad" "Verify Error beim zweiten lesen (ETHERNET-BOARD OK ?)" || fail "station $bad's error screen"
status_is "$FAULTS_SERVED" "$bad" 'Verify Fehler' || fail "station $bad's status line does not say Verify Fehler"
grep -q '^read temp2 100 0x10$' "$E2E_WORK/flips" || fail "no flip logged: $(cat "$E2E_WORK/flips")"
reports=$(cd "$FAULTS_SERVED/verify" 2>/dev/null && ls)
[ "$(printf '%s\n' "$reports" | grep -c "^$(board "$bad")-")" -eq 1 ] && [ "$(printf '%s\n' "$reports" | wc -l)" -eq 1 ] ||
    fail "corruption reports: $reports"
grep -q 'the read path' "$FAULTS_SERVED/verify/$reports" || fail "the report does not name the read path: $(cat "$FAULTS_SERVED/verify/$reports")"
for i in "${good[@]}"; do
    at=$(counter "$FAULTS" "$i")
    wait_until 30 "station $i stopped when station $bad failed" counter_above "$FAULTS" "$i" $((at + MB))
    status_is "$FAULTS_SERVED" "$i" "$RUNNING" || fail "station $i's status line after station $bad failed"
done
lab "$FAULTS" keys "$bad" Enter
wait_until 30 "station $bad did not end after its error screen" ended "$FAULTS" "$bad"
[ "$(lab "$FAULTS" exit-code "$bad")" = 255 ] || fail "station $bad ended with $(lab "$FAULTS" exit-code "$bad")"

# ---- A cut link: past the keep-alive, then mended ----
cut=${good[0]} other=${good[1]}
wait_until 30 "station $cut sends nothing" counter_above "$FAULTS" "$cut" $(($(counter "$FAULTS" "$cut") + MB))
lab "$FAULTS" cut "$cut"
cut_at=$SECONDS
other_at=$(counter "$FAULTS" "$other")
wait_until 60 "no critical-error dialog on station $cut with its link cut" dialog_up "$FAULTS" "$cut"
while [ $((SECONDS - cut_at)) -lt 8 ]; do sleep 0.5; done
dialog_up "$FAULTS" "$other" && fail "station $other shows the dialog for station $cut's link"
[ "$(counter "$FAULTS" "$other")" -gt $((other_at + MB)) ] || fail "station $other stopped while station $cut's link was cut"
lab "$FAULTS" mend "$cut"
lab "$FAULTS" keys "$cut" Enter
sleep 0.5
# sshfs reconnects at its next request; an operation caught in that may fail once more.
at=$(counter "$FAULTS" "$cut")
answers=1
for ((i = 0; i < 600; i++)); do
    dialog_up "$FAULTS" "$other" && fail "station $other shows the dialog"
    if dialog_up "$FAULTS" "$cut"; then
        [ $answers -lt 8 ] || fail "the dialog keeps coming back on station $cut with its link mended"
        lab "$FAULTS" keys "$cut" Enter
        answers=$((answers + 1))
        sleep 0.5
    elif counter_above "$FAULTS" "$cut" $((at + MB)); then
        break
    fi
    sleep 0.1
done
counter_above "$FAULTS" "$cut" $((at + MB)) || fail "station $cut did not go on after the link was mended"
running "$FAULTS" "$cut" || fail "station $cut ended after the cut"
shows "$FAULTS" "$cut" "Read/Write/Verify" || fail "station $cut shows no endurance test after the cut"
for i in "${good[@]}"; do
    wait_until 30 "station $i's status line after the cut" status_is "$FAULTS_SERVED" "$i" "$RUNNING"
done
running "$FAULTS" "$other" && status_is "$FAULTS_SERVED" "$other" "$RUNNING" || fail "station $other was disturbed"
# Taken down, the lab ends the running stations as Esc does, their verdicts written.
lab "$FAULTS" down
for i in "${good[@]}"; do
    status_is "$FAULTS_SERVED" "$i" 'Kein Fehler, Testende' || fail "station $i's status line after the lab went down"
done
status_is "$FAULTS_SERVED" "$bad" 'Verify Fehler' || fail "station $bad's verdict changed"
fusermount3 -u "$FAULTS_SERVED" || fail "the corrupting file system stays mounted"

# ---- The end of the soak: by the run time, every station by itself ----
for i in 1 2 3; do wait_until 300 "soak station $i did not end by its run time" ended "$SOAK" "$i"; done
for i in 1 2 3; do
    [ "$(lab "$SOAK" exit-code "$i")" = 255 ] || fail "soak station $i ended with $(lab "$SOAK" exit-code "$i")"
    status_is "$SOAK_SERVED" "$i" 'Kein Fehler, Testende' || fail "soak station $i's status line: $(cat "$(status_file "$SOAK_SERVED" "$i")")"
    [ "$((10#$(status_speed "$SOAK_SERVED" "$i")))" -gt 0 ] || fail "soak station $i measured no speed"
    minutes=$(grep -ao '[0-9]* Min' "$(status_file "$SOAK_SERVED" "$i")" | tr -dc 0-9)
    [ "$((10#$minutes))" -gt 3 ] || fail "soak station $i ended after $minutes minutes, before its run time"
done
left=$(names_in "$SOAK_SERVED" | grep -E '^(temp|tmp)' | tr '\n' ' ')
[ -z "$left" ] || fail "left in the served directory: $left"
# sshfs renames a file removed while it counts it open to .fuse_hidden*: a removal just
# after the close can leave such a copy for good.
hidden=$(cd "$SOAK_SERVED" && find . -name '.fuse_hidden*' -printf '%p (%s bytes, %TT) ' 2>/dev/null)
[ -z "$hidden" ] || fail "removed files left hidden by the stations' share client: $hidden"
[ ! -e "$SOAK_SERVED/.keldo-stations" ] || fail "claims left: $(ls -A "$SOAK_SERVED/.keldo-stations")"
names=$(names_in "$SOAK_SERVED/status" | tr '\n' ' ')
[ "$names" = "$(board 1).lab $(board 2).lab $(board 3).lab " ] || fail "status/ holds at the end: $names"

report=$("$KELDO_SOURCE_DIR/scripts/lab-report" "$SOAK_SERVED") || fail "lab-report flags the soak: $report"
for i in 1 2 3; do
    printf '%s\n' "$report" | grep -E "^$(board "$i") .*Kein Fehler, Testende +ok$" >/dev/null ||
        fail "lab-report on station $i: $report"
done
printf '%s\n' "$report" | grep -qx '3 stations, 0 flagged' || fail "lab-report summary: $report"
echo PASS
