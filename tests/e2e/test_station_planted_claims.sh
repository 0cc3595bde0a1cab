#!/usr/bin/env bash
# Things planted in the claim folder on the server: a FIFO, a directory and a link under
# claim names are numbers in use, never opened or followed, and the station takes the
# next number without hanging; with all 250 numbers held by live stations of another
# system the station ends with a clear message and adds nothing.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

folder="$SHARE_SERVER/.keldo-stations"
mkdir -p "$folder"
mkfifo "$folder/connection.001"
mkdir "$folder/connection.002"
echo untouched >"$E2E_WORK/target"
ln -s "$E2E_WORK/target" "$folder/connection.003"

keldo_start planted "$SHARE_MNT" /e=rep
wait_for_text planted " Log 04" 30
send_keys planted Escape
rc=$(wait_for_exit planted 30)
[ "$rc" = 255 ] || fail "exit code $rc"
[ -p "$folder/connection.001" ] && [ -d "$folder/connection.002" ] && [ -L "$folder/connection.003" ] ||
    fail "a planted claim was touched: $(ls -la "$folder")"
[ "$(cat "$E2E_WORK/target")" = untouched ] || fail "the link's target was written"
[ ! -e "$folder/connection.004" ] || fail "the station's own claim was left behind"

rm -rf "$folder"
mkdir -p "$folder"
for n in $(seq 1 250); do
    printf 'keldo connection claim\nnode 02:00:00:00:%02x:%02x\nhost cloned\nboot other-system\npidns pid:[1]\npid %d\nstart 1\nend\n' \
        $((n / 256)) $((n % 256)) "$n" >"$folder/$(printf 'connection.%03d' "$n")"
done
keldo_start full "$SHARE_MNT" /e=rep
wait_for_text full "Alle 250 Verbindungsnummern sind belegt (ZU VIELE STATIONEN ?)" 60
send_keys full Enter
rc=$(wait_for_exit full 30)
[ "$rc" = 255 ] || fail "exit code $rc with all numbers taken"
[ "$(names_in "$folder" | wc -l)" -eq 250 ] || fail "the claim folder changed: $(names_in "$folder" | grep -v '^connection\.[0-9]*$')"
echo PASS
