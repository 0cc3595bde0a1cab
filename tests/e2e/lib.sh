# shellcheck shell=bash
# The variables set here are for the tests that source this file.
# shellcheck disable=SC2034
# Shared helpers for the end-to-end tests: a private loopback share, the real keldo in
# an 80 x 25 tmux pane on a private tmux server, and waits on what the pane shows.
# Source it from a test script; everything it starts is stopped when the script ends.
#
#   e2e_init                      work folder in $E2E_WORK, clean-up on exit
#   share_start [NAME]            mounts a share: $SHARE_MNT (station side),
#                                 $SHARE_SERVER (server side), $SHARE_STATE
#   smb_share_start [NAME]        the same on a private SMB share (smbd + smbnetfs);
#                                 one at a time per machine (port 445), so it waits
#                                 for the machine-wide lock
#   share_server_io FIELD         sum of FIELD (rchar, wchar, syscr, ...) of /proc/PID/io
#                                 over the share's server processes, taken while none
#                                 of them ends
#   keldo_start NAME DIR [ARGS]   keldo in DIR, in tmux session NAME (80 x 25); once it
#                                 ends, the pane's terminal modes (stty -a) are in
#                                 $E2E_WORK/NAME.stty
#   keldo_pid NAME [SECONDS]      the process id of keldo in session NAME
#   screen_text NAME              what the pane shows now
#   wait_for_text NAME TEXT [SECONDS]     until the pane shows TEXT (fixed string)
#   wait_for_exit NAME [SECONDS]  until keldo has ended; prints its exit code
#   wait_until SECONDS WHAT CMD...        until CMD succeeds; else fails with WHAT
#   send_keys NAME KEY...         tmux key names (Escape, F2, Enter, ...)
#   ends_blank NAME KEY           KEY ends keldo with exit code 255 and a blank screen
#   private_root_start [PACKAGE...]       a mount namespace of the test's own whose /usr,
#                                 /var and /etc are copy-on-write layers over the
#                                 machine's: dpkg in it changes neither the machine's
#                                 files nor its package database, not even when the test
#                                 is killed mid-way. PACKAGEs that the machine has are
#                                 purged there first. $PRIVATE_ROOT is its / seen from
#                                 outside, $PRIVATE_ROOT_NS its namespace (nsenter --mount=)
#   private_root_run CMD...       CMD inside it (processes it starts stay inside)
#   status_fields FILE            the status line in FILE as the report reads it: STATUS_STATION,
#                                 STATUS_SPEED, STATUS_OUTCOME (5: "Kein Fehler, Testende"),
#                                 STATUS_DATE (DD.MM.YY), STATUS_TIME, STATUS_RUN (H:MM);
#                                 fails when FILE holds no line a station writes
#   private_root_enter PID DIR    the same layers, kept in DIR, in the mount namespace of
#                                 process PID (a lab station's, whose sessions then install
#                                 into it); they go with that namespace
#   lab_station_init NAME         a test of one lab station: $LAB (scripts/lab), $STATE (a
#                                 new /run/keldo-e2e-NAME.XXXXXX), $SERVED, $NS (station 1's
#                                 namespace), $MB; lab ARGS runs scripts/lab on $STATE,
#                                 screen_of prints station 1's screen; fail then shows that
#                                 screen and what lab_station_details prints, if defined;
#                                 lab_station_cleanup (the trap on exit) takes the lab down
#   names_in DIR                  the names in DIR, hidden ones too, one a line, sorted
#   first_of PATH...              the first PATH that exists (of a glob that may match none)
#   fail MESSAGE / skip MESSAGE   end the test (skip: exit 77)
# and the share helpers of scripts/lib/share.sh (share_mount, share_sshd_restart, ...) and
# the served directory's trace of scripts/lib/lab-trace.sh (trace_served,
# trace_measurements).

set -uo pipefail

