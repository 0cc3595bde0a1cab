#!/usr/bin/env bash
# The corruption report on a real share: a bit flipped once on the way back (the read
# path) and once on the way to the server (the write path). Each time the station ends
# as before (code 4's message, "Verify Fehler" in the status line), and verify/ holds one
# report naming the offset, the bit mask and which way the data went wrong.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
# flipped_once NAME DIRECTION MASK: one station over a share whose server flips MASK in
# byte 100 of the first transfer of the endurance file in DIRECTION; the report's text in
# $REPORT.
flipped_once() {
    local name=$1 direction=$2 mask=$3
    run_with_flip "$name" "flip_on=$direction,flip_offset=100,flip_mask=$mask,flip_once,flip_prefix=temp"
    local reports=("$SHARE_SERVER"/verify/*.txt)
    [ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "$name: reports: ${reports[*]}"
    [[ $(basename "${reports[0]}") =~ ^[0-9a-f]{6}-[0-9]{8}-[0-9]{6}\.txt$ ]] || fail "$name: report name ${reports[0]}"
    REPORT=$(cat "${reports[0]}")
    for line in "first difference:  offset 100 (0x64)" "differing bytes:   1" "differing bits:    $mask " \
        "block size:        4096 bytes" "test:              endurance, cycle 1, pass 0"; do
        grep -qF -- "$line" <<<"$REPORT" || fail "$name: report lacks \"$line\":"$'\n'"$REPORT"
    done
}

flipped_once reads read 0x10
grep -qF "second read:       correct on second read (the data came back wrong: the read path)" <<<"$REPORT" ||
    fail "read flip: verdict"$'\n'"$REPORT"

flipped_once writes write 0x04
grep -qF "second read:       same wrong data again (the server holds bad data: the write path)" <<<"$REPORT" ||
    fail "write flip: verdict"$'\n'"$REPORT"
echo PASS
