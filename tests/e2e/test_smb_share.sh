#!/usr/bin/env bash
# The main paths on a second real protocol: a private SMB share (smbd on 127.0.0.1, the
# smbnetfs client). The start recognises the network drive and takes the node address
# of the default route's interface (the mount names no host); a complete endurance cycle
# reaches smbd's own file counters both ways; the status line ends in CR LF; a second
# station's red light, written through a second SMB client, holds this one and green
# releases it; F2 measures a speed that the panel and the status line show, and smbd
# served its 1000 reads. smbd's counters (rchar/wchar of /proc/PID/io) grow by what it
# reads from and writes into files only, not by what crosses its socket; a read-back
# that a client cache serves leaves its read counter where it was, and the check of the
# cycle is shown to catch that on this very mount first.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
smb_share_start

cycle_bytes=$((64 * 18432))
light() { od -An -c "$SHARE_SERVER/ampel" | tr -s ' '; }
lamp_shown() { screen_text smb | grep -qF '▄▄█████▄▄'; }
# The speed on the panel: " ENDUNG  NNN Kb/s" on row 3.
panel_speed() { screen_text smb | sed -n '4p' | sed -n 's/.* smb  \([0-9]*\) Kb\/s.*/\1/p'; }

wait_for_counter() {
    local at_least=$1 i
    for ((i = 0; i < 300; i++)); do
        counter=$(screen_counter smb)
        [ "${counter:-0}" -ge "$at_least" ] && return 0
        sleep 0.1
    done
    fail "the byte counter reached only ${counter:-nothing}, not $at_least, in 30 s"
}

wait_for_status() {
    local text=$1 i
    for ((i = 0; i < 300; i++)); do
        status_line_has "$text" && return 0
        sleep 0.1
    done
    fail "the status line never ended in \"$text\": $(status_line | od -c | tail -3)"
}

mount_type=$(awk -v m="$SHARE_STATE/mnt" '$5 == m { for (i = 6; i < NF; i++) if ($i == "-") { print $(i + 1); exit } }' /proc/self/mountinfo)
[ "$mount_type" = fuse.smbnetfs ] || fail "the share is mounted as \"$mount_type\""

# The cycle's pass without direct I/O: written and read back on one handle, 64 times.
# The client's page cache answers the read-backs, and smbd's read counter hardly moves.
before_r=$(share_server_io rchar)
before_w=$(share_server_io wchar)
perl -e 'open(my $f, "+>", $ARGV[0]) or die "$!";
    for (1 .. 64) { my $b = join("", map { chr(int(rand(256))) } 1 .. 4096);
        sysseek($f, 0, 0); syswrite($f, $b) == 4096 or die "write";
        my $r; sysseek($f, 0, 0); sysread($f, $r, 4096) == 4096 && $r eq $b or die "read"; }' "$SHARE_MNT/probe" ||
    fail "the probe could not write and read back"
plain_r=$(($(share_server_io rchar) - before_r))
plain_w=$(($(share_server_io wchar) - before_w))
rm -f "$SHARE_MNT/probe"
echo "cached read-back probe: smbd read $plain_r, wrote $plain_w bytes for 64 x 4096 each way"
[ "$plain_w" -ge $((64 * 4096)) ] || fail "smbd's write counter did not see the probe's writes ($plain_w bytes)"
[ "$plain_r" -lt $((64 * 4096 / 2)) ] || fail "a cached read-back reached smbd ($plain_r bytes): the check below would prove nothing"

# Start-up: the network drive is accepted and the screen comes up.
before_r=$(share_server_io rchar)
before_w=$(share_server_io wchar)
keldo_start smb "$SHARE_MNT" /e=smb /w=y
wait_for_text smb "Read/Write/Verify Overlayed  64 * 4096" 30
route_dev=$(awk '$2 == "00000000" && $8 == "00000000" { print $1; exit }' /proc/net/route)
if [ -n "$route_dev" ] && [ -r "/sys/class/net/$route_dev/address" ]; then
    node=$(tr -d ':\n' <"/sys/class/net/$route_dev/address" | tail -c 6)
    screen_text smb | grep -qF "Nummer $node " || fail "the node address is not $route_dev's ($node)"
else
    node='[0-9a-f]{6}'
    screen_text smb | grep -qE "Nummer $node " || fail "no node address on the panel"
fi
[ "$(light)" = " g r u e n \\0" ] || fail "the light after the start: $(light)"