: "${KELDO_SOURCE_DIR:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${KELDO_BIN:=$KELDO_SOURCE_DIR/build/keldo}"
source "$KELDO_SOURCE_DIR/scripts/lib/share.sh"
source "$KELDO_SOURCE_DIR/scripts/lib/lab-trace.sh"
E2E_TMUX_SOCKET="keldo-e2e-$$"
E2E_SHARES=()
E2E_PRIVATE_ROOT_PID=""
E2E_LAB_STATION=""

fail() {
    [ -z "$E2E_LAB_STATION" ] || lab_station_fail "$@"
    echo "FAIL: $*" >&2
    local s
    for s in $(tmux -L "$E2E_TMUX_SOCKET" list-sessions -F '#S' 2>/dev/null); do
        echo "--- screen of $s ---" >&2
        tmux -L "$E2E_TMUX_SOCKET" capture-pane -p -t "$s" >&2 2>/dev/null || true
    done
    exit 1
}

skip() { echo "SKIP: $*" >&2; exit 77; }
# What a test needs and this machine lacks: under CI, where every test must run, a failure.
refuse_to_run() {
    [ -n "${CI:-}" ] && fail "$*"
    skip "$*"
}

# The build's keldo-report into REPORT; the test fails without one.
need_keldo_report() {
    REPORT=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/keldo-report
    [ -x "$REPORT" ] || fail "no keldo-report at $REPORT"
}

names_in() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | sort; }

first_of() {
    local path
    for path in "$@"; do [ -e "$path" ] && { echo "$path"; return 0; }; done
    return 1
}

e2e_cleanup() {
    tmux -L "$E2E_TMUX_SOCKET" kill-server 2>/dev/null || true
    local entry
    for entry in "${E2E_SHARES[@]}"; do "$KELDO_SOURCE_DIR/scripts/${entry%%|*}" stop "${entry#*|}" || true; done
    [ -z "$E2E_PRIVATE_ROOT_PID" ] || kill "$E2E_PRIVATE_ROOT_PID" 2>/dev/null || true
    [ -n "${E2E_WORK:-}" ] && rm -rf "$E2E_WORK"
}

e2e_init() {
    [ "$(id -u)" -eq 0 ] || skip "needs root (FUSE mounts, sshd)"
    [ -e /dev/fuse ] || skip "no /dev/fuse"
    command -v tmux >/dev/null || skip "no tmux"
    [ -x "$KELDO_BIN" ] || fail "no keldo binary at $KELDO_BIN"
    E2E_WORK=$(mktemp -d /tmp/keldo-e2e.XXXXXX)
    trap e2e_cleanup EXIT
    trap 'exit 1' INT TERM HUP
}

share_start() {
    local name=${1:-share}
    SHARE_STATE="$E2E_WORK/$name"
    SHARE_SCRIPT=loopback-share
    E2E_SHARES+=("$SHARE_SCRIPT|$SHARE_STATE")
    SHARE_MNT=$("$KELDO_SOURCE_DIR/scripts/$SHARE_SCRIPT" start "$SHARE_STATE") || fail "share did not start"
    SHARE_SERVER="$SHARE_STATE/server"
}

smb_share_start() {
    local name=${1:-smb}
    command -v smbd >/dev/null && command -v smbnetfs >/dev/null || skip "no smbd or smbnetfs"
    exec 9>/run/keldo-e2e-smb.lock
    flock -w 600 9 || fail "the SMB share's lock was not free within 10 minutes"
    SHARE_STATE="$E2E_WORK/$name"
    SHARE_SCRIPT=loopback-smb-share
    E2E_SHARES+=("$SHARE_SCRIPT|$SHARE_STATE")
    SHARE_MNT=$("$KELDO_SOURCE_DIR/scripts/$SHARE_SCRIPT" start "$SHARE_STATE") || fail "SMB share did not start"
    SHARE_SERVER="$SHARE_STATE/server"
}

# The share's server stopped with every connection it serves, as a server that went down.
share_server_stop() {
    local pids=() i
    mapfile -t pids < <(cat "$SHARE_STATE/sshd.pid" 2>/dev/null; "$KELDO_SOURCE_DIR/scripts/loopback-share" server-pids "$SHARE_STATE")
    kill "${pids[@]}" 2>/dev/null
    for ((i = 0; i < 50; i++)); do any_running "${pids[@]}" || return 0; sleep 0.1; done
    kill -9 "${pids[@]}" 2>/dev/null || true
}

