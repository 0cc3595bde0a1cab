# shellcheck shell=bash
# Taking the lab down (scripts/lab): ends the stations' runs, unmounts their shares,
# stops the servers, and removes the namespaces, links, CPU groups and state it made.

# The share's clients in the stations: the lab's own sshfs, and the fleet's mounts, which
# mount(8) starts as mount.fuse.sshfs (cut to the kernel's 15 characters of a name).
SHARE_CLIENTS='^(sshfs|mount\.fuse\.sshfs?)$'

# Station processes that may still be writing a verdict: not the share clients, the
# stations' sshds or a terminal multiplexer that only holds a playbook's keldo.
station_workers() {
    lab_processes | awk -v srv="$(server_ns_pattern)" -v clients="$SHARE_CLIENTS" \
        '$3 !~ srv && $2 !~ clients && $2 !~ /^(ssh|sshd|tmux.*|screen)$/ { print $1 }'
}

# Those of the PIDs whose process is still the one that was seen, in RUNNING (a zombie
# has ended). No process is started: down asks this of every station's processes, every
# tenth of a second.
running_pids() {
    local pid
    RUNNING=()
    for pid in "$@"; do any_running "$pid" && RUNNING+=("$pid"); done
    return 0
}

down() {
    [ -d "$STATE" ] || return 0
    local started_keldo=yes waited stations=0
    [ -f "$STATE/lab.env" ] && started_keldo=$(sed -n 's/^START_KELDO=//p' "$STATE/lab.env") &&
        stations=$(sed -n 's/^STATIONS=//p' "$STATE/lab.env")
    tmux_lab kill-server 2>/dev/null || true
    # The hang-up ends each station's run as Esc does. A keldo that a playbook started
    # has no such hang-up: SIGTERM does the same, sent once (a second signal would cut
    # its orderly end short).
    if [ "$started_keldo" = no ]; then
        lab_processes | awk -v srv="$(server_ns_pattern)" '$3 !~ srv && $2 == "keldo" { print $1 }' | xargs -r kill -TERM 2>/dev/null || true
    fi
    # Its last status line needs the server, so the servers stay until only the
    # stations' sshfs (and its ssh) is left. A run killed before it has ended leaves its
    # line saying the test runs and its connection number held for a day, so the wait is
    # for the ends themselves, bounded only against a station that hangs: on a loaded
    # machine 250 ends at once took more than the 10 s this once allowed.
    local workers=()
    mapfile -t workers < <(station_workers)
    for ((waited = 0; waited < 600 + 4 * stations; waited++)); do
        running_pids "${workers[@]}"
        workers=("${RUNNING[@]}")
        [ ${#workers[@]} -gt 0 ] || break
        sleep 0.1
    done
    [ ${#workers[@]} -eq 0 ] || echo "lab: ${#workers[@]} processes in the stations did not end in time; they are killed" >&2
    # Unmounted in its own mount namespace, sshfs first answers what the ended run left
    # queued (the closes, which remove files hidden while open) and then exits.
    local clients pids=()
    clients=$(lab_processes | awk -v srv="$(server_ns_pattern)" -v clients="$SHARE_CLIENTS" '$3 !~ srv && $2 ~ clients { print $1, $3 }')
    if [ -n "$clients" ]; then
        # shellcheck disable=SC2016
        printf '%s\n' "$clients" | xargs -r -P 16 -n 2 sh -c \
            'nsenter -t "$1" -m fusermount3 -u "$0/stations/${2##*-}/mnt" 2>/dev/null' "$STATE" || true
        mapfile -t pids < <(printf '%s\n' "$clients" | cut -d' ' -f1)
        for ((waited = 0; waited < 30; waited++)); do
            running_pids "${pids[@]}"
            pids=("${RUNNING[@]}")
            [ ${#pids[@]} -gt 0 ] || break
            sleep 0.1
        done
        [ ${#pids[@]} -eq 0 ] || echo "lab: ${#pids[@]} share clients in the stations did not leave when unmounted; they are killed" >&2
    fi
    # A lab of one server keeps its sshd in STATE, one of several each in servers/S.
    local server
    for server in "$STATE" "$STATE"/servers/*/; do share_sshd_stop "${server%/}"; done
    # Whatever still runs in a station (the stations' sshds, a shell, an sshfs that did
    # not leave) goes with its namespace.
    lab_processes | awk '{ print $1 }' | xargs -r kill -9 2>/dev/null || true
    lab_namespaces | sed 's/^/netns del /' | ip -force -batch - 2>/dev/null || true
    # Their peers went with the servers' namespaces; only a half-made lab leaves them here.
    if [ -s "$STATE/controller-link" ]; then
        local link
        while read -r link; do ip link del "$link" 2>/dev/null || true; done <"$STATE/controller-link"
    fi
    remove_cpu_groups
    rm -rf "$STATE/keys" "$STATE/stations" "$STATE/sshd.pid" "$STATE/lab.env" "$STATE/sshd_config" \
        "$STATE/inventory.ini" "$STATE/known_hosts" "$STATE/controller-link" "$STATE/servers"
}
