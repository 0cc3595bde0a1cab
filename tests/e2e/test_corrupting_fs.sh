#!/usr/bin/env bash
# The corrupting FUSE fixture flips exactly the chosen bits of the chosen byte, only on
# the chosen way, only for the chosen names and transfers, gives file times on a server
# clock of its own when asked, logs what was done to the chosen names in order, holds
# their transfers while asked to, and unmounts cleanly.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (FUSE mounts)"
[ -e /dev/fuse ] || skip "no /dev/fuse"
FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"
[ -x "$FS" ] || skip "corrupting_fs not built (no libfuse3)"

WORK=$(mktemp -d /tmp/keldo-cfs.XXXXXX)
MOUNTS=()
cleanup() {
    local m
    for m in "${MOUNTS[@]}"; do fusermount3 -uz "$m" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# mount NAME OPTIONS: backing $WORK/NAME.back, mount point $WORK/NAME
mount_fs() {
    local name=$1 options=$2
    mkdir -p "$WORK/$name.back" "$WORK/$name"
    "$FS" "$WORK/$name.back" "$WORK/$name" -o "$options" || fail "corrupting_fs $options did not mount"
    MOUNTS+=("$WORK/$name")
    grep -qs " $WORK/$name fuse.corrupting_fs " /proc/self/mounts || fail "$name is not mounted"
}

# differences A B: "OFFSET XOR" for every differing byte (offsets from 0, XOR in hex)
differences() {
    local position expected received
    cmp -l "$1" "$2" | while read -r position expected received; do
        printf '%d %02x\n' $((position - 1)) $((8#$expected ^ 8#$received))
    done
}

read_direct() { dd if="$1" of="$2" bs=4096 iflag=direct status=none || fail "direct read of $1 failed"; }
write_direct() { dd if="$1" of="$2" bs=4096 oflag=direct conv=notrunc status=none || fail "direct write of $2 failed"; }

head -c 8192 /dev/urandom >"$WORK/data"

# Reads only, for names starting with "temp": the server keeps the right data.
mount_fs reads "flip_on=read,flip_offset=5000,flip_mask=0x24,flip_prefix=temp,flip_log=$WORK/reads.log"
write_direct "$WORK/data" "$WORK/reads/temp5"
write_direct "$WORK/data" "$WORK/reads/status5"
cmp -s "$WORK/data" "$WORK/reads.back/temp5" || fail "a write was changed with flip_on=read"
read_direct "$WORK/reads/temp5" "$WORK/back1"
read_direct "$WORK/reads/temp5" "$WORK/back2"
[ "$(differences "$WORK/data" "$WORK/back1")" = "5000 24" ] || fail "read flip: $(differences "$WORK/data" "$WORK/back1")"
[ "$(differences "$WORK/data" "$WORK/back2")" = "5000 24" ] || fail "second read not flipped"
read_direct "$WORK/reads/status5" "$WORK/other"
cmp -s "$WORK/data" "$WORK/other" || fail "a name without the prefix was changed"
[ "$(wc -l <"$WORK/reads.log")" -eq 2 ] || fail "flip log: $(cat "$WORK/reads.log")"
grep -qx "read temp5 5000 0x24" "$WORK/reads.log" || fail "flip log line: $(head -1 "$WORK/reads.log")"

# Writes only: the server holds the bad byte, and reads give it back unchanged.
mount_fs writes "flip_on=write,flip_offset=0,flip_mask=0x80"
write_direct "$WORK/data" "$WORK/writes/tmp0042"
[ "$(differences "$WORK/data" "$WORK/writes.back/tmp0042")" = "0 80" ] || fail "write flip not on the server"
read_direct "$WORK/writes/tmp0042" "$WORK/back3"
cmp -s "$WORK/writes.back/tmp0042" "$WORK/back3" || fail "a read was changed with flip_on=write"

# The last byte of a 4096-byte transfer, and not the first byte of the next one.
mount_fs last "flip_on=read,flip_offset=4095,flip_mask=0x80,flip_prefix=temp"
cp "$WORK/data" "$WORK/last.back/temp1"
read_direct "$WORK/last/temp1" "$WORK/back4"
[ "$(differences "$WORK/data" "$WORK/back4")" = "4095 80" ] || fail "last-byte flip: $(differences "$WORK/data" "$WORK/back4")"

# A server clock an hour and a bit ahead: a written file's time is the backing one
# shifted; a time set by a client reads back as it was set.
mount_fs clock "clock_offset=3725"
printf 'x' >"$WORK/clock/stamped"
[ $(($(stat -c %Y "$WORK/clock/stamped") - $(stat -c %Y "$WORK/clock.back/stamped"))) -eq 3725 ] ||
    fail "the shifted clock: $(stat -c %Y "$WORK/clock/stamped") over $(stat -c %Y "$WORK/clock.back/stamped")"
touch -m -d @1000000000 "$WORK/clock/stamped"
[ "$(stat -c %Y "$WORK/clock/stamped")" = 1000000000 ] || fail "a time set reads back as $(stat -c %Y "$WORK/clock/stamped")"

# Every third transfer, and once.
mount_fs every "flip_on=read,flip_offset=100,flip_mask=0x01,flip_every=3"
mount_fs once "flip_on=read,flip_offset=100,flip_mask=0x01,flip_once"
cp "$WORK/data" "$WORK/every.back/temp1"
cp "$WORK/data" "$WORK/once.back/temp1"
pattern_every="" pattern_once=""
for pass in 1 2 3 4 5 6; do
    read_direct "$WORK/every/temp1" "$WORK/e$pass"
    read_direct "$WORK/once/temp1" "$WORK/o$pass"
    cmp -s "$WORK/data" "$WORK/e$pass" && pattern_every+=. || pattern_every+=x
    cmp -s "$WORK/data" "$WORK/o$pass" && pattern_once+=. || pattern_once+=x
done
[ "$pattern_every" = "..x..x" ] || fail "flip_every=3 gave $pattern_every"
[ "$pattern_once" = "x....." ] || fail "flip_once gave $pattern_once"

# The event log: creates, writes with their text, reads, renames and unlinks of the
# chosen names only, in order. The hold: a transfer of a held name waits, logged as
# held, until the hold file goes; other names pass.
mount_fs events "event_log=$WORK/events.log,event_prefix=ampel:tmp,hold=$WORK/hold,hold_prefix=tmp"
printf 'gelb\0' >"$WORK/events/ampel"
printf 'rot\0' | dd of="$WORK/events/ampel" conv=notrunc status=none
printf 'x' >"$WORK/events/status1"
cat "$WORK/events/ampel" >/dev/null
mv "$WORK/events/ampel" "$WORK/events/ampel2"
rm "$WORK/events/ampel2"
[ "$(cat "$WORK/events.log")" = "create ampel
write ampel 0 gelb
write ampel 0 rot
read ampel 0 5
read ampel 5 0
rename ampel ampel2
unlink ampel2" ] || fail "event log: $(cat "$WORK/events.log")"
touch "$WORK/hold"
# Before the held create: while a create waits, the kernel holds its folder, so no other
# name could be made there beside it.
printf 'free' >"$WORK/events/status2" || fail "a name without the hold's prefix was held"
(printf 'held' >"$WORK/events/tmp0001"; echo "done" >"$WORK/held.done") &
for _ in $(seq 100); do grep -qx 'held create tmp0001' "$WORK/events.log" && break; sleep 0.1; done
grep -qx 'held create tmp0001' "$WORK/events.log" || fail "no held create: $(cat "$WORK/events.log")"
sleep 0.5
[ -e "$WORK/held.done" ] && fail "a held create went ahead"
[ -e "$WORK/events.back/tmp0001" ] && fail "a held create reached the backing folder"
rm "$WORK/hold"
wait
[ "$(cat "$WORK/events.back/tmp0001")" = held ] || fail "the released create did not write its file"
tail -2 "$WORK/events.log" | tr '\n' ' ' | grep -qx 'create tmp0001 write tmp0001 0 held ' ||
    fail "after the release: $(cat "$WORK/events.log")"

# Clean unmounts: the mount goes away and the file system's process ends.
for m in "${MOUNTS[@]}"; do
    fusermount3 -u "$m" || fail "unmount of $m failed"
    grep -qs " $m " /proc/self/mounts && fail "$m still mounted"
done
MOUNTS=()
for _ in $(seq 50); do
    pgrep -f "^$FS $WORK/" >/dev/null || break
    sleep 0.1
done
pgrep -f "^$FS $WORK/" >/dev/null && fail "corrupting_fs still running after its unmount"
echo "PASS"