share_server_io() { server_io_total "$1"; }

# The sum of FIELD of /proc/PID/io over the share's server processes whose command line
# holds MATCH (all without it). A process that ends hands its counts to its parent only
# once it is reaped, and a zombie's cannot be read (smbd ends a connection's process
# about once a cycle): a sum counts only when every process listed before it still runs
# after it. Read with builtins: under load every fork costs.
server_io_total() {
    local field=$1 match=${2:-} tries pids pid total key rest value
    for ((tries = 0; tries < 100; tries++)); do
        pids=$("$KELDO_SOURCE_DIR/scripts/$SHARE_SCRIPT" server-pids "$SHARE_STATE")
        total=0
        for pid in $pids; do
            if [ -n "$match" ]; then
                process_runs "$pid" || { total=""; break; }
                value=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
                [[ $value == *"$match"* ]] || continue
            fi
            value=""
            while read -r key rest; do [ "$key" = "$field:" ] && value=$rest; done 2>/dev/null <"/proc/$pid/io"
            [ -n "$value" ] || { total=""; break; }
            total=$((total + value))
        done
        for pid in $pids; do [ -n "$total" ] && { process_runs "$pid" || total=""; }; done
        [ -n "$total" ] && { echo "$total"; return 0; }
        sleep 0.05
    done
    fail "the server's processes did not stand still long enough to sum their $field"
}

# Whether PID runs and is no zombie.
process_runs() {
    local key state
    while read -r key state _; do [ "$key" = State: ] && break; done 2>/dev/null <"/proc/$1/status"
    [ -n "${state:-}" ] && [ "$state" != Z ] && [ "$state" != X ]
}

keldo_start() {
    local name=$1 dir=$2
    shift 2
    local quoted="" a
    for a in "$@"; do quoted+=" $(printf '%q' "$a")"; done
    LC_ALL=C.UTF-8 tmux -L "$E2E_TMUX_SOCKET" -f /dev/null new-session -d -s "$name" -x 80 -y 25 \
        "export LC_ALL=C.UTF-8; cd $(printf '%q' "$dir") && $(printf '%q' "$KELDO_BIN")$quoted; rc=\$?; stty -a > $(printf '%q' "$E2E_WORK/$name.stty") 2>&1; echo \$rc > $(printf '%q' "$E2E_WORK/$name.rc"); sleep 600"
    tmux -L "$E2E_TMUX_SOCKET" set-option -t "=$name:" status off >/dev/null
}

keldo_pid() {
    local name=$1 seconds=${2:-10} i shell pid
    shell=$(tmux -L "$E2E_TMUX_SOCKET" display-message -p -t "=$name:" '#{pane_pid}') || fail "no pane $name"
    for ((i = 0; i < seconds * 10; i++)); do
        pid=$(pgrep -P "$shell" -x "$(basename "$KELDO_BIN" | cut -c1-15)") && { echo "$pid"; return 0; }
        sleep 0.1
    done
    fail "no keldo process in $name within $seconds s"
}

screen_text() { LC_ALL=C.UTF-8 tmux -L "$E2E_TMUX_SOCKET" capture-pane -p -t "=$1:"; }

wait_for_text() {
    local name=$1 text=$2 seconds=${3:-20} i
    for ((i = 0; i < seconds * 10; i++)); do
        screen_text "$name" | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    fail "\"$text\" did not appear on $name within $seconds s"
}

wait_until() {
    local seconds=$1 what=$2 i
    shift 2
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what (waited $seconds s)"
}

wait_for_exit() {
    local name=$1 seconds=${2:-20} i
    for ((i = 0; i < seconds * 10; i++)); do
        if [ -s "$E2E_WORK/$name.rc" ]; then cat "$E2E_WORK/$name.rc"; return 0; fi
        sleep 0.1
    done
    fail "keldo on $name did not end within $seconds s"
}

