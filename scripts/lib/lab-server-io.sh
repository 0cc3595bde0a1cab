# shellcheck shell=bash
# The processes and io of a server on behalf of one station, on the station's own
# server (scripts/lab).
# Reads LAB_ID, BLOCK, STATIONS and SERVERS.

# The server processes holding a connection from the station, and their children, one a line.
server_pids() {
    local station=$1 pid
    check_station "$station"
    for pid in $(ip netns exec "$(station_server_ns "$station")" ss -tnpH state established "( sport = :22 )" 2>/dev/null |
        awk -v peer="$(station_ip "$station"):" 'index($4, peer) == 1' | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u); do
        descendants "$pid"
    done | sort -u
}

server_io() {
    local station=$1 field=$2 pid total=0 value pids
    pids=$(server_pids "$station")
    for pid in $pids; do
        value=$(awk -v f="$field:" '$1 == f { print $2 }' /proc/"$pid"/io 2>/dev/null)
        total=$((total + ${value:-0}))
    done
    echo "$total"
}
