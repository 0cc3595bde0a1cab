#!/usr/bin/env bash
# The server's disk fills up under a running station: status/ lies on a small tmpfs
# (a folder of it bound over the served directory's status/), which is filled to its last
# block beside that folder once the first status line is there. The station's line is still rewritten after every
# cycle, whole, with no critical-error dialog for a network that is fine; Esc then
# records "Kein Fehler, Testende", and nothing hidden is left in status/. A second run
# starts on the disk still full, where no spare can be made: it goes on, rewriting its
# own line in place.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start
small="$E2E_WORK/small"
mkdir -p "$small" "$SHARE_SERVER/status"
mount -t tmpfs -o size=64k keldo-full "$small" || skip "cannot mount a tmpfs"
at_exit umount -l "$small"
mkdir "$small/status"
mount --bind "$small/status" "$SHARE_SERVER/status" || fail "cannot bind the small file system over status/"
at_exit umount -l "$SHARE_SERVER/status"

status_file() { echo "$SHARE_SERVER/status/$(names_in "$small/status" | grep -v '^\.' | head -1)"; }
dialog_shown() { screen_text full | grep -qF "$CRITICAL_DIALOG_TEXT"; }

# Esc ends run NAME (WHAT in messages) with its end line, and status/ holds the
# station's own file alone.
end_with_testende() {
    local name=$1 what=$2 rc left
    send_keys "$name" Escape
    rc=$(wait_for_exit "$name" 30)
    [ "$rc" = 255 ] || fail "exit code $rc of $what"
    status_line_has 'Kein Fehler, Testende' || fail "status line of $what after Esc: $(status_line | od -c | tail -3)"
    left=$(names_in "$small/status" | tr '\n' ' ')
    [ "$left" = "$(basename "$file") " ] || fail "left in status/ by $what: $left"
}

keldo_start full "$SHARE_MNT" /e=rep
for ((i = 0; i < 300; i++)); do status_line_has 'Kein Fehler, Test l\x84uft' && break; sleep 0.1; done
status_line_has 'Kein Fehler, Test l\x84uft' || fail "no first status line: $(status_line | od -c | tail -3)"
dd if=/dev/zero of="$small/filler" bs=4096 status=none 2>/dev/null
[ "$(df --output=avail "$small" | tail -1 | tr -d ' ')" = 0 ] || fail "the small file system did not fill up"

# Each rewrite gives the line a new file; three of them with the disk full.
file=$(status_file)
seen=$(stat -c %i "$file")
rewrites=0
for ((i = 0; i < 600 && rewrites < 3; i++)); do
    dialog_shown && fail "the critical-error dialog came up for a full disk"
    screen_text full | grep -qF " FEHLER " && fail "the station stopped on the full disk"
    [ -s "$E2E_WORK/full.rc" ] && fail "the station ended on the full disk"
    inode=$(stat -c %i "$file" 2>/dev/null) || fail "the status file went away"
    if [ "$inode" != "$seen" ]; then
        seen=$inode
        rewrites=$((rewrites + 1))
        status_line_has 'Kein Fehler, Test l\x84uft' || fail "a torn line: $(status_line | od -c | tail -3)"
    fi
    sleep 0.1
done
[ $rewrites -ge 3 ] || fail "only $rewrites status lines in 60 s on the full disk"

end_with_testende full "the run"

# The spare's block came free at the end: taken again, so the next start finds no room.
dd if=/dev/zero of="$small/filler-2" bs=4096 status=none 2>/dev/null
[ "$(df --output=avail "$small" | tail -1 | tr -d ' ')" = 0 ] || fail "the small file system did not fill up again"
seen=$(stat -c %i "$file")
keldo_start again "$SHARE_MNT" /e=rep
for ((i = 0; i < 300; i++)); do status_line_has 'Kein Fehler, Test l\x84uft' && break; sleep 0.1; done
status_line_has 'Kein Fehler, Test l\x84uft' || fail "a start on the full disk wrote no line: $(status_line | od -c | tail -3)"
[ "$(stat -c %i "$file")" = "$seen" ] || fail "the line did not stay in its own file"
screen_text again | grep -qF " FEHLER " && fail "the station stopped at a start on the full disk"
screen_text again | grep -qF "$CRITICAL_DIALOG_TEXT" && fail "the critical-error dialog came up for a full disk"
end_with_testende again "the run started on the full disk"
echo "PASS"
