# shellcheck shell=bash
# Faults a lab rehearses on one station (scripts/lab): its keldo reset (killed as a reset
# kills it, its claim and files left, and started again by the station's run script,
# lab-stations.sh), stalled (stopped and continued), or its adapter cloned from another
# station's (its MAC address, then reset as after a reboot); and the file server gone for
# a while. Reads STATE, STATIONS, SERVERS, START_KELDO, KELDO_COMM and LAB_ID.

check_station() {
    [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le "$STATIONS" ] || die "no station $1 in this lab (1 to $STATIONS)"
}

# Field 22 of /proc/PID/stat (its start time) in PROCESS_START, field 3 (its state) in
# PROCESS_STATE; fails once the pid names no process. The command name before them may
# hold blanks and brackets.
process_facts() {
    local stat fields
    { IFS= read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    read -ra fields <<<"${stat##*) }"
    PROCESS_STATE=${fields[0]}
    PROCESS_START=${fields[19]}
}

# Whether PID is still the process that started at START and has not ended.
same_process() {
    process_facts "$1" && [ "$PROCESS_START" = "$2" ] && [ "$PROCESS_STATE" != Z ] && [ "$PROCESS_STATE" != X ]
}

# Station N's keldo in STATION_KELDO: the run script's, or in a lab that did not start
# keldo (a playbook did) the one keldo in the station's namespace.
find_keldo() {
    local pids
    if [ "$START_KELDO" = yes ]; then
        station_keldo "$1" || true
    else
        pids=$(netns_processes "$(station_ns "$1")" | awk -v comm="$KELDO_COMM" '$2 == comm { print $1 }')
        [ "$(wc -w <<<"$pids")" -le 1 ] || die "station $1 runs more than one keldo: $(tr '\n' ' ' <<<"$pids")"
        STATION_KELDO=$pids
    fi
    [ -n "$STATION_KELDO" ] || die "station $1's keldo does not run"
}

# restart_station N same|reboot: returns once the new keldo runs; it then takes its
# connection number, which after a reboot may take it the claims' watch of a clone.
restart_station() {
    local station=$1 kind=$2 dir="$STATE/stations/$1" old waited
    check_station "$station"
    [ "$START_KELDO" = yes ] || die "this lab did not start keldo on its stations (--no-keldo, or --ssh without --keldo); restart one with the fleet"
    [ ! -e "$dir/restart" ] || die "station $station is being restarted already"
    find_keldo "$station"
    old=$STATION_KELDO
    # The word first: the run script looks for it as soon as keldo has ended.
    echo "$kind" >"$dir/restart.new"
    mv "$dir/restart.new" "$dir/restart"
    kill -KILL "$old" 2>/dev/null || true
    for ((waited = 0; waited < 600; waited++)); do
        if [ -f "$dir/exit-code" ]; then
            rm -f "$dir/restart"
            die "station $station's keldo ended (exit code $(cat "$dir/exit-code")) and was not started again"
        fi
        station_keldo "$station" || true
        if [ ! -e "$dir/restart" ] && [ -n "$STATION_KELDO" ] && [ "$STATION_KELDO" != "$old" ]; then
            echo "station $station: keldo $old killed, keldo $STATION_KELDO runs$([ "$kind" = same ] || echo " under boot id $(cat "$dir/boot_id")")"
            return 0
        fi
        sleep 0.1
    done
    die "station $station's keldo did not start again within 60 s"
}

# The stalled process, "PID START", continued on every way out of stall_station.
STALLED=""
continue_stalled() {
    [ -n "$STALLED" ] || return 0
    # shellcheck disable=SC2086 # "PID START"
    ! same_process $STALLED || kill -CONT "${STALLED%% *}" 2>/dev/null || true
    STALLED=""
}

# stall_station N SECONDS: keldo stopped for SECONDS and continued; says when it has
# stopped (a process waiting on the share stops once its request is answered) and
# returns once it goes on.
stall_station() {
    local station=$1 seconds=$2 pid start deadline now left waited
    check_station "$station"
    [[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || die "stall takes whole SECONDS, 1 or more: $seconds"
    find_keldo "$station"
    pid=$STATION_KELDO
    process_facts "$pid" || die "station $station's keldo went away"
    start=$PROCESS_START
    trap continue_stalled EXIT
    trap 'exit 130' INT TERM HUP
    STALLED="$pid $start"
    kill -STOP "$pid" 2>/dev/null || die "station $station's keldo (pid $pid) went away before it was stopped"
    deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    for ((waited = 0; waited < 100; waited++)); do
        same_process "$pid" "$start" || break
        [ "$PROCESS_STATE" != T ] || break
        sleep 0.1
    done
    if [ "$PROCESS_STATE" = T ]; then
        echo "station $station: keldo $pid stopped"
    else
        echo "lab: station $station's keldo (pid $pid) had not stopped after 10 s (state $PROCESS_STATE)" >&2
    fi
    while now=${EPOCHREALTIME/./} && [ "$now" -lt "$deadline" ]; do
        same_process "$pid" "$start" || { STALLED=""; die "station $station's keldo (pid $pid) went away during the stall"; }
        left=$((deadline - now))
        [ $left -le 250000 ] || left=250000
        sleep "0.$(printf '%06d' "$left")"
    done
    continue_stalled
    for ((waited = 0; waited < 100; waited++)); do
        same_process "$pid" "$start" || die "station $station's keldo (pid $pid) went away as it was continued"
        [ "$PROCESS_STATE" = T ] || { echo "station $station: keldo $pid continued"; return 0; }
        sleep 0.1
    done
    die "station $station's keldo (pid $pid) was still stopped 10 s after it was continued"
}

# server_away SECONDS [S]: every sshd of server S's namespace (of every server's without
# S) killed at once, as a server that went down takes its connections with it; the same
# servers started again after SECONDS, in the lab's CPU group as before.
server_away() {
    local seconds=$1 only=${2:-} s pids all="" chosen=()
    [[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] && [ "$seconds" -le 86400 ] || die "server-away takes 1 to 86400 seconds"
    if [ -n "$only" ]; then
        check_server "$only"
        chosen=("$only")
    else
        for ((s = 1; s <= SERVERS; s++)); do chosen+=("$s"); done
    fi
    for s in "${chosen[@]}"; do
        pids=$(netns_processes "$(server_ns "$s")" | awk '$2 == "sshd" { print $1 }')
        [ -n "$pids" ] || die "the lab's server $s does not run"
        all+=" $pids"
    done
    # shellcheck disable=SC2086 # one pid a word
    kill -KILL $all 2>/dev/null || true
    echo "$(away_name "$only"): killed at $(date +%T)"
    sleep "$seconds"
    for s in "${chosen[@]}"; do
        SHARE_NETNS=$(server_ns "$s") share_sshd_restart "$(server_state "$s")" "$(server_ns "$s")" >/dev/null ||
            die "the lab's server $s did not start again (see $(server_state "$s")/sshd.log)"
        join_cpu_group server "$(cat "$(server_state "$s")/sshd.pid")"
    done
    echo "$(away_name "$only"): back at $(date +%T)"
}

# What server-away calls the servers it took away: as ever in a lab of one.
away_name() {
    if [ -n "$1" ]; then echo "server $1"
    elif [ "$SERVERS" -eq 1 ]; then echo server
    else echo "servers 1..$SERVERS"
    fi
}

check_server() {
    [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le "$SERVERS" ] || die "no server $1 in this lab (1 to $SERVERS)"
}

# Station N's link toward the server takes MAC, and the server forgets the one it knew
# there: it would go on sending to it, and the station's link drops what is not its own.
set_station_mac() {
    local station=$1 mac=$2
    ip -n "$(station_ns "$station")" link set eth0 address "$mac" || die "station $station's link did not take the address $mac"
    ip -n "$(station_server_ns "$station")" neigh flush dev "st$station" 2>/dev/null || true
}

# clone_station N M: station M's adapter takes station N's MAC address and M is reset as
# after a reboot, so that two live stations share one node address; unclone_station M
# gives M its own address back the same way. STATE/stations/M/cloned names the station
# whose address M has.
clone_station() {
    local from=$1 station=$2 dir="$STATE/stations/$2"
    check_station "$from"
    check_station "$station"
    [ "$from" != "$station" ] || die "a station cannot be a clone of itself"
    [ "$START_KELDO" = yes ] || die "this lab did not start keldo on its stations (--no-keldo, or --ssh without --keldo): a clone is reset by the lab"
    [ ! -e "$dir/restart" ] || die "station $station is being restarted already"
    find_keldo "$station"
    # Until the reset is under way, a way out puts the station's own address back.
    CLONING=$station
    trap undo_unstarted_clone EXIT
    trap 'exit 130' INT TERM HUP
    echo "$from" >"$dir/cloned"
    set_station_mac "$station" "$(station_mac "$from")"
    echo "station $station: MAC $(station_mac "$from"), station $from's"
    CLONING=""
    restart_station "$station" reboot
}

# The station a clone has begun on and not yet reset.
CLONING=""
undo_unstarted_clone() {
    [ -n "$CLONING" ] || return 0
    ip -n "$(station_ns "$CLONING")" link set eth0 address "$(station_mac "$CLONING")" 2>/dev/null || true
    rm -f "$STATE/stations/$CLONING/cloned"
    CLONING=""
}

unclone_station() {
    local station=$1 dir="$STATE/stations/$1"
    check_station "$station"
    [ -f "$dir/cloned" ] || die "station $station has its own MAC address ($(station_mac "$station")); nothing to undo"
    [ "$START_KELDO" = yes ] || die "this lab did not start keldo on its stations (--no-keldo, or --ssh without --keldo): a clone is reset by the lab"
    [ ! -e "$dir/restart" ] || die "station $station is being restarted already"
    find_keldo "$station"
    set_station_mac "$station" "$(station_mac "$station")"
    rm -f "$dir/cloned"
    echo "station $station: MAC $(station_mac "$station"), its own again"
    restart_station "$station" reboot
}
