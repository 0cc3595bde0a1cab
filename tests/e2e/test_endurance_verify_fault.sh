#!/usr/bin/env bash
# A bad adapter, played by the corrupting file system as the server's directory: now and
# then one byte of a read of the endurance file comes back with a bit flipped, once a
# byte inside the block, once the last byte of a 4096-byte block. Each time the station
# runs until that read and ends with the message of code 4 and "Verify Fehler" with CR LF
# in its status line.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"
[ -x "$FS" ] || skip "corrupting_fs not built (no libfuse3)"

# run_with_flip NAME OFFSET EVERY: a station on its own share whose reads of temp* flip
# bit 4 of the byte at OFFSET on every EVERYth read that carries it.
run_with_flip() {
    local name=$1 offset=$2 every=$3
    local served="$E2E_WORK/$name.served"
    mkdir -p "$E2E_WORK/$name.backing" "$served"
    "$FS" "$E2E_WORK/$name.backing" "$served" \
        -o "flip_on=read,flip_offset=$offset,flip_mask=0x10,flip_every=$every,flip_prefix=temp,flip_log=$E2E_WORK/$name.flips" ||
        fail "corrupting_fs did not mount"
    at_exit fusermount3 -uz "$served"
    share_start_over "$served" "$name.share"

    keldo_start "$name" "$SHARE_MNT" /w=n
    ends_in_verify_failure "$name"
    grep -q "^read temp1 $offset 0x10\$" "$E2E_WORK/$name.flips" || fail "$name: no flip logged: $(cat "$E2E_WORK/$name.flips")"
}

run_with_flip inside 100 300
# Offset 4095 lies only in the 4096-byte blocks, as their last byte.
run_with_flip last 4095 100
echo PASS
