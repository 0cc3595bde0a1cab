#!/usr/bin/env bash
# No right to create the endurance file ends the run with outcome 1: the message of code 1
# on the error screen and "Datei nicht gefunden" in the status line. Root's rights cannot
# be taken away by permissions, so the server side plants what stops even root: a
# directory under the endurance file's name, and an immutable file (chattr +i) under it.
# A station alone in a fresh directory has connection number 1, so its file is temp1.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
command -v chattr >/dev/null || skip "no chattr"
share_start

plant_directory() { mkdir "$SHARE_SERVER/temp1"; }
plant_immutable() {
    : >"$SHARE_SERVER/temp1"
    at_exit chattr -i "$SHARE_SERVER/temp1"
    chattr +i "$SHARE_SERVER/temp1" || skip "the server's file system has no immutable files"
}
unplant() { chattr -i "$SHARE_SERVER/temp1" 2>/dev/null; rm -rf "$SHARE_SERVER/temp1"; }

for plant in plant_directory plant_immutable; do
    $plant
    keldo_start "$plant" "$SHARE_MNT"
    run_to_end "$plant" 60
    [ "$E2E_RC" = 255 ] || fail "$plant: exit code $E2E_RC"
    grep -qF 'Das Temp-File kann nicht angelegt werden (CREAT-RECHT ?)' "$E2E_WORK/$plant.error" ||
        fail "$plant: error screen: $(cat "$E2E_WORK/$plant.error")"
    status_line_has 'Datei nicht gefunden' || fail "$plant: status line: $(status_line | od -c | tail -3)"
    echo "$plant: $E2E_DIALOGS critical-error dialogs answered with Esc"
    unplant
done
echo PASS
