# shellcheck shell=bash
# Bringing the lab up (scripts/lab), and the summary it prints once every station runs.

up() {
    [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces, FUSE mounts)"
    local tool
    for tool in ip tmux sshfs /usr/sbin/sshd ssh-keygen fusermount3 nsenter; do
        command -v "$tool" >/dev/null || die "$tool is missing"
    done
    # The stations run it from their mounts: a relative path would not be found there.
    local keldo
    keldo=$(realpath -m -- "${KELDO_BIN:-$ROOT/build/keldo}")
    [ "$START_KELDO" = no ] || [ -x "$keldo" ] || die "no keldo at $keldo (build it first: scripts/test or cmake)"
    # For station_state and station_keldo (lab-stations.sh), and kept in lab.env.
    KELDO_COMM=$(basename "$keldo" | cut -c1-15)
    check_host
    mkdir -p "$STATE"
    [ ! -f "$STATE/lab.env" ] || die "a lab is already up at $STATE (lab down -s $STATE)"
    [ ! -d "$STATE/stations" ] || die "$STATE holds the rest of a lab (lab down -s $STATE)"
    # With several servers, -d names the folder that holds each one's directory.
    if [ "$SERVERS" -eq 1 ]; then SERVED=${SERVED:-$STATE/server}; else SERVED=${SERVED:-$STATE/served}; fi
    mkdir -p "$SERVED"
    SERVED=$(cd "$SERVED" && pwd)
    local s
    for ((s = 1; s <= SERVERS; s++)); do mkdir -p "$(served_dir "$s")"; done
    if [ "$SSH" = yes ]; then
        # The inventory holds these paths unquoted.
        [[ $STATE =~ ^[A-Za-z0-9._/+-]+$ && $SERVED =~ ^[A-Za-z0-9._/+-]+$ && $keldo =~ ^[A-Za-z0-9._/+-]+$ ]] ||
            die "with --ssh, STATE, the served directory and keldo's path take only letters, digits and . _ / + -"
    fi
    # From here on, whatever goes wrong takes down what was made.
    # shellcheck disable=SC2154 # rc is the trap's own
    trap 'rc=$?; trap - EXIT; if [ $rc -ne 0 ]; then echo "lab: up failed; taking down what it made" >&2; down; fi; exit $rc' EXIT
    trap 'exit 1' INT TERM HUP

    mkdir -p "$STATE/keys" "$STATE/stations"
    chmod 700 "$STATE/keys"
    share_key "$STATE/keys/host"
    share_key "$STATE/keys/user"
    cp "$STATE/keys/user.pub" "$STATE/keys/authorized_keys"

    local i
    make_cpu_groups "$STATIONS"
    [ "$SSH" = no ] || claim_blocks
    # In batches: one ip process for all namespaces and links, one for each server's side.
    {
        for ((s = 1; s <= SERVERS; s++)); do echo "netns add $(server_ns "$s")"; done
        for ((i = 1; i <= STATIONS; i++)); do
            echo "netns add $(station_ns "$i")"
            echo "link add name st$i netns $(station_server_ns "$i") type veth peer name eth0 netns $(station_ns "$i") address $(station_mac "$i")"
        done
    } | ip -batch -
    for ((s = 1; s <= SERVERS; s++)); do
        {
            echo "link set lo up"
            [ "$SERVERS" -eq 1 ] || echo "addr add $(service_address "$s")/32 dev lo"
            for ((i = $(server_first "$s"); i <= $(server_last "$s"); i++)); do
                echo "addr add $(server_ip "$i")/30 dev st$i"
                echo "link set st$i up"
            done
        } | ip -n "$(server_ns "$s")" -batch -
    done
    # shellcheck disable=SC2016 # expanded by that sh
    for ((i = 1; i <= STATIONS; i++)); do
        mkdir -p "$STATE/stations/$i/mnt"
        station_parameters "$i" >"$STATE/stations/$i/parameters"
        {
            printf 'addr add %s/30 dev eth0\nlink set lo up\nlink set eth0 up\n' "$(station_ip "$i")"
            s=$(station_server "$i")
            [ "$SSH" = no ] || echo "route add $(controller_address "$s" 0)/30 via $(server_ip "$i")"
            [ "$SERVERS" -eq 1 ] || echo "route add $(service_address "$s")/32 via $(server_ip "$i")"
        } >"$STATE/stations/$i/ip.batch"
        echo "$(station_ns "$i") $STATE/stations/$i/ip.batch"
    done | xargs -P 8 -n 2 sh -c 'ip -n "$0" -batch "$1"'
    # One listening socket for all of a server's stations: sshd takes at most 16 listen
    # addresses, and the namespace holds nothing but the lab's links.
    for ((s = 1; s <= SERVERS; s++)); do
        mkdir -p "$(server_state "$s")"
        SHARE_NETNS=$(server_ns "$s") share_sshd_start "$(server_state "$s")" "$STATE/keys/host" "$STATE/keys/authorized_keys" sftp 22 root 0.0.0.0 ||
            die "server $s's sshd did not start (see $(server_state "$s")/sshd.log)"
        # Its sessions, forked later, stay in its group.
        join_cpu_group server "$(cat "$(server_state "$s")/sshd.pid")"
    done

    if [ "$SSH" = yes ]; then
        for ((s = 1; s <= SERVERS; s++)); do controller_link "$s"; done
        share_key "$STATE/keys/controller"
        share_key "$STATE/keys/station-host"
        cp "$STATE/keys/controller.pub" "$STATE/keys/controller_authorized_keys"
        : >"$STATE/known_hosts"
        start_station_sshds
        write_inventory "$keldo"
    fi

    local serving=$SERVED
    [ "$SERVERS" -eq 1 ] || serving="$SERVERS servers, their directories in $SERVED"
    tmux_lab -f /dev/null new-session -d -s lab -n server -x 80 -y 25 "echo 'KELDO lab: $STATIONS stations serving $serving'; sleep infinity"
    tmux_lab set-option -g status off \; set-option -g remain-on-exit on >/dev/null
    local terminal
    terminal=$(tmux_lab display-message -p '#{pid}')
    # The windows it forks now are the stations; then it draws them in a group of its own.
    join_cpu_group stations "$terminal"
    if [ "$START_KELDO" = yes ]; then
        # The windows in a few tmux calls, so that every station mounts and starts at once.
        local windows=()
        for ((i = 1; i <= STATIONS; i++)); do
            write_run_script "$i" "$keldo"
            windows+=(new-window -d -t lab -n "st$i" "exec ip netns exec $(station_ns "$i") $(printf '%q' "$STATE/stations/$i/run.sh")")
        done
        tmux_in_chunks 7 "${windows[@]}"
    fi
    # The one terminal server draws every station's screen: starved behind 250 running
    # stations, it would hold up each station's writes to its screen and every look.
    join_cpu_group screens "$terminal"
    {
        echo "STATIONS=$STATIONS"
        echo "SERVERS=$SERVERS"
        echo "SERVED=$(printf '%q' "$SERVED")"
        echo "SSH=$SSH"
        echo "START_KELDO=$START_KELDO"
        echo "BLOCK=$BLOCK"
        echo "KELDO_COMM=$(printf '%q' "$KELDO_COMM")"
    } >"$STATE/lab.env"
    [ "$START_KELDO" = no ] || start_stations
    trap - EXIT INT TERM HUP
    print_summary
}

