#!/usr/bin/env bash
# The adapter as its driver sees it, compared with what ethtool itself shows: on this
# machine's own adapter (the one a station on a loopback share names by its MAC, though
# the share's traffic runs over the loopback) and on a lab station's veth. The record's
# driver facts are `ethtool -i`'s, its counters are `ethtool -S`'s by name and order,
# each value within what ethtool showed before the start and after the record was
# written, one that never moves (veth's peer_ifindex) exactly; /s=y on drivers without
# a self-test says "selftest none".
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ethtool ip sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done

# CMD in network namespace $1, or in this one when $1 is empty.
in_namespace() { if [ -n "$1" ]; then ip netns exec "$1" "${@:2}"; else "${@:2}"; fi; }
# ethtool's facts and counters of interface $2 in namespace $1, into $3.info and $3.stats.
ethtool_look() {
    in_namespace "$1" ethtool -i "$2" >"$3.info" || fail "ethtool -i $2 failed"
    in_namespace "$1" ethtool -S "$2" | awk -F': ' 'NR > 1 { sub(/^ +/, "", $1); print $1, $2 }' >"$3.stats" ||
        fail "ethtool -S $2 failed"
}
info_of() { awk -F': ' -v key="$2" '$1 == key { print $2 }' "$1.info"; }
record_line() { tr -d '\r' <"$1" | grep -m1 "^$2 " | cut -d' ' -f2-; }

# The record $1 against the looks $2 (before the start) and $3 (after the record).
compare_with_ethtool() {
    local record=$1 before=$2 after=$3 key value want
    for key in driver:driver-name version:driver-version firmware-version:firmware-version bus-info:bus-info; do
        want=$(info_of "$after" "${key%%:*}")
        value=$(record_line "$record" "${key#*:}")
        [ "$value" = "${want:--}" ] || fail "the record's ${key#*:} is \"$value\", ethtool says \"$want\""
    done
    cut -d' ' -f1 "$after.stats" >"$after.names"
    tr -d '\r' <"$record" | awk '$1 == "driver-counter" { print $2 }' >"$record.names"
    cmp -s "$after.names" "$record.names" || fail "the record's counters are not ethtool's: $(diff "$after.names" "$record.names")"
    [ "$(record_line "$record" driver-counters)" = "$(wc -l <"$after.names") of $(wc -l <"$after.names")" ] ||
        fail "the record's count of counters: $(record_line "$record" driver-counters)"
    tr -d '\r' <"$record" | awk '$1 == "driver-counter" { sub("start=", "", $3); sub("now=", "", $4); print $2, $3, $4 }' |
        while read -r name start now; do
            local low high
            low=$(awk -v n="$name" '$1 == n { print $2 }' "$before.stats")
            high=$(awk -v n="$name" '$1 == n { print $2 }' "$after.stats")
            [ "$low" -le "$start" ] && [ "$start" -le "$now" ] && [ "$now" -le "$high" ] ||
                { echo "$name: ethtool $low before, record $start..$now, ethtool $high after"; exit 1; }
        done || fail "a counter of the record lies outside what ethtool showed"
}

# This machine's own adapter, as a station on a loopback share in this namespace sees it.
share_start
own=$(ip -o route get 192.0.2.1 2>/dev/null | grep -o 'dev [^ ]*' | cut -d' ' -f2)
[ -n "$own" ] || own=$(ip -o link show up | awk -F': ' '$2 != "lo" { print $2; exit }')
[ -n "$own" ] || skip "this machine has no adapter besides the loopback"
ethtool -S "$own" >/dev/null 2>&1 || skip "the driver of $own offers no statistics"
ethtool_look "" "$own" "$E2E_WORK/own-before"
keldo_start own "$SHARE_MNT" /e=drv /s=y
has_record() { compgen -G "$SHARE_SERVER/adapter/*.drv" >/dev/null; }
wait_until 60 "no adapter file on the share" has_record
own_record=$E2E_WORK/own.record
cp "$SHARE_SERVER"/adapter/*.drv "$own_record"
ethtool_look "" "$own" "$E2E_WORK/own-after"
[ "$(record_line "$own_record" interface)" = "$own" ] ||
    skip "the station watches $(record_line "$own_record" interface), not $own: no MAC of its own here"
tr -d '\r' <"$own_record" | grep -qx "keldo-adapter 2" || fail "the record is not of the second version"
compare_with_ethtool "$own_record" "$E2E_WORK/own-before" "$E2E_WORK/own-after"
ethtool -t "$own" >/dev/null 2>&1 || { [ "$(record_line "$own_record" selftest)" = none ] ||
    fail "the driver of $own offers no test, the record says \"selftest $(record_line "$own_record" selftest)\""; }
echo "$own ($(record_line "$own_record" driver-name)): $(record_line "$own_record" driver-counters) counters as ethtool shows them"
send_keys own Escape
rc=$(wait_for_exit own 30)
[ "$rc" = 255 ] || fail "exit code $rc, not 255"

# A lab station's veth, in its own namespace; its peer's index never moves.
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"
lab_station_init driver
RECORD="$SERVED/adapter/440001.drv"
lab_station_details() {
    echo "--- adapter file ---"
    cat "$RECORD"
}
lab up -n 1 -- /e=drv /s=y >/dev/null || fail "the lab did not come up"
wait_until 60 "no adapter file" test -s "$RECORD"
cp "$RECORD" "$E2E_WORK/veth.record"
ethtool_look "$NS" eth0 "$E2E_WORK/veth-after"
# The station starts with the lab, before any look of the test's: from 0.
awk '{ print $1, 0 }' "$E2E_WORK/veth-after.stats" >"$E2E_WORK/veth-zero.stats"
compare_with_ethtool "$E2E_WORK/veth.record" "$E2E_WORK/veth-zero" "$E2E_WORK/veth-after"
peer=$(awk '$1 == "peer_ifindex" { print $2 }' "$E2E_WORK/veth-after.stats")
tr -d '\r' <"$RECORD" | grep -qx "driver-counter peer_ifindex start=$peer now=$peer growth=0" ||
    fail "the record's peer_ifindex is not ethtool's $peer"
for line in "driver-name veth" "selftest none" "autoneg off" "partner-modes none" "aer fatal start=- now=- growth=0"; do
    tr -d '\r' <"$RECORD" | grep -qxF -- "$line" || fail "the record has no line \"$line\""
done
echo "veth: $(record_line "$RECORD" driver-counters) counters, peer_ifindex $peer as ethtool shows them"
echo PASS
