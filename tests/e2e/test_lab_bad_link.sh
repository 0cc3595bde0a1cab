#!/usr/bin/env bash
# A bad link is not a bad adapter: one lab station with nftables rules on its own link.
# A tenth of its packets to the server dropped for 20 s: it goes on, no dialog, no
# failure. A 3-second blackout: it goes on by itself. A blackout longer than the share's
# keep-alive: the critical-error dialog names server and share; Enter while the link is
# still down brings the dialog back within seconds (the reconnect gives up, the station
# does not stand still); Enter once the link is back goes on, the status line still
# without a failure.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip nft sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns exec "klab-probe-$$" nft add table inet probe 2>/dev/null || { ip netns del "klab-probe-$$"; skip "nftables does not work here"; }
ip netns del "klab-probe-$$"

lab_station_init link
lab_station_details() { ip netns exec "$NS" nft list ruleset; }
bad_link_cleanup() {
    ip netns exec "$NS" nft delete table inet keldo_link 2>/dev/null
    lab_station_cleanup
}
trap bad_link_cleanup EXIT

shows() { screen_of | grep -qF -- "$1"; }
dialog_up() { shows 'Netzwerkfehler'; }
failed() { shows ' FEHLER '; }
counter() {
    local digits
    digits=$(screen_of | sed -n 2p | grep -o 'Bytes: *[0-9.]*' | tr -dc 0-9)
    echo $((10#${digits:-0}))
}
counter_above() { [ "$(counter)" -gt "$1" ]; }
running() { [ -z "$(lab exit-code 1)" ]; }
status_running() {
    local want have
    want=$(printf 'Kein Fehler, Test l\x84uft\r\n' | od -An -tx1 | tr -d ' \n')
    have=$(od -An -tx1 "$SERVED"/status/*.lnk 2>/dev/null | tr -d ' \n')
    [ -n "$have" ] && [ "${have%"$want"}" != "$have" ]
}
# Neither a dialog nor a failure on the screen, still running, and the counter past $1.
goes_on() {
    local from=$1 what=$2 i
    for ((i = 0; i < 600; i++)); do
        dialog_up && fail "the dialog came up: $what"
        failed && fail "a failure: $what"
        running || fail "the station ended: $what"
        counter_above "$from" && return 0
        sleep 0.1
    done
    fail "no progress: $what (waited 60 s)"
}
# Rules on the station's side of its link: a share of the packets to the server lost, or
# a pulled cable (nothing either way).
link_rules() {
    ip netns exec "$NS" nft delete table inet keldo_link 2>/dev/null
    ip netns exec "$NS" nft -f - <<RULES || fail "the link rules were not taken"
table inet keldo_link {
    chain in { type filter hook input priority 0; policy accept; $1 }
    chain out { type filter hook output priority 0; policy accept; $2 }
}
RULES
}
link_loss() { link_rules "" "oifname \"eth0\" ip daddr $SERVER_IP numgen random mod 100 < $1 counter drop;"; }
link_blackout() { link_rules 'iifname "eth0" counter drop;' 'oifname "eth0" counter drop;'; }
# Packets the rules dropped so far: a fault that dropped nothing tested nothing.
link_dropped() {
    ip netns exec "$NS" nft list table inet keldo_link 2>/dev/null | grep -o 'packets [0-9]*' |
        awk '{ n += $2 } END { print n + 0 }'
}
link_clear() { ip netns exec "$NS" nft delete table inet keldo_link || fail "the link rules stay"; }

lab up -n 1 -- /e=lnk >/dev/null || fail "the lab did not come up"
SERVER_IP=$(lab address 1 | cut -d' ' -f2)
wait_until 30 "the station runs no endurance test" shows "Read/Write/Verify"
wait_until 30 "the station wrote no status line" status_running
at=$(counter)
goes_on $((at + MB)) "before any fault"

# A tenth of the packets to the server lost for 20 s: slower, never failing.
at=$(counter)
link_loss 10
until_loss_ends=$((SECONDS + 20))
while [ $SECONDS -lt $until_loss_ends ]; do
    dialog_up && fail "the dialog came up with a tenth of the packets lost"
    failed && fail "a failure with a tenth of the packets lost"
    sleep 0.1
done
counter_above "$at" || fail "no progress in 20 s with a tenth of the packets lost: $at -> $(counter)"
dropped=$(link_dropped)
[ "$dropped" -gt 0 ] || fail "the loss rule dropped nothing"
echo "a tenth lost for 20 s: $dropped packets dropped, $(($(counter) - at)) bytes tested"
link_clear
goes_on $(($(counter) + MB)) "after the losses ended"

# A 3-second blackout, shorter than the keep-alive: only a stall.
link_blackout
sleep 3
dropped=$(link_dropped)
link_clear
[ "$dropped" -gt 0 ] || fail "the 3-second blackout dropped nothing"
at=$(counter)
goes_on $((at + MB)) "after a 3-second blackout"
echo "3-second blackout: $dropped packets dropped, then $(($(counter) - at)) bytes tested"

# A blackout past the keep-alive (2 s, twice): the dialog, naming server and share.
link_blackout
wait_until 60 "no critical-error dialog with the link down" dialog_up
screen=$(screen_of)
grep -qF "Server:   $SERVER_IP" <<<"$screen" || fail "the dialog does not name the server"
grep -qF "Freigabe: $SERVED" <<<"$screen" || fail "the dialog does not name the share"
dialog_gone() { ! dialog_up; }
lab keys 1 Enter
wait_until 3 "Enter with the link down did not retry" dialog_gone
wait_until 30 "a retry with the link still down stood still without a dialog" dialog_up
dropped=$(link_dropped)
link_clear
at=$(counter)
lab keys 1 Enter
sleep 0.5
# sshfs reconnects at its next request; an operation caught in that may fail once more.
answers=1
for ((i = 0; i < 600; i++)); do
    failed && fail "a failure after the link came back"
    if dialog_up; then
        [ $answers -lt 8 ] || fail "the dialog keeps coming back with the link mended"
        lab keys 1 Enter
        answers=$((answers + 1))
        sleep 0.5
    elif counter_above $((at + MB)); then
        break
    fi
    sleep 0.1
done
counter_above $((at + MB)) || fail "the station did not go on after Enter with the link back"
running || fail "the station ended after the long blackout"
wait_until 60 "the status line after the long blackout is not the running one" status_running
at=$(counter)
goes_on $((at + MB)) "after the long blackout"
echo "blackout past the keep-alive: $dropped packets dropped, dialog answered $answers times, then $(($(counter) - at)) bytes tested"
echo PASS
