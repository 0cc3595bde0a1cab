#!/usr/bin/env bash
# A bad adapter, played by the corrupting file system as the server's directory: now and
# then one byte of a read of the endurance file comes back with a bit flipped. The
# station runs until that read and ends with the message of code 4 and "Verify Fehler"
# with CR LF in its status line.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"
[ -x "$FS" ] || skip "corrupting_fs not built (no libfuse3)"

served="$E2E_WORK/served"
mkdir -p "$E2E_WORK/backing" "$served"
"$FS" "$E2E_WORK/backing" "$served" -o "flip_on=read,flip_offset=100,flip_mask=0x10,flip_every=300,flip_prefix=temp,flip_log=$E2E_WORK/flips" ||
    fail "corrupting_fs did not mount"
at_exit fusermount3 -uz "$served"
share_start_over "$served"

keldo_start bad "$SHARE_MNT" /w=n
run_to_end bad 90
[ "$E2E_RC" = 255 ] || fail "exit code $E2E_RC"
grep -qF 'Verify Error beim zweiten lesen (ETHERNET-BOARD OK ?)' "$E2E_WORK/bad.error" ||
    fail "error screen: $(cat "$E2E_WORK/bad.error")"
status_line_has 'Verify Fehler' || fail "status line: $(status_line | od -c | tail -3)"
grep -q '^read temp1 100 0x10$' "$E2E_WORK/flips" || fail "no flip logged: $(cat "$E2E_WORK/flips")"
echo PASS