send_keys() {
    local name=$1
    shift
    tmux -L "$E2E_TMUX_SOCKET" send-keys -t "=$name:" "$@"
}

status_fields() {
    local reader="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/status_line_fields" fields
    local day month year hour minute second hours minutes
    [ -x "$reader" ] || fail "no status_line_fields at $reader"
    fields=$("$reader" "$1" 2>&1) || fail "the status line of $1: $fields: $(od -c "$1" | head -5)"
    read -r STATUS_STATION day month year hour minute second hours minutes STATUS_SPEED STATUS_OUTCOME <<<"$fields"
    STATUS_DATE=$(printf '%02d.%02d.%02d' "$day" "$month" "$year")
    STATUS_TIME=$(printf '%02d:%02d:%02d' "$hour" "$minute" "$second")
    STATUS_RUN=$(printf '%d:%02d' "$hours" "$minutes")
}

ends_blank() {
    local name=$1 key=$2 rc
    send_keys "$name" "$key"
    rc=$(wait_for_exit "$name" 20)
    [ "$rc" = 255 ] || fail "$name: exit code $rc after $key, expected 255"
    [ -z "$(screen_text "$name" | tr -d ' \n')" ] || fail "$name: the screen is not blank after $key"
}
# The copy-on-write layers over the machine's /usr, /var and /etc, as a script for sh -c
# in the namespace they are for; $1 is the folder that keeps their changes.
# shellcheck disable=SC2016 # expanded by that sh
E2E_PRIVATE_ROOT_LAYERS='
    for dir in usr var etc; do
        mkdir -p "$1/$dir.upper" "$1/$dir.work" &&
            mount -t overlay keldo-private-root -o "lowerdir=/$dir,upperdir=$1/$dir.upper,workdir=$1/$dir.work" "/$dir" || exit 1
    done'

private_root_start() {
    local layers="$E2E_WORK/private-root" package
    command -v unshare >/dev/null && command -v nsenter >/dev/null || skip "no unshare or nsenter"
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "no overlay file system"
    mkdir -p "$layers"
    # The namespace's first process holds it for as long as the test lives, and no
    # longer: a test killed outright leaves at most its work folder behind.
    # shellcheck disable=SC2016 # expanded by that sh
    unshare --mount --propagation private sh -c "$E2E_PRIVATE_ROOT_LAYERS"'
        : >"$1/ready"
        while kill -0 "$2" 2>/dev/null; do sleep 1; done' sh "$layers" $$ 2>"$layers/mount.log" &
    E2E_PRIVATE_ROOT_PID=$!
    wait_until 20 "the private root was not mounted: $(cat "$layers/mount.log")" \
        test -e "$layers/ready" -o ! -d "/proc/$E2E_PRIVATE_ROOT_PID"
    [ -e "$layers/ready" ] || fail "the private root was not mounted: $(cat "$layers/mount.log")"
    PRIVATE_ROOT="/proc/$E2E_PRIVATE_ROOT_PID/root"
    PRIVATE_ROOT_NS="/proc/$E2E_PRIVATE_ROOT_PID/ns/mnt"
    for package in "$@"; do
        # shellcheck disable=SC2016 # dpkg-query's format
        case $(private_root_run dpkg-query -W -f='${Status}' "$package" 2>/dev/null) in
        "" | *not-installed) ;;
        *) private_root_run dpkg --purge "$package" >"$layers/purge.log" 2>&1 ||
            fail "the machine's $package could not be purged in the private root: $(cat "$layers/purge.log")" ;;
        esac
    done
}

private_root_run() { nsenter --mount="$PRIVATE_ROOT_NS" --wd="$PWD" -- "$@"; }

private_root_enter() {
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "no overlay file system"
    nsenter -t "$1" -m -- sh -c "$E2E_PRIVATE_ROOT_LAYERS" sh "$2"
}

