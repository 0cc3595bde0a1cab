#!/usr/bin/env bash
# F3 in a running endurance test draws the KBST graph over the whole screen, in the
# first minute with the empty history's scale, and takes it away again after about five
# seconds; a key pressed meanwhile ends it at once and is not handed on.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

graph_shown() { screen_text st | grep -qF 'M O R V A  -  V2.1'; }
wait_for_graph_gone() {
    local tenths=$1 i
    for ((i = 0; i < tenths; i++)); do graph_shown || return 0; sleep 0.1; done
    fail "the graph stayed on the screen $2"
}

keldo_start st "$SHARE_MNT" /w=n
wait_for_text st 'Read/Write/Verify Overlayed' 30
send_keys st F3
wait_for_text st 'M O R V A  -  V2.1' 10
screen=$(screen_text st)
for text in 'KB/s      Maximal-Wert: 0' '50  ┤     Minimal-Wert: 0' '    │     φ-Wert: 0' '    │◄' \
    '0   └─────────┬' '    70        60        50        40        30        20        10       0 min'; do
    printf '%s\n' "$screen" | grep -qF -- "$text" || fail "the graph lacks \"$text\""
done
wait_for_graph_gone 150 "for much more than five seconds"
wait_for_text st 'Dauer-Test' 5

send_keys st F3
wait_for_text st 'M O R V A  -  V2.1' 10
send_keys st F3  # swallowed: handed on, it would draw the graph again
# Well within the five seconds: a key handed on would bring the graph back for five more.
wait_for_graph_gone 30 "after a key"
sleep 1
graph_shown && fail "the key was handed on: the graph came back"
send_keys st Escape
rc=$(wait_for_exit st 20)
[ "$rc" = 255 ] || fail "exit code $rc, expected 255"
echo PASS
