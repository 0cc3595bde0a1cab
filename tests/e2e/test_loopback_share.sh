#!/usr/bin/env bash
# The loopback share is a real network file server: what a station writes crosses the
# socket to the server's directory, direct I/O is accepted, and stopping it leaves no
# mount and no server process behind. keldo's bad-parameter end has exit code 255.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

echo station >"$SHARE_MNT/probe" || fail "cannot write on the share"
[ "$(cat "$SHARE_SERVER/probe")" = station ] || fail "the server did not receive the file"
dd if=/dev/zero of="$SHARE_MNT/direct" bs=4096 count=4 oflag=direct status=none || fail "direct I/O refused"
before=$(share_server_io rchar)
dd if="$SHARE_MNT/direct" of=/dev/null bs=4096 count=4 iflag=direct status=none || fail "direct read refused"
after=$(share_server_io rchar)
[ $((after - before)) -ge 16384 ] || fail "the server read $((after - before)) bytes for a 16384-byte direct read"

keldo_start bad "$SHARE_MNT" /v=1
wait_for_text bad "Parameter WAIT fehlerhaft" 30
send_keys bad Enter
rc=$(wait_for_exit bad 30)
[ "$rc" = 255 ] || fail "exit code $rc, expected 255"

pids=$("$KELDO_SOURCE_DIR/scripts/loopback-share" server-pids "$SHARE_STATE"; cat "$SHARE_STATE/sshd.pid")
"$KELDO_SOURCE_DIR/scripts/loopback-share" stop "$SHARE_STATE"
grep -qs " $SHARE_MNT " /proc/self/mounts && fail "still mounted after stop"
# An ended process may wait a while as a zombie for an init that reaps slowly.
for pid in $pids; do any_running "$pid" && fail "server process $pid still running after stop"; done
echo PASS
