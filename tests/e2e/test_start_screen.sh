#!/usr/bin/env bash
# A bad /v value on a real 80 x 25 terminal: the " FEHLER " screen over the background,
# "Parameter WAIT fehlerhaft" on the window's interior row 3, and after a key a blank
# screen and exit code 255; in colour, and in monochrome with NO_COLOR set.
source "$(dirname "$0")/lib.sh"
e2e_init

shade() { local n=$1; printf '▓%.0s' $(seq "$n"); }
line_of() { sed -n "$2p" <<<"$1"; }

check_error_screen() {
    local name=$1 shadow=$2 screen
    wait_for_text "$name" "Parameter WAIT fehlerhaft"
    screen=$(screen_text "$name")
    [ "$(line_of "$screen" 1)" = "$(shade 80)" ] || fail "$name: no background in row 0"
    line_of "$screen" 9 | grep -qF "$(shade 4)╔═══════════════════════════════ FEHLER ═══════════════════════════════╗$(shade 4)" ||
        fail "$name: the title line is not row 8"
    line_of "$screen" 10 | grep -qF "║                          Kritischer Fehler                           ║$shadow" ||
        fail "$name: \"Kritischer Fehler\" is not on row 9 from column 31"
    line_of "$screen" 11 | grep -qF "╟──────────────────────────────────────────────────────────────────────╢" ||
        fail "$name: no separator on row 10"
    [ "$(line_of "$screen" 13)" = "$(shade 4)║Parameter WAIT fehlerhaft                                             ║$shadow$(shade 2)" ] ||
        fail "$name: the message is not on interior row 3"
    line_of "$screen" 16 | grep -qF "║Eine beliebige Taste verläßt das Programm                             ║" ||
        fail "$name: the key line is not on row 15"
    line_of "$screen" 18 | grep -qF "$(shade 6)${shadow:0:1}" || fail "$name: no shadow under the window"
}

end_with_key() {
    local name=$1 rc
    send_keys "$name" F1
    rc=$(wait_for_exit "$name" 10)
    [ "$rc" = 255 ] || fail "$name: exit code $rc, expected 255"
    [ -z "$(screen_text "$name" | tr -d ' \n')" ] || fail "$name: the screen is not blank after the key"
}

keldo_start colour "$E2E_WORK" /v=1
check_error_screen colour "▓▓"
# Yellow on black in the window, dark grey for the shadow.
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t colour | sed -n 13p | grep -qF $'\e[93m' ||
    fail "colour: the window is not yellow"
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t colour | sed -n 13p | grep -qF $'\e[90m' ||
    fail "colour: the shadow is not dark grey"
end_with_key colour

tmux -L "$E2E_TMUX_SOCKET" set-environment -g NO_COLOR 1
keldo_start mono "$E2E_WORK" /w=ja
check_error_screen mono "░░"
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t mono | grep -qE $'\e\\[(3|4|9)[0-9]m' &&
    fail "mono: colours on a monochrome screen"
end_with_key mono
echo PASS
