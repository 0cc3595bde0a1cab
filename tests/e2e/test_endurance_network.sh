#!/usr/bin/env bash
# The endurance cycle's traffic crosses the network both ways: on a share whose client
# keeps a page cache (kernel_cache, no direct_io), so that only the program's own direct
# I/O keeps the read-back off the cache, keldo runs several complete cycles, and the sftp
# server process's own I/O counters must have grown by twice the bytes the header counter
# shows: it reads each written byte once from the client and once out of the file for
# the read-back, and writes it once into the file and once back to the client. A
# read-back served from the station's cache would leave it one counter's worth short.
# On the way: the status line says "Kein Fehler, Test läuft" after complete cycles and
# "Kein Fehler, Testende" after Esc, and the endurance file is gone at the end.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start
station="$E2E_WORK/cached"
share_mount_with "$station" kernel_cache

# The check itself can fail: on this mount a plain read-back stays in the station.
before_r=$(sftp_server_io rchar)
for _ in $(seq 64); do
    dd if=/dev/urandom of="$station/probe" bs=4096 count=1 status=none
    dd if="$station/probe" of=/dev/null bs=4096 count=1 status=none
done
plain=$(($(sftp_server_io rchar) - before_r))
[ "$plain" -lt $((2 * 64 * 4096)) ] || fail "a cached read-back reached the server ($plain bytes read): the mount does not cache"
rm -f "$station/probe"

before_r=$(sftp_server_io rchar)
before_w=$(sftp_server_io wchar)
keldo_start net "$station" /w=n
wait_for_text net "Read/Write/Verify Overlayed  64 * 4096" 30

# Three complete cycles at least; the status line was written by the first.
for _ in $(seq 600); do
    counter=$(screen_counter net)
    [ "${counter:-0}" -ge $((3 * 1179648)) ] && break
    sleep 0.1
done
[ "${counter:-0}" -ge $((3 * 1179648)) ] || fail "the counter reached only ${counter:-nothing} in 60 s"
status_line_has 'Kein Fehler, Test l\x84uft' || fail "status line after complete cycles: $(status_line | od -c | tail -3)"

counter=$(screen_counter net)
send_keys net Escape
rc=$(wait_for_exit net 30)
[ "$rc" = 255 ] || fail "exit code $rc after Esc"
read_bytes=$(($(sftp_server_io rchar) - before_r))
written_bytes=$(($(sftp_server_io wchar) - before_w))
echo "counter $counter; server read $read_bytes, wrote $written_bytes bytes"
[ "$read_bytes" -ge $((2 * counter)) ] || fail "the server read $read_bytes bytes for a counter of $counter"
[ "$written_bytes" -ge $((2 * counter)) ] || fail "the server wrote $written_bytes bytes for a counter of $counter"

status_line_has 'Kein Fehler, Testende' || fail "status line after Esc: $(status_line | od -c | tail -3)"
names_in "$SHARE_SERVER" | grep -q '^temp[0-9]' && fail "the endurance file is still there: $(names_in "$SHARE_SERVER" | tr '\n' ' ')"
echo PASS
