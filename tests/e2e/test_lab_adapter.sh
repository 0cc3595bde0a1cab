#!/usr/bin/env bash
# The adapter under test on a lab station: its veth named over the speed bar, its link
# and counters on the line under it and in the adapter file on the server; a link cut
# and mended during the run (shorter than the share's keep-alive, so only a stall) shows
# as two carrier changes on the screen and in the file, and the run goes on unharmed.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"

lab_station_init adapter
RECORD="$SERVED/adapter/440001.adp"
lab_station_details() {
    echo "--- adapter file ---"
    cat "$RECORD"
}

shows() { screen_of | grep -qF -- "$1"; }
# Row 24, the board window's bottom line: the adapter's line.
adapter_line() { screen_of | sed -n 25p; }
line_shows() { adapter_line | grep -qF -- "$1"; }
record_has() { tr -d '\r' <"$RECORD" 2>/dev/null | grep -qxF -- "$1"; }
counter() {
    local digits
    digits=$(screen_of | sed -n 2p | grep -o 'Bytes: *[0-9.]*' | tr -dc 0-9)
    echo $((10#${digits:-0}))
}
counter_above() { [ "$(counter)" -gt "$1" ]; }
carrier_changes() { ip netns exec "$NS" cat /sys/class/net/eth0/carrier_changes || fail "no carrier changes in $NS"; }

# /t=-1: the performance test runs at once, so the board window and its title come up.
lab up -n 1 -- /e=adp /t=-1 >/dev/null || fail "the lab did not come up"
wait_until 60 "no speed bar" shows "├──────"
title=$(screen_of | sed -n 23p)
grep -qF "┌" <<<"$title" && grep -qF " veth " <<<"$title" || fail "the speed bar's title does not name the veth: $title"
shows "UNKNOWN NETWORK-ADAPTER" && fail "the unknown board's title is on the screen"
wait_until 30 "no adapter line under the speed bar" line_shows " Link 10000 Mb/s voll, 0 Fehler "
wait_until 30 "no adapter file" test -s "$RECORD"
for line in "station 440001" "interface eth0" "adapter veth" "driver veth" "bus virtual -" "ids -" \
    "mac 02:4b:4c:44:00:01"; do
    record_has "$line" || fail "the adapter file has no line \"$line\""
done
# The operational state follows the carrier only after up to a second: a station started
# at once may read it still down.
tr -d '\r' <"$RECORD" | grep -qE '^link-start state=[a-z]+ carrier=1 speed=10000 duplex=full mtu=1500$' ||
    fail "the adapter file's link at the start is not the veth's"
left=$(names_in "$SERVED/status" | grep -v '^440001\.adp$' | grep -v '^\.')
[ -z "$left" ] ||
    fail "the adapter file lies in the status folder: $(ls -A "$SERVED/status")"
before=$(carrier_changes)
echo "the station names its veth; carrier changes so far $before; $(adapter_line)"

# A second's cut of the link, from the server's side of the veth pair.
lab cut 1
sleep 1
lab mend 1
[ "$(carrier_changes)" -eq $((before + 2)) ] || fail "the kernel counted $(($(carrier_changes) - before)) carrier changes, not 2"
at=$(counter)
wait_until 60 "no progress after the cut" counter_above $((at + MB))
wait_until 30 "the line does not show the two carrier changes" line_shows "carrier +2"
line_shows "Link 10000 Mb/s voll, 0 Fehler" || fail "the link or the errors are wrong after the cut: $(adapter_line)"
wait_until 90 "the adapter file does not count the two carrier changes" \
    record_has "counter carrier_changes start=$before now=$((before + 2)) growth=2"
record_has "link-now state=up carrier=1 speed=10000 duplex=full mtu=1500" || fail "the file's link now is not up again"
shows " FEHLER " && fail "the cut ended the run"
echo "cut and mended: $(adapter_line)"

lab keys 1 Escape
ended() { [ -n "$(lab exit-code 1)" ]; }
wait_until 30 "the station did not end" ended
[ "$(lab exit-code 1)" = 255 ] || fail "exit code $(lab exit-code 1), not 255"
record_has "counter carrier_changes start=$before now=$((before + 2)) growth=2" || fail "the adapter file went at the end"
echo PASS
