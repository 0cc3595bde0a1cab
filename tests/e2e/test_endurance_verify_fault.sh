#!/usr/bin/env bash
# A bad adapter, played by the corrupting file system as the server's directory: now and
# then one byte of a read of the endurance file comes back with a bit flipped, once a
# byte inside the block, once the last byte of a 4096-byte block. Each time the station
# runs until that read and ends with the message of code 4 and "Verify Fehler" with CR LF
# in its status line.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
# A station whose reads of temp* flip bit 4 of the byte at OFFSET on every EVERYth read
# that carries it.
flipped_read() {
    local name=$1 offset=$2 every=$3
    run_with_flip "$name" "flip_on=read,flip_offset=$offset,flip_mask=0x10,flip_every=$every,flip_prefix=temp"
    grep -q "^read temp1 $offset 0x10\$" "$E2E_WORK/$name.flips" || fail "$name: no flip logged: $(cat "$E2E_WORK/$name.flips")"
}

flipped_read inside 100 300
# Offset 4095 lies only in the 4096-byte blocks, as their last byte.
flipped_read last 4095 100
echo PASS
