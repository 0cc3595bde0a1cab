#!/usr/bin/env bash
# The status file on a real share: a complete cycle leaves "Test läuft", Esc leaves
# "Kein Fehler, Testende" with CR LF and nothing else in status/, and the next run's F4
# shows exactly that line until it closes by itself. A status/ that the server will not
# let anyone write into ends the run with the open message and exit code 255.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

status_file() { first_of "$SHARE_SERVER"/status/*.rep; }

wait_for_line() {
    local pattern=$1 i file
    for ((i = 0; i < 600; i++)); do
        file=$(status_file)
        [ -n "$file" ] && LC_ALL=C grep -qa -- "$pattern" "$file" && return 0
        sleep 0.1
    done
    fail "no status line matching $pattern within 60 s"
}

keldo_start first "$SHARE_MNT" /e=rep
wait_for_text first "Bytes:" 30
wait_for_line $'Kein Fehler, Test l\x84uft\r$'
send_keys first Escape
rc=$(wait_for_exit first 60)
[ "$rc" = 255 ] || fail "exit code $rc after Esc, expected 255"

file=$(status_file)
line=$(LC_ALL=C tr -d '\r\n' <"$file")
status_fields "$file"
[ "$STATUS_OUTCOME" = 5 ] || fail "status line after Esc: $line"
[ "$(LC_ALL=C wc -c <"$file")" -eq $((${#line} + 2)) ] || fail "status file holds more than one line"
[ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "the line does not end in CR LF"
[ "$(ls -A "$SHARE_SERVER/status")" = "$(basename "$file")" ] || fail "status/ holds more: $(ls -A "$SHARE_SERVER/status")"

keldo_start second "$SHARE_MNT" /e=rep
wait_for_text second "Bytes:" 30
send_keys second F4
wait_for_text second "Altes Status File" 30
shown=$(screen_text second | sed -n 24p)
[ "$shown" = "│${line:0:78}│" ] || fail "F4 shows \"$shown\", expected the line \"$line\""
for ((i = 0; i < 150; i++)); do
    screen_text second | grep -qF "Altes Status File" || break
    sleep 0.1
done
screen_text second | grep -qF "Altes Status File" && fail "the F4 window did not close by itself"
send_keys second Escape
rc=$(wait_for_exit second 60)
[ "$rc" = 255 ] || fail "exit code $rc of the second run, expected 255"

# Read-only for root as well: a read-only bind mount of status/ on the server side.
rm -f "$SHARE_SERVER"/status/*
mount --bind "$SHARE_SERVER/status" "$SHARE_SERVER/status" || skip "cannot bind-mount on the server side"
cleanup_bind() { umount "$SHARE_SERVER/status" 2>/dev/null || true; e2e_cleanup; }
trap cleanup_bind EXIT
mount -o remount,bind,ro "$SHARE_SERVER/status" || fail "cannot make status/ read-only"
keldo_start readonly "$SHARE_MNT" /e=rep
wait_for_text readonly "Das Status-File konnte nicht geöffnet werden" 60
send_keys readonly Enter
rc=$(wait_for_exit readonly 30)
[ "$rc" = 255 ] || fail "exit code $rc with a read-only status/, expected 255"
[ -z "$(ls -A "$SHARE_SERVER/status")" ] || fail "something appeared in a read-only status/"
echo PASS
