#!/usr/bin/env bash
# The help menu from the command line on a real terminal: /h paints the background and
# shows the menu over it; Down, Enter opens "Parameter"; End shows its last line; Esc
# leaves the viewer and with it the program: a blank screen and exit code 255. /x and
# Esc in the menu end the same way without a topic.
source "$(dirname "$0")/lib.sh"
e2e_init

background_row=$(printf '▓%.0s' $(seq 80))

keldo_start help "$E2E_WORK" /h
wait_for_text help "Index der Hilfsbildschirme"
screen=$(screen_text help)
[ "$(sed -n 1p <<<"$screen")" = "$background_row" ] || fail "no background above the menu"
[ "$(sed -n 25p <<<"$screen")" = "$background_row" ] || fail "no background below the menu"
for entry in "▄ KELDO V2.2" "▄ Parameter" "▄ Tastenbelegung" "▄ Programm verlassen"; do
    grep -qF -- "$entry" <<<"$screen" || fail "menu entry \"$entry\" missing"
done

send_keys help Down
send_keys help Enter
wait_for_text help "Dem Programm KELDO können folgende Parameter über-"
screen_text help | grep -qF "═ Parameter ═" || fail "the viewer has no title \"Parameter\""
send_keys help End
wait_for_text help "KELDO /e=rep /s=y"
screen_text help | grep -qF "Dem Programm KELDO" && fail "End left the first lines in view"

send_keys help Escape
rc=$(wait_for_exit help 10)
[ "$rc" = 255 ] || fail "exit code $rc after the help, expected 255"
[ -z "$(screen_text help | tr -d ' \n')" ] || fail "the screen is not blank after the help"

for args in /x /?; do
    keldo_start cancel "$E2E_WORK" "$args"
    wait_for_text cancel "Index der Hilfsbildschirme"
    send_keys cancel Escape
    rc=$(wait_for_exit cancel 10)
    [ "$rc" = 255 ] || fail "exit code $rc after Esc in the menu of $args, expected 255"
    [ -z "$(screen_text cancel | tr -d ' \n')" ] || fail "the screen is not blank after Esc in the menu of $args"
    tmux -L "$E2E_TMUX_SOCKET" kill-session -t cancel
    rm -f "$E2E_WORK/cancel.rc"
done
echo PASS
