#!/usr/bin/env bash
# A full file system on the server: the endurance file lies on a small tmpfs that is
# filled up (bound over the file's name in the served directory, so that the status
# directory keeps room to record the failure), and the first write of a cycle fails.
# The station ends with the message of code 2 and "Schreiben nicht möglich" in its status
# line. (The share mounts with sshfs_sync: without it sshfs acknowledges a write before
# the server has answered, and the same fault shows as the short read of the pass.)
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start
small="$E2E_WORK/small"
mkdir -p "$small"
mount -t tmpfs -o size=64k keldo-full "$small" || skip "cannot mount a tmpfs"
at_exit umount -l "$small"
: >"$small/temp1"
dd if=/dev/zero of="$small/filler" bs=4096 status=none 2>/dev/null
[ "$(df --output=avail "$small" | tail -1 | tr -d ' ')" = 0 ] || fail "the small file system did not fill up"
: >"$SHARE_SERVER/temp1"
mount --bind "$small/temp1" "$SHARE_SERVER/temp1" || fail "cannot bind the full file over temp1"
at_exit umount -l "$SHARE_SERVER/temp1"

keldo_start full "$SHARE_MNT"
run_to_end full 60
[ "$E2E_RC" = 255 ] || fail "exit code $E2E_RC"
grep -qF 'Das Temp-File kann nicht beschrieben werden (SCHREIB-RECHTE ?)' "$E2E_WORK/full.error" ||
    fail "error screen: $(cat "$E2E_WORK/full.error")"
status_line_has 'Schreiben nicht m\x94glich' || fail "status line: $(status_line | od -c | tail -3)"
echo "PASS ($E2E_DIALOGS critical-error dialogs answered with Esc)"
