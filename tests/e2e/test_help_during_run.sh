#!/usr/bin/env bash
# F1 and F5 during a run on the loopback share: the help menu and a topic come up over
# the running test, which waits meanwhile (no traffic reaches the server), and Esc
# gives the test back with the windows as they were; F5, Enter starts the user's shell
# on the blank screen, the test waits, and `exit` returns to the running test.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

# The user's shell for F5, with a prompt of its own.
real_bin=$KELDO_BIN
KELDO_BIN="$E2E_WORK/keldo-with-shell"
cat >"$KELDO_BIN" <<WRAPPER
#!/bin/sh
export SHELL=/bin/sh PS1='keldo-shell\$ ' ENV=
exec $(printf '%q' "$real_bin") "\$@"
WRAPPER
chmod 755 "$KELDO_BIN"

keldo_start run "$SHARE_MNT" /e=rep /t=600
wait_for_text run "Read/Write/Verify" 25

traffic() { share_server_io wchar; }
# The endurance test sends its blocks: the server's writes grow by far more than the
# keep-alive answers of an idle link.
wait_for_traffic() {
    local start i
    start=$(traffic)
    for ((i = 0; i < 200; i++)); do
        [ $(($(traffic) - start)) -gt 262144 ] && return 0
        sleep 0.1
    done
    fail "$1"
}
expect_no_traffic() {
    local start
    start=$(traffic)
    sleep 3
    local grown=$(($(traffic) - start))
    [ "$grown" -lt 65536 ] || fail "$1 ($grown bytes reached the server)"
}
expect_windows_back() {
    local screen
    screen=$(screen_text run)
    grep -qF "Dauer-Test" <<<"$screen" || fail "$1: the endurance window is missing"
    for remnant in "Index der Hilfsbildschirme" "Tastenbelegung ═" "Kommandointerpreter" "keldo-shell"; do
        grep -qF -- "$remnant" <<<"$screen" && fail "$1: \"$remnant\" is still on the screen"
    done
    sed -n 7p <<<"$screen" | grep -q '^▓▓┌─ Dauer-Test ─*┐▓▓$' || fail "$1: the endurance window's top frame is broken"
    sed -n 21p <<<"$screen" | grep -q '^▓▓└─*┘▓▓$' || fail "$1: the endurance window's bottom frame is broken"
}

wait_for_traffic "the endurance test sends nothing"

send_keys run F1
wait_for_text run "Index der Hilfsbildschirme"
send_keys run Down Down Enter
wait_for_text run "F5 : Aufruf eines weiteren COMMAND.COM"
expect_no_traffic "the endurance test went on under the help"
send_keys run Escape
for ((i = 0; i < 100; i++)); do screen_text run | grep -qF "Tastenbelegung ═" || break; sleep 0.1; done
expect_windows_back "after the help"
wait_for_traffic "the endurance test did not go on after the help"

send_keys run F5
wait_for_text run "Kommandointerpreter"
send_keys run Enter
wait_for_text run 'keldo-shell$'
[ "$(screen_text run | grep -c 'Dauer-Test')" = 0 ] || fail "the program's screen is still there under the shell"
send_keys run "echo im-kommandointerpreter" Enter
wait_for_text run "im-kommandointerpreter"
expect_no_traffic "the endurance test went on under the shell"
send_keys run "exit" Enter
wait_for_text run "Dauer-Test"
expect_windows_back "after the shell"
wait_for_traffic "the endurance test did not go on after the shell"

send_keys run Escape
rc=$(wait_for_exit run 30)
[ "$rc" = 255 ] || fail "exit code $rc at the end, expected 255"
echo PASS
