#!/usr/bin/env bash
# A node address on two live stations (lab clone: station 2's adapter takes station 1's
# MAC and is reset as after a reboot), while station 1 waits where it touches its claim
# only in its waits: in the help menu, in the light's hold (the light kept red from the
# server's side) and in the critical-error dialog (its link cut while the clone starts).
# Each time both stations name the duplicated address ("MAC DOPPELT") and neither blames
# its board or its files, the status line says "Knotenadresse doppelt", and the report
# flags the station DUPLICATE, never FAILED.
source "$(dirname "$0")/lib.sh"
e2e_init
lab_needs ip sshfs /usr/sbin/sshd fusermount3 unshare nsenter
lab_station_init duplicate
need_keldo_report
RED_KEEPER=""

lab_station_details() {
    echo "--- station 2 ---"
    lab screen 2
    [ ! -s "$E2E_WORK/clone.log" ] || { echo "--- lab clone ---"; cat "$E2E_WORK/clone.log"; }
    [ ! -s "$E2E_WORK/report.txt" ] || { echo "--- report ---"; cat "$E2E_WORK/report.txt"; }
}
duplicate_cleanup() {
    [ -z "$RED_KEEPER" ] || kill "$RED_KEEPER" 2>/dev/null || true
    lab_station_cleanup
}
trap duplicate_cleanup EXIT

STATUS="$SERVED/status/440001.dup"

# Both screens say the duplicate, neither a fault of the board or of the files.
both_name_the_duplicate() {
    local where=$1 i
    for i in 1 2; do
        wait_until 120 "$where: station $i does not name the duplicated address" lab_shows "$i" "MAC DOPPELT"
    done
    for i in 1 2; do
        for blame in "ETHERNET-BOARD" "CREAT-RECHT" "SCHREIB-RECHTE" "Verify Error"; do
            ! lab_shows "$i" "$blame" || fail "$where: station $i blames '$blame'"
        done
    done
    wait_until 30 "$where: the status line does not say the duplicate" grep -q 'Knotenadresse doppelt' "$STATUS"
    for blame in "Verify Fehler" "Zu wenig Daten" "Datei nicht gefunden" "Schreiben nicht"; do
        ! grep -q "$blame" "$STATUS" || fail "$where: the status line says '$blame'"
    done
    rc=0
    "$REPORT" "$SERVED" >"$E2E_WORK/report.txt" 2>&1 || rc=$?
    [ "$rc" -eq 1 ] || fail "$where: the report ended with $rc, not 1 (flagged)"
    grep -E '440001\.dup.*DUPLICATE' "$E2E_WORK/report.txt" >/dev/null || fail "$where: the report does not flag 440001 DUPLICATE"
    ! grep -E '440001\.dup.*FAILED' "$E2E_WORK/report.txt" >/dev/null || fail "$where: the report calls 440001 FAILED"
}

fresh_lab() {
    lab down >/dev/null 2>&1 || true
    rm -rf "$SERVED"
    lab up -n 2 -- /e=dup /t=600 /w=y >"$E2E_WORK/up.log" || fail "the lab did not come up: $(cat "$E2E_WORK/up.log")"
    for i in 1 2; do wait_until 60 "station $i runs no endurance test" lab_shows "$i" "Read/Write/Verify"; done
}

clone_station_one() {
    lab clone 1 2 >"$E2E_WORK/clone.log" 2>&1 || fail "lab clone 1 2 failed: $(cat "$E2E_WORK/clone.log")"
}

# In the help menu, station 1 touches its claim only in the menu's key wait: the clone
# watches it, sees it touched and is refused, and tells station 1 through the mark.
fresh_lab
lab keys 1 F1
wait_until 20 "station 1 shows no help menu" lab_shows 1 "Index der Hilfsbildschirme"
clone_station_one
both_name_the_duplicate "station 1 in the help menu"

# In the light's hold: the light is kept red from the server's side, so station 1
# holds hold after hold while the clone starts.
fresh_lab
( while :; do printf 'rot\0' >"$SERVED/ampel"; sleep 2; done ) &
RED_KEEPER=$!
# Holding, its byte counter stands still.
bytes_of() { lab screen 1 | sed -n 2p | grep -o 'Bytes: [0-9.]*'; }
holds() {
    local before
    before=$(bytes_of)
    sleep 6
    [ "$(bytes_of)" = "$before" ]
}
wait_until 60 "station 1 does not hold for the light" holds
clone_station_one
both_name_the_duplicate "station 1 in the light's hold"
kill "$RED_KEEPER" 2>/dev/null || true
wait "$RED_KEEPER" 2>/dev/null || true
RED_KEEPER=""

# In the dialog: station 1's link is cut, so its claim goes untouched and the clone takes
# the number after its watch; once the link is back and Enter answers the dialog,
# station 1 finds its claim another boot's and both say so.
fresh_lab
lab cut 1
wait_until 60 "station 1 shows no network dialog with its link cut" lab_shows 1 "Netzwerkfehler"
clone_station_one
wait_until 120 "the clone took no number" lab_shows 2 "Read/Write/Verify"
lab mend 1
for ((i = 0; i < 60; i++)); do
    lab_shows 1 "MAC DOPPELT" && break
    ! lab_shows 1 "Netzwerkfehler" || lab keys 1 Enter
    sleep 1
done
both_name_the_duplicate "station 1 in the dialog"

echo PASS