# Over the test's own `lab` function: whether station N's screen shows TEXT; the speed
# in its panel, digits only; whether that speed is above zero.
lab_shows() { lab screen "$1" | grep -qF -- "$2"; }
lab_panel_speed() { lab screen "$1" | sed -n 4p | grep -o '[0-9]* Kb/s' | tr -dc 0-9; }
lab_speed_shown() {
    local speed
    speed=$(lab_panel_speed "$1")
    [ -n "$speed" ] && [ "$((10#$speed))" -gt 0 ]
}

# The tools and the network namespaces a lab needs here; skips (which CI counts as a
# failure) without them.
lab_needs() {
    local tool
    for tool in "$@"; do command -v "$tool" >/dev/null || refuse_to_run "no $tool"; done
    ip netns add "klab-probe-$$" 2>/dev/null || refuse_to_run "no network namespaces here"
    ip netns del "klab-probe-$$"
}

# fleet_lab_init NAME TOOL...: a test of the fleet's jobs on an --ssh lab of its own in
# STATE (the lab's inventory in INVENTORY, its served folder in SERVED), with lab (below)
# and FLEET for the two scripts. A lab that cannot be had here fails under CI. The lab goes
# down at the exit, and a watch started into $watcher is ended first; should the test be
# killed from outside, which runs no trap, a guard outside its process tree takes it down.
fleet_lab_init() {
    local name=$1
    shift
    lab_needs ansible-playbook ip sshfs /usr/sbin/sshd fusermount3 nsenter "$@"
    LAB="$KELDO_SOURCE_DIR/scripts/lab"
    FLEET="$KELDO_SOURCE_DIR/scripts/fleet"
    STATE="$E2E_WORK/${E2E_WORK##*.}-$name"
    INVENTORY="$STATE/inventory.ini"
    SERVED="$STATE/server"
    # Each run its own ssh connections: none left over from another lab at the same addresses.
    export ANSIBLE_SSH_CONTROL_PATH_DIR="$E2E_WORK/ssh-control"
    export ANSIBLE_LOCAL_TEMP="$E2E_WORK/ansible-tmp"
    watcher=""
    trap fleet_lab_cleanup EXIT
    # shellcheck disable=SC2016 # expanded by that bash
    (setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
        [ -d "$3" ] && "$2" down -s "$3"; rm -rf "$4"' guard $$ "$LAB" "$STATE" "$E2E_WORK" </dev/null >/dev/null 2>&1 &)
}

# Ends the fleet's watch in $watcher with SIGINT: exit code 0, and LOG says where its last
# round went (DIR).
fleet_watch_end() {
    local dir=$1 log=$2 rc=0
    kill -INT "$watcher"
    wait "$watcher" || rc=$?
    watcher=""
    [ $rc -eq 0 ] || fail "the watch ended by SIGINT with exit code $rc"
    grep -aq "the watch ended by SIGINT; its last round in $dir" "$log" || fail "the watch's end was not said"
}

fleet_lab_cleanup() {
    [ -z "$watcher" ] || { kill -TERM "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; }
    lab down >/dev/null 2>&1
    e2e_cleanup
}

lab_station_init() {
    LAB="$KELDO_SOURCE_DIR/scripts/lab"
    STATE=$(mktemp -d "/run/keldo-e2e-$1.XXXXXX")
    SERVED="$STATE/server"
    MB=1048576
    NS=$(lab namespace 1)
    E2E_LAB_STATION=yes
    trap lab_station_cleanup EXIT
}

lab() { KELDO_LAB_STATE=$STATE KELDO_BIN=$KELDO_BIN "$LAB" "$@"; }
screen_of() { lab screen 1; }

# Once a lab station is set up, fail shows its screen rather than the test's own tmux
# sessions.
lab_station_fail() {
    echo "FAIL: $*" >&2
    echo "--- station 1 ---" >&2
    screen_of >&2 2>/dev/null || true
    ! declare -F lab_station_details >/dev/null || lab_station_details >&2 2>/dev/null || true
    exit 1
}

lab_station_cleanup() {
    lab down 2>/dev/null
    rm -rf "$STATE"
    e2e_cleanup
}