print_summary() {
    local i own=""
    local s first last
    if [ "$SERVERS" -eq 1 ]; then
        echo "KELDO lab up in $SECONDS s${MOUNTED_AFTER:+ (all mounted after $MOUNTED_AFTER s)}: $STATIONS stations, served directory $SERVED, lab id $LAB_ID"
        echo "  stations 1..$STATIONS: MAC $(station_mac 1) .. $(station_mac "$STATIONS"), address $(station_ip 1) .. $(station_ip "$STATIONS")" \
            "(server $(server_ip 1) .. $(server_ip "$STATIONS"); $0 address N)"
    else
        echo "KELDO lab up in $SECONDS s${MOUNTED_AFTER:+ (all mounted after $MOUNTED_AFTER s)}: $STATIONS stations on $SERVERS servers, lab id $LAB_ID"
        for ((s = 1; s <= SERVERS; s++)); do
            first=$(server_first "$s") last=$(server_last "$s")
            echo "  server $s ($(service_address "$s")) serves $(served_dir "$s") to stations $first..$last:" \
                "MAC $(station_mac "$first") .. $(station_mac "$last"), address $(station_ip "$first") .. $(station_ip "$last")"
        done
        echo "  each station's own address and its server's on its link: $0 address N"
    fi
    if [ "$START_KELDO" = yes ]; then
        echo "  every station's keldo runs: keldo ${KELDO_PARAMETERS[*]}"
        for ((i = 1; i <= STATIONS; i++)); do
            local var="KELDO_LAB_PARAMS_$i"
            [ -z "${!var+set}" ] || own+=" $i"
        done
        [ -z "$own" ] || echo "  stations with parameters of their own:$own"
        echo "  screens: tmux -L $(tmux_socket) attach -t lab:stN; all of them: $0 screens DIR -s $STATE"
    fi
    [ "$SSH" = no ] || echo "  Ansible inventory: $STATE/inventory.ini (ssh -i $STATE/keys/controller -o UserKnownHostsFile=$STATE/known_hosts -o StrictHostKeyChecking=no root@ADDRESS)"
    echo "Tear it down with: $0 down -s $STATE"
}
