# shellcheck shell=bash
# Helpers for the end-to-end tests of the endurance cycle, on top of lib.sh (source that
# first, then this, then call endurance_init instead of e2e_init).
#
#   endurance_init                    e2e_init, and extra mounts undone at exit
#   at_exit COMMAND...                runs COMMAND at exit, before the share stops and the
#                                     work folder goes (last registered runs first)
#   share_start_over DIR [NAME]       share_start, serving DIR (a mount of the tests' own)
#   fixture_share_start NAME OPTIONS  share_start over the tests' own file system
#                                     (corrupting_fs -o OPTIONS) on a backing folder of
#                                     its own: SHARE_SERVER is its mount, FIXTURE_BACKING
#                                     the folder behind it
#   run_with_flip NAME OPTIONS        a station (/w=n) on a share of its own whose server
#                                     flips bits as OPTIONS say (flip_log in
#                                     $E2E_WORK/NAME.flips), run until it ends in the
#                                     verify failure (ends_in_verify_failure)
#   share_mount_with DIR OPTIONS      a further sshfs mount of the running share's server
#                                     at DIR with OPTIONS in place of the honest caching
#                                     options (unmounted at exit)
#   sftp_server_io FIELD              FIELD of /proc/PID/io summed over the share's sftp
#                                     server processes only (not the ssh session processes,
#                                     which relay the same bytes once more)
#   screen_counter NAME               the header's byte counter as a plain number
#   status_line                       the station's status line on the server (raw bytes)
#   status_line_has TEXT              whether it ends in TEXT (a printf %b string) + CR LF
#   run_to_end NAME SECONDS           answers the critical-error dialog with Esc and the
#                                     error screen with a key until keldo ends: exit code in
#                                     $E2E_RC, dialogs answered in $E2E_DIALOGS, the last
#                                     error screen in $E2E_WORK/NAME.error
#   ends_in_verify_failure NAME       run_to_end, then exit code 255, the verify error's
#                                     message on the error screen and "Verify Fehler" in
#                                     the status line
#   claims_left                       the connection claims on the server
#   endurance_files                   the endurance files on the server
#   wait_for_running_line             until a complete cycle has written its status line

E2E_EXTRA_MOUNTS=()
E2E_AT_EXIT=()

at_exit() { E2E_AT_EXIT+=("$(printf '%q ' "$@")"); }

endurance_cleanup() {
    local i m
    tmux -L "$E2E_TMUX_SOCKET" kill-server 2>/dev/null || true
    for ((i = ${#E2E_AT_EXIT[@]} - 1; i >= 0; i--)); do eval "${E2E_AT_EXIT[$i]}" 2>/dev/null || true; done
    for m in "${E2E_EXTRA_MOUNTS[@]}"; do share_unmount "$m" || true; done
    e2e_cleanup
}
endurance_init() {
    e2e_init
    trap endurance_cleanup EXIT
}

share_start_over() {
    SHARE_STATE="$E2E_WORK/${2:-share}"
    SHARE_SCRIPT=loopback-share
    E2E_SHARES+=("$SHARE_SCRIPT|$SHARE_STATE")
    SHARE_MNT=$("$KELDO_SOURCE_DIR/scripts/$SHARE_SCRIPT" start "$SHARE_STATE" "$1") || fail "share of $1 did not start"
    SHARE_SERVER=$1
}

FIXTURE_FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"

fixture_share_start() {
    local name=$1 options=$2
    [ -x "$FIXTURE_FS" ] || skip "corrupting_fs not built (no libfuse3)"
    FIXTURE_BACKING="$E2E_WORK/$name.backing"
    local served="$E2E_WORK/$name.served"
    mkdir -p "$FIXTURE_BACKING" "$served"
    "$FIXTURE_FS" "$FIXTURE_BACKING" "$served" -o "$options" || fail "corrupting_fs -o $options did not mount"
    at_exit fusermount3 -uz "$served"
    share_start_over "$served" "$name.share"
}

run_with_flip() {
    local name=$1 options=$2
    fixture_share_start "$name" "$options,flip_log=$E2E_WORK/$name.flips"
    keldo_start "$name" "$SHARE_MNT" /w=n
    ends_in_verify_failure "$name"
}

share_mount_with() {
    local dir=$1 options=$2
    share_mount "$(id -un)@127.0.0.1:$(cat "$SHARE_STATE/server_dir")" "$dir" "$(cat "$SHARE_STATE/port")" \
        "$SHARE_STATE/keys/user" "$SHARE_STATE/known_hosts" "$options" || fail "sshfs mount with $options failed"
    E2E_EXTRA_MOUNTS+=("$dir")
}

sftp_server_io() { server_io_total "$1" sftp; }

screen_counter() {
    screen_text "$1" | sed -n 2p | grep -o 'Bytes: *[0-9]*\.[0-9][0-9][0-9]\.[0-9][0-9][0-9]' | tr -dc 0-9
}

status_line() {
    local f
    for f in "$SHARE_SERVER"/status/*; do [ -f "$f" ] && cat "$f"; done
}

status_line_has() {
    local want
    want=$(printf '%b\r\n_' "$1")
    want=${want%_}
    [ "$(status_line | LC_ALL=C tail -c ${#want} | od -An -tx1)" = "$(printf '%s' "$want" | od -An -tx1)" ]
}

ends_in_verify_failure() {
    local name=$1
    run_to_end "$name" 90
    [ "$E2E_RC" = 255 ] || fail "$name: exit code $E2E_RC"
    grep -qF 'Verify Error beim zweiten lesen (ETHERNET-BOARD OK ?)' "$E2E_WORK/$name.error" ||
        fail "$name: error screen: $(cat "$E2E_WORK/$name.error")"
    status_line_has 'Verify Fehler' || fail "$name: status line: $(status_line | od -c | tail -3)"
}

claims_left() { ls -A "$SHARE_SERVER/.keldo-stations" 2>/dev/null; }
endurance_files() { names_in "$SHARE_SERVER" | grep '^temp[0-9]'; }

wait_for_running_line() {
    local i
    for ((i = 0; i < 300; i++)); do
        status_line_has 'Kein Fehler, Test l\x84uft' && return 0
        sleep 0.1
    done
    fail "no status line of a complete cycle within 30 s: $(status_line | od -c | tail -3)"
}

# A text that only the critical-error dialog shows.
CRITICAL_DIALOG_TEXT="Enter: Wiederholen"

run_to_end() {
    local name=$1 seconds=${2:-60} i text
    E2E_DIALOGS=0
    for ((i = 0; i < seconds * 10; i++)); do
        if [ -s "$E2E_WORK/$name.rc" ]; then E2E_RC=$(cat "$E2E_WORK/$name.rc"); return 0; fi
        text=$(screen_text "$name")
        if printf '%s' "$text" | grep -q 'Eine beliebige Taste'; then
            printf '%s\n' "$text" >"$E2E_WORK/$name.error"
            send_keys "$name" Enter
        elif printf '%s' "$text" | grep -qF "$CRITICAL_DIALOG_TEXT"; then
            E2E_DIALOGS=$((E2E_DIALOGS + 1))
            send_keys "$name" Escape
        fi
        sleep 0.1
    done
    fail "keldo on $name did not end within $seconds s"
}
