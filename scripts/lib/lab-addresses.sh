# shellcheck shell=bash
# The lab's addresses and network namespaces (scripts/lab): names, MACs and /30s of its
# stations, the host's limits for N of them, the block and link of a lab with --ssh, and
# the processes in the lab's namespaces. Reads LAB_ID, BLOCK, STATE and STATIONS.

server_ns() { echo "klab-$LAB_ID-srv"; }
station_ns() { echo "klab-$LAB_ID-$1"; }
station_mac() { printf '02:4b:4c:44:00:%02x' "$1"; }
# Station N's /30 within the lab's block: the server is .1 of it, the station .2.
station_address() {
    local at=$((1024 * BLOCK + 4 * $1 + $2))
    echo "10.77.$((at / 256)).$((at % 256))"
}
station_ip() { station_address "$1" 2; }
server_ip() { station_address "$1" 1; }
controller_address() { echo "10.77.252.$((4 * BLOCK + $1))"; }

# The lab's own namespaces, found by their exact names: its server's and its stations'.
lab_namespaces() {
    ip netns list 2>/dev/null | awk '{print $1}' | grep -xE "klab-$LAB_ID-(srv|[0-9]+)" || true
}

# "PID COMM NAMESPACE" for every process in the lab's namespaces.
lab_processes() {
    # shellcheck disable=SC2046
    netns_processes $(lab_namespaces)
}

# What the host must allow for N stations, as "SETTING NEEDED": the neighbour table
# holds an entry on each side of every link (all namespaces share its limits), and
# every station's link feeds the per-core backlog of packets that veth pairs share.
# No process of the lab holds an inotify instance, so their limit is not asked for.
host_needs() {
    local n=$1
    echo "net.ipv4.neigh.default.gc_thresh2 $((2 * n + 128))"
    echo "net.ipv4.neigh.default.gc_thresh3 $((2 * n + 128))"
    echo "net.core.netdev_max_backlog $((8 * n))"
}

check_host() {
    local setting need have short=""
    while read -r setting need; do
        have=$(cat "/proc/sys/${setting//.//}" 2>/dev/null) || continue
        [ "$have" -ge "$need" ] || short+="    sysctl -w $setting=$need    # now $have"$'\n'
    done < <(host_needs "$STATIONS")
    [ -z "$short" ] || die "this host's limits are too small for $STATIONS stations; raise them (as root):
$short(or in /etc/sysctl.d/ for good)"
}

# Takes the first free block: its link's name is the claim, and no address or route of
# this host may fall into the block's range already.
claim_block() {
    local block octets
    octets=$( { ip -4 -o addr show; ip -4 -o route show; } | grep -o '10\.77\.[0-9]*\.' | cut -d. -f3 | sort -un || true)
    for ((block = 1; block <= 62; block++)); do
        awk -v low=$((4 * block)) -v high=$((4 * block + 3)) '$1 >= low && $1 <= high { found = 1 } END { exit !found }' \
            <<<"$octets" && continue
        ip link add "klab-ctl$block" type veth peer name "klab$$c" 2>/dev/null || continue
        BLOCK=$block
        echo "klab-ctl$block" >"$STATE/controller-link"
        return 0
    done
    die "no free block of addresses for a lab with --ssh (62 are up?)"
}

# The host's link into the server's namespace and the routes through it, so that a
# controller here reaches the stations' sshds. One route for each of the block's /24s,
# so that any other lab's look at this host's routes sees the whole block taken.
controller_link() {
    local srv=$1 link k
    link=$(cat "$STATE/controller-link")
    ip link set "klab$$c" netns "$srv"
    ip -n "$srv" link set "klab$$c" name controller
    ip addr add "$(controller_address 1)/30" dev "$link"
    ip -n "$srv" addr add "$(controller_address 2)/30" dev controller
    ip link set "$link" up
    ip -n "$srv" link set controller up
    ip netns exec "$srv" sysctl -qw net.ipv4.ip_forward=1
    for ((k = 0; k < 4; k++)); do
        echo "route add 10.77.$((4 * BLOCK + k)).0/24 via $(controller_address 2) dev $link"
    done | ip -batch -
}
