# shellcheck shell=bash
# A server's io on behalf of one station, on the station's own server (scripts/lab).
# Reads LAB_ID, BLOCK, STATIONS and SERVERS.

server_io() {
    local station=$1 field=$2 srv pid total=0 value pids=""
    check_station "$station"
    srv=$(station_server_ns "$station")
    # The server processes holding a connection from that station, and their children.
    for pid in $(ip netns exec "$srv" ss -tnpH state established "( sport = :22 )" 2>/dev/null |
        awk -v peer="$(station_ip "$station"):" 'index($4, peer) == 1' | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u); do
        pids+=" $(descendants "$pid")"
    done
    for pid in $(echo "$pids" | tr ' ' '\n' | sort -u); do
        value=$(awk -v f="$field:" '$1 == f { print $2 }' /proc/"$pid"/io 2>/dev/null)
        total=$((total + ${value:-0}))
    done
    echo "$total"
}
