#!/usr/bin/env bash
# The start screen on a real 80 x 25 terminal over a loopback share: the header, the
# endurance window and the background where no window lies, in colour and in
# monochrome with NO_COLOR set; Esc leaves a blank screen and exit code 255. A bad /v
# or /w value shows the " FEHLER " screen over the background with "Parameter WAIT
# fehlerhaft" on the window's interior row 3; a key ends it the same way. A terminal
# that shrinks below 80 x 25 is told so, and no terminal at all ends with 255 too.
source "$(dirname "$0")/lib.sh"
e2e_init

repeat() { local text=$1 n=$2; printf "$text%.0s" $(seq "$n"); }
shade() { repeat ▓ "$1"; }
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

check_start_screen() {
    local name=$1 screen row
    wait_for_text "$name" "Read/Write/Verify Overlayed  64 * 4096"
    screen=$(screen_text "$name")
    [ "$(line_of "$screen" 1)" = "╔$(repeat ═ 29) K E L D O  -  V2.2 $(repeat ═ 29)╗" ] ||
        fail "$name: the header title is not on columns 30-49 of row 0"
    line_of "$screen" 5 | grep -qE '^╚═+╝$' || fail "$name: the header does not end on row 4"
    [ "$(line_of "$screen" 6)" = "$(shade 80)" ] || fail "$name: no background on row 5"
    [ "$(line_of "$screen" 7)" = "▓▓┌─ Dauer-Test $(repeat ─ 61)┐▓▓" ] ||
        fail "$name: the endurance window's title is not on row 6 from column 4"
    for row in 8 14 20; do
        line_of "$screen" $row | grep -qE '^▓▓│.{74}│▓▓$' || fail "$name: no background beside the endurance window on row $((row - 1))"
    done
    line_of "$screen" 21 | grep -qE '^▓▓└─+┘▓▓$' || fail "$name: the endurance window does not end on row 20"
    for row in 22 23 24; do
        [ "$(line_of "$screen" $row)" = "$(shade 80)" ] || fail "$name: no background on row $((row - 1))"
    done
    # Row 24 carries the adapter's line over the background, from column 2.
    line_of "$screen" 25 | grep -qE '^▓▓ Link .*, [0-9]+ Fehler .*▓$' ||
        fail "$name: no adapter line on the background of row 24"
    [ "$(line_of "$screen" 25 | wc -m)" -eq 81 ] || fail "$name: row 24 is not 80 cells"
}

share_start
keldo_start start "$SHARE_MNT" /e=rep
check_start_screen start
# The header bright white on blue, the endurance window light magenta, the background cyan.
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t start | sed -n 1p | grep -qF $'\e[97m\e[44m' ||
    fail "start: the header is not bright white on blue"
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t start | sed -n 7p | grep -qF $'\e[95m' ||
    fail "start: the endurance window is not light magenta"
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t start | sed -n 6p | grep -qF $'\e[36m' ||
    fail "start: the background is not cyan"
ends_blank start Escape

keldo_start colour "$E2E_WORK" /v=1
check_error_screen colour "▓▓"
# Yellow on black in the window, dark grey for the shadow.
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t colour | sed -n 13p | grep -qF $'\e[93m' ||
    fail "colour: the window is not yellow"
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t colour | sed -n 13p | grep -qF $'\e[90m' ||
    fail "colour: the shadow is not dark grey"
ends_blank colour F1

# A terminal made smaller than 80 x 25 is told so in one line, and gets the screen back
# when it grows again.
keldo_start small "$E2E_WORK" /v=n /w=1
wait_for_text small "Parameter WAIT fehlerhaft"
tmux -L "$E2E_TMUX_SOCKET" resize-window -t small -x 70 -y 20
wait_for_text small "KELDO needs a terminal of 80 x 25 characters; this one has 70 x 20."
screen_text small | grep -qF "FEHLER" && fail "small: the screen was drawn into a terminal too small for it"
tmux -L "$E2E_TMUX_SOCKET" resize-window -t small -x 80 -y 25
# tmux brings back the lines it kept when the pane shrank; wait for the program's own.
for ((i = 0; i < 100; i++)); do
    [ "$(screen_text small | sed -n 1p)" = "$(shade 80)" ] && break
    sleep 0.1
done
check_error_screen small "▓▓"
ends_blank small F1

# Without a terminal: a message on standard error and exit code 255.
"$KELDO_BIN" /v=1 </dev/null >"$E2E_WORK/no-tty.out" 2>"$E2E_WORK/no-tty.err"
rc=$?
[ "$rc" = 255 ] || fail "no terminal: exit code $rc, expected 255"
grep -qF "needs a terminal" "$E2E_WORK/no-tty.err" || fail "no terminal: no message on standard error"

tmux -L "$E2E_TMUX_SOCKET" set-environment -g NO_COLOR 1
keldo_start startmono "$SHARE_MNT" /e=rep
check_start_screen startmono
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t startmono | grep -qE $'\e\\[(3|4|9)[0-9]m' &&
    fail "startmono: colours on a monochrome screen"
ends_blank startmono Escape

keldo_start mono "$E2E_WORK" /w=ja
check_error_screen mono "░░"
tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t mono | grep -qE $'\e\\[(3|4|9)[0-9]m' &&
    fail "mono: colours on a monochrome screen"
ends_blank mono F1
echo PASS
