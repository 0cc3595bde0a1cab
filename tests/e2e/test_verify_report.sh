#!/usr/bin/env bash
# The corruption report on a real share: a bit flipped once on the way back (the read
# path) and once on the way to the server (the write path). Each time the station ends
# as before (code 4's message, "Verify Fehler" in the status line), and verify/ holds one
# report naming the offset, the bit mask and which way the data went wrong.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"
[ -x "$FS" ] || skip "corrupting_fs not built (no libfuse3)"

# run_with_flip NAME DIRECTION MASK: one station over a share whose server flips MASK in
# byte 100 of the first transfer of the endurance file in DIRECTION; the report's text in
# $REPORT.
run_with_flip() {
    local name=$1 direction=$2 mask=$3 served="$E2E_WORK/$1-served" backing="$E2E_WORK/$1-backing"
    mkdir -p "$backing" "$served"
    "$FS" "$backing" "$served" -o "flip_on=$direction,flip_offset=100,flip_mask=$mask,flip_once,flip_prefix=temp" ||
        fail "corrupting_fs did not mount"
    at_exit fusermount3 -uz "$served"
    share_start_over "$served" "$name-share"

    keldo_start "$name" "$SHARE_MNT" /w=n
    ends_in_verify_failure "$name"
    local reports=("$served"/verify/*.txt)
    [ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "$name: reports: ${reports[*]}"
    [[ $(basename "${reports[0]}") =~ ^[0-9a-f]{6}-[0-9]{8}-[0-9]{6}\.txt$ ]] || fail "$name: report name ${reports[0]}"
    REPORT=$(cat "${reports[0]}")
    for line in "first difference:  offset 100 (0x64)" "differing bytes:   1" "differing bits:    $mask " \
        "block size:        4096 bytes" "test:              endurance, cycle 1, pass 0"; do
        grep -qF -- "$line" <<<"$REPORT" || fail "$name: report lacks \"$line\":"$'\n'"$REPORT"
    done
}

run_with_flip reads read 0x10
grep -qF "second read:       correct on second read (the data came back wrong: the read path)" <<<"$REPORT" ||
    fail "read flip: verdict"$'\n'"$REPORT"

run_with_flip writes write 0x04
grep -qF "second read:       same wrong data again (the server holds bad data: the write path)" <<<"$REPORT" ||
    fail "write flip: verdict"$'\n'"$REPORT"
echo PASS
