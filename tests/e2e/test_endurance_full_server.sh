#!/usr/bin/env bash
# A full file system on the server: the endurance file and status/ lie on one small
# tmpfs (bound over their names in the served directory), filled up so that only one
# block is free when the station starts. That block goes to the station's spare status
# file at start-up, the first write of a cycle then finds the disk full, and the failure
# is still recorded: the station ends with the message of code 2 and "Schreiben nicht
# möglich" in its status line, and leaves nothing hidden in status/. sshfs reports the
# full disk as EIO, but the server answers and has no free block: no critical-error
# dialog sends the technician to look at the network. (The share mounts
# with sshfs_sync: without it sshfs acknowledges a write before the server has answered,
# and the same fault shows as the short read of the pass.)
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start
small="$E2E_WORK/small"
mkdir -p "$small"
mount -t tmpfs -o size=64k keldo-full "$small" || skip "cannot mount a tmpfs"
at_exit umount -l "$small"
: >"$small/temp1"
mkdir "$small/status"
head -c 4096 /dev/zero >"$small/room"
dd if=/dev/zero of="$small/filler" bs=4096 status=none 2>/dev/null
rm "$small/room"
[ "$(df --output=avail "$small" | tail -1 | tr -d ' ')" = 4 ] || fail "the small file system is not full but for one block"
: >"$SHARE_SERVER/temp1"
mount --bind "$small/temp1" "$SHARE_SERVER/temp1" || fail "cannot bind the full file over temp1"
at_exit umount -l "$SHARE_SERVER/temp1"
mkdir -p "$SHARE_SERVER/status"
mount --bind "$small/status" "$SHARE_SERVER/status" || fail "cannot bind the full folder over status/"
at_exit umount -l "$SHARE_SERVER/status"

keldo_start full "$SHARE_MNT"
run_to_end full 60
[ "$E2E_RC" = 255 ] || fail "exit code $E2E_RC"
grep -qF 'Das Temp-File kann nicht beschrieben werden (SCHREIB-RECHTE ?)' "$E2E_WORK/full.error" ||
    fail "error screen: $(cat "$E2E_WORK/full.error")"
status_line_has 'Schreiben nicht m\x94glich' || fail "status line: $(status_line | od -c | tail -3)"
left=$(names_in "$small/status" | grep -v '^[0-9a-f]\{6\}$' | tr '\n' ' ')
[ -z "$left" ] || fail "left in status/: $left"
[ "$E2E_DIALOGS" = 0 ] || fail "$E2E_DIALOGS critical-error dialogs came up for the full disk"
echo "PASS"