# One complete cycle, then the counters: every written byte went into the file on the
# server, and every byte read back came out of it (read-backs that the client cache
# served, as in the probe, would have raised the read counter by a few per cent of it).
wait_for_counter "$cycle_bytes"
wait_for_status 'Kein Fehler, Test l\x84uft'
counter=$(screen_counter smb)
read_bytes=$(($(share_server_io rchar) - before_r))
written_bytes=$(($(share_server_io wchar) - before_w))
echo "counter $counter; smbd read $read_bytes, wrote $written_bytes bytes"
[ "$written_bytes" -ge "$counter" ] || fail "smbd wrote $written_bytes bytes for a counter of $counter"
[ "$read_bytes" -ge "$counter" ] || fail "smbd read $read_bytes bytes for a counter of $counter: read-backs served by the client"

# The light: a second station, through a client of its own, writes red over green as a
# measuring station does; this one holds with its lamp, and green releases it.
second="$E2E_WORK/second"
mkdir -p "$second"
HOME="$SHARE_STATE/home" smbnetfs "$second" || fail "the second SMB client did not mount"
E2E_EXTRA_MOUNTS+=("$second")
for ((i = 0; i < 50; i++)); do [ -e "$second/127.0.0.1/keldo/ampel" ] && break; sleep 0.1; done
[ -e "$second/127.0.0.1/keldo/ampel" ] || fail "the second client does not show the light"
printf 'rot\0' | dd of="$second/127.0.0.1/keldo/ampel" conv=notrunc status=none || fail "the second client cannot write the light"
[ "$(light)" = " r o t \\0 n \\0" ] || fail "the server holds $(light) after the second client's red"
wait_for_text smb '▄▄█████▄▄' 30
held=$(screen_counter smb)
sleep 1  # a running station writes megabytes in that time
[ "$(screen_counter smb)" = "$held" ] || fail "blocks were written under the red light"
printf 'gruen\0' | dd of="$second/127.0.0.1/keldo/ampel" conv=notrunc status=none
for ((i = 0; i < 200; i++)); do lamp_shown || break; sleep 0.1; done
lamp_shown && fail "green did not release the station"
wait_for_counter $((held + 4096))
echo "held at $held by the second client's red light, released by its green"

# F2: the light goes red for the timed reads and green after them, and then the
# station stays two seconds on its green lamp; smbd's read counter is taken then.
watch_light() {
    local seen_red="" value end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
        value=""
        IFS= read -r -d '' value <"$SHARE_SERVER/ampel"
        if [ "$value" = rot ]; then seen_red=1
        elif [ -n "$seen_red" ] && [ "$value" = gruen ]; then share_server_io rchar >"$E2E_WORK/after_f2"; return 0; fi
    done
}
before_r=$(share_server_io rchar)
watch_light &
watcher=$!
at_exit kill "$watcher"
send_keys smb F2
wait "$watcher"
[ -s "$E2E_WORK/after_f2" ] || fail "the light did not go red and back to green within 30 s of F2"
perf_reads=$(($(cat "$E2E_WORK/after_f2") - before_r))
echo "F2: smbd read $perf_reads bytes"
[ "$perf_reads" -ge 4096000 ] || fail "smbd read only $perf_reads bytes during the performance test"
for ((i = 0; i < 200; i++)); do
    speed=$(panel_speed)
    [ -n "$speed" ] && [ "$((10#$speed))" -gt 0 ] && break
    sleep 0.1
done
[ -n "$speed" ] && [ "$((10#$speed))" -gt 0 ] || fail "no speed on the panel after F2"
wait_for_status "$speed Kb/s Kein Fehler, Test l\\x84uft"
echo "F2: $((10#$speed)) KB/s on the panel and in the status line"

# Esc: the line of the orderly end, one line with CR LF, nothing left behind.
send_keys smb Escape
rc=$(wait_for_exit smb 30)
[ "$rc" = 255 ] || fail "exit code $rc after Esc"
file=$(ls "$SHARE_SERVER"/status/*.smb)
line=$(LC_ALL=C tr -d '\r\n' <"$file")
status_fields "$file"
[[ $STATUS_STATION =~ ^$node$ ]] && [ "$STATUS_SPEED" = "$((10#$speed))" ] && [ "$STATUS_OUTCOME" = 5 ] ||
    fail "status line after Esc: $line"
[ "$(LC_ALL=C wc -c <"$file")" -eq $((${#line} + 2)) ] || fail "the status file holds more than one line"
[ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "the line does not end in CR LF"
names_in "$SHARE_SERVER" | grep -q '^temp[0-9]' && fail "the endurance file is still there"
[ -z "$(claims_left)" ] || fail "claims left: $(claims_left)"
echo PASS
