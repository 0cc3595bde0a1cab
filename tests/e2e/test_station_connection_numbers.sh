#!/usr/bin/env bash
# Stations started at once in one share directory each get a connection number of
# their own, shown as "Log NN" and held as a claim on the server; a station killed
# without its end leaves its claim, and the next station on this system takes that
# number back; the last station to end leaves no claim behind.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

log_number() { screen_text "$1" | grep -o ' Log [0-9][0-9]' | head -n 1 | tr -dc 0-9; }

# Session names that no window name starts with: tmux takes "-t b" for a window "bash".
for s in station1 station2 station3; do keldo_start "$s" "$SHARE_MNT" /e=rep; done
numbers=()
for s in station1 station2 station3; do
    wait_for_text "$s" " Log " 30
    numbers+=("$(log_number "$s")")
done
[ "$(printf '%s\n' "${numbers[@]}" | sort -u | wc -l)" -eq 3 ] || fail "connection numbers not distinct: ${numbers[*]}"
[ "$(printf '%s\n' "${numbers[@]}" | sort -n | tr '\n' ' ')" = "01 02 03 " ] || fail "not the lowest free numbers: ${numbers[*]}"
claims=$(names_in "$SHARE_SERVER/.keldo-stations" | grep -c '^connection\.[0-9][0-9][0-9]$')
[ "$claims" -eq 3 ] || fail "$claims claims on the server for three stations"

# Killed without its end: the claim stays, and is taken back for this system's next station.
number_a=$(log_number station1)
claim_a="$SHARE_SERVER/.keldo-stations/connection.$(printf %03d $((10#$number_a)))"
pid_a=$(awk '$1 == "pid" { print $2 }' "$claim_a" 2>/dev/null)
[ -n "$pid_a" ] && kill -0 "$pid_a" 2>/dev/null || fail "claim $number_a names no running process"
kill -9 "$pid_a"
wait_for_exit station1 10 >/dev/null
[ -f "$claim_a" ] || fail "the killed station's claim vanished"
keldo_start station4 "$SHARE_MNT" /e=rep
wait_for_text station4 " Log " 30
[ "$(log_number station4)" = "$number_a" ] || fail "the dead claim $number_a was not taken back (got $(log_number station4))"

for s in station2 station3 station4; do send_keys "$s" Escape; done
for s in station2 station3 station4; do
    rc=$(wait_for_exit "$s" 30)
    [ "$rc" = 255 ] || fail "station $s ended with $rc"
done
[ ! -e "$SHARE_SERVER/.keldo-stations" ] || fail "left behind: $(ls -A "$SHARE_SERVER/.keldo-stations")"
echo PASS
