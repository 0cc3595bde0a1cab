# shellcheck shell=bash
# The lab's addresses and network namespaces (scripts/lab): its servers and which
# stations each serves, names, MACs and /30s of its stations, the host's limits for N of
# them, the blocks and links of a lab with --ssh, and the processes in the lab's
# namespaces. Reads LAB_ID, BLOCK, STATE, STATIONS, SERVERS, SERVED and SSH.

# Server S's stations are one run of numbers: the first N%K servers take one station
# more than the others, so server 1 holds 1..ceil(N/K) and no server is left empty.
server_first() {
    local s=$(($1 - 1)) per=$((STATIONS / SERVERS)) more=$((STATIONS % SERVERS))
    echo $((s * per + (s < more ? s : more) + 1))
}
server_last() { echo $(($(server_first $(($1 + 1))) - 1)); }
# In STATION_SERVER and STATION_INDEX (its place among its server's stations), without a
# subshell: every address and name of a station goes through it.
place_station() {
    local i=$1 per=$((STATIONS / SERVERS)) more=$((STATIONS % SERVERS)) big
    big=$(((per + 1) * more))
    if [ "$i" -le "$big" ]; then
        STATION_SERVER=$(((i - 1) / (per + 1) + 1))
        STATION_INDEX=$(((i - 1) % (per + 1) + 1))
    else
        STATION_SERVER=$((more + (i - big - 1) / per + 1))
        STATION_INDEX=$(((i - big - 1) % per + 1))
    fi
}
station_server() { place_station "$1"; echo "$STATION_SERVER"; }

# A lab of one server keeps the names it always had.
server_ns() {
    if [ "$SERVERS" -eq 1 ]; then echo "klab-$LAB_ID-srv"; else echo "klab-$LAB_ID-srv${1:-1}"; fi
}
station_server_ns() { place_station "$1"; server_ns "$STATION_SERVER"; }
# Where server S keeps its sshd's config, pid and log, and the directory it serves.
server_state() {
    if [ "$SERVERS" -eq 1 ]; then echo "$STATE"; else echo "$STATE/servers/$1"; fi
}
served_dir() {
    if [ "$SERVERS" -eq 1 ]; then echo "$SERVED"; else echo "$SERVED/server$1"; fi
}
station_ns() { echo "klab-$LAB_ID-$1"; }
# Two bytes of the station's number: unique past 255, and today's MAC below it.
station_mac() { printf '02:4b:4c:44:%02x:%02x' $(($1 / 256)) $(($1 % 256)); }
# Station N's /30 within its server's block (the lab's first block and those after it,
# one a server): the server is .1 of it, the station .2.
station_address() {
    place_station "$1"
    local at=$((1024 * (BLOCK + STATION_SERVER - 1) + 4 * STATION_INDEX + $2))
    echo "10.77.$((at / 256)).$((at % 256))"
}
station_ip() { station_address "$1" 2; }
server_ip() { station_address "$1" 1; }
# Server S's one address for all its stations (on its loopback, routed over each
# station's link): in its block's last /30s, which no station takes (250 at most).
service_address() { echo "10.77.$((4 * (BLOCK + $1 - 1) + 3)).253"; }
# controller_address S PART: the host's end (1) and server S's end (2) of the link
# between them; PART 0 names the /30.
controller_address() { echo "10.77.252.$((4 * (BLOCK + $1 - 1) + $2))"; }

# The lab's own namespaces, found by their exact names: its servers' and its stations'.
lab_namespaces() {
    ip netns list 2>/dev/null | awk '{print $1}' | grep -xE "klab-$LAB_ID-(srv[0-9]*|[0-9]+)" || true
}
# An awk pattern that a server's namespace matches and no station's.
server_ns_pattern() { echo "^klab-$LAB_ID-srv[0-9]*\$"; }

# "PID COMM NAMESPACE" for every process in the lab's namespaces.
lab_processes() {
    # shellcheck disable=SC2046
    netns_processes $(lab_namespaces)
}

# What one station costs the host, measured on a lab of 20 (its processes in its
# namespace, and the two sshd processes of its connection on its server): tasks (bash,
# ssh, sshfs's 5 threads, keldo; the server's 2), open files (21 in the station, 10 each
# in the server's two, its window's pty in the terminal server) and memory, the PSS of
# those processes, in kB (5.6 MB at 20, about 6 at 250). A station's sshd (--ssh) adds a
# task, 5 files and 1.4 MB, and the fleet's session on it a pty.
STATION_TASKS=10
STATION_FILES=42
STATION_KB=6144
STATION_SSH_TASKS=1
STATION_SSH_FILES=5
STATION_SSH_KB=1434

# What the host must allow for N stations, as "SETTING NEEDED": the neighbour table
# holds an entry on each side of every link (all namespaces share its limits), and
# every station's link feeds the per-core backlog of packets that veth pairs share; the
# tasks, open files and ptys are what runs now and what the lab adds: one pty a window,
# and with --ssh one more a station for the fleet's session. No process of the lab
# holds an inotify instance (none of the stations', the servers' or the terminal
# server's, looked for on a lab up), so their limit is not asked for.
host_needs() {
    local n=$1 ssh=0 tasks files ptys nr
    [ "$SSH" != yes ] || ssh=1
    tasks=$((STATION_TASKS + ssh * STATION_SSH_TASKS))
    files=$((STATION_FILES + ssh * STATION_SSH_FILES))
    ptys=$((n + 1 + ssh * n))
    nr=$(cut -d/ -f2 /proc/loadavg | cut -d' ' -f1)
    echo "net.ipv4.neigh.default.gc_thresh2 $((2 * n + 128))"
    echo "net.ipv4.neigh.default.gc_thresh3 $((2 * n + 128))"
    echo "net.core.netdev_max_backlog $((8 * n))"
    # The kernel keeps the lowest 300 pids for itself.
    echo "kernel.pid_max $((nr + tasks * n + SERVERS + 300))"
    echo "kernel.threads-max $((nr + tasks * n + SERVERS))"
    echo "fs.file-max $(($(cut -f1 /proc/sys/fs/file-nr) + files * n + 64 * SERVERS))"
    echo "kernel.pty.max $(($(cat /proc/sys/kernel/pty/nr) + ptys))"
}

# raise_limit FLAG NEED NAME: this shell's soft limit (which the terminal server, the
# sshds and the stations inherit) raised to NEED, and the hard one with it where it is
# lower and may be raised; fails when neither can be.
raise_limit() {
    local flag=$1 need=$2 soft
    soft=$(ulimit -S "$flag")
    [ "$soft" = unlimited ] || [ "$soft" -ge "$need" ] && return 0
    ulimit -S "$flag" "$need" 2>/dev/null || ulimit "$flag" "$need" 2>/dev/null
}

check_host() {
    local setting need have short="" ssh=0 tasks root_tasks kb available
    [ "$SSH" != yes ] || ssh=1
    while read -r setting need; do
        have=$(cat "/proc/sys/${setting//.//}" 2>/dev/null) || continue
        [ "$have" -ge "$need" ] || short+="    sysctl -w $setting=$need    # now $have"$'\n'
    done < <(host_needs "$STATIONS")
    # The terminal server holds every window's pty in one process, and ip's batch that
    # makes the links keeps open each namespace it has named, two a station.
    need=$((2 * STATIONS + 64))
    raise_limit -n "$need" ||
        short+="    ulimit -n $need    # open files of one process (RLIMIT_NOFILE), now $(ulimit -Sn), at most $(ulimit -Hn) here; fs.nr_open bounds it, now $(cat /proc/sys/fs/nr_open)"$'\n'
    # Every task of the lab is root's, counted with root's others (where the kernel
    # bounds root's at all: in a user namespace of its own).
    tasks=$((STATION_TASKS + ssh * STATION_SSH_TASKS))
    root_tasks=$(ps -e -L -o ruid= 2>/dev/null | awk '$1 == 0 { n++ } END { print n + 0 }')
    need=$((root_tasks + tasks * STATIONS + SERVERS))
    raise_limit -u "$need" ||
        short+="    ulimit -u $need    # root's tasks (RLIMIT_NPROC), now $(ulimit -Su), at most $(ulimit -Hu) here"$'\n'
    kb=$((STATIONS * (STATION_KB + ssh * STATION_SSH_KB)))
    available=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
    [ -z "$available" ] || [ "$available" -ge "$kb" ] ||
        short+="    memory: $STATIONS stations take about $((kb / 1024)) MB, $((available / 1024)) MB are available (MemAvailable); end other work or take fewer stations"$'\n'
    [ -z "$short" ] || die "this host's limits are too small for $STATIONS stations; raise them (as root):
$short(sysctl settings in /etc/sysctl.d/ for good, ulimit in the shell that starts the lab or in limits.conf)"
}

# Takes the first run of K free blocks (K: the lab's servers): their links' names are
# the claim, and no address or route of this host may fall into their range already.
claim_blocks() {
    local block s octets links=()
    octets=$( { ip -4 -o addr show; ip -4 -o route show; } | grep -o '10\.77\.[0-9]*\.' | cut -d. -f3 | sort -un || true)
    for ((block = 1; block + SERVERS - 1 <= 62; block++)); do
        awk -v low=$((4 * block)) -v high=$((4 * (block + SERVERS) - 1)) '$1 >= low && $1 <= high { found = 1 } END { exit !found }' \
            <<<"$octets" && continue
        links=()
        for ((s = 1; s <= SERVERS; s++)); do
            ip link add "klab-ctl$((block + s - 1))" type veth peer name "klab$$c$s" 2>/dev/null || break
            links+=("klab-ctl$((block + s - 1))")
        done
        if [ ${#links[@]} -eq "$SERVERS" ]; then
            BLOCK=$block
            printf '%s\n' "${links[@]}" >"$STATE/controller-link"
            return 0
        fi
        for s in "${links[@]}"; do ip link del "$s" 2>/dev/null || true; done
    done
    die "no $SERVERS free blocks of addresses in a row for a lab with --ssh (62 in all)"
}

# The host's link into server S's namespace and the routes through it, so that a
# controller here reaches the stations' sshds. One route for each of the block's /24s,
# so that any other lab's look at this host's routes sees the whole block taken.
controller_link() {
    local s=$1 srv link k
    srv=$(server_ns "$s")
    link=$(sed -n "${s}p" "$STATE/controller-link")
    ip link set "klab$$c$s" netns "$srv"
    ip -n "$srv" link set "klab$$c$s" name controller
    ip addr add "$(controller_address "$s" 1)/30" dev "$link"
    ip -n "$srv" addr add "$(controller_address "$s" 2)/30" dev controller
    ip link set "$link" up
    ip -n "$srv" link set controller up
    ip netns exec "$srv" sysctl -qw net.ipv4.ip_forward=1
    for ((k = 0; k < 4; k++)); do
        echo "route add 10.77.$((4 * (BLOCK + s - 1) + k)).0/24 via $(controller_address "$s" 2) dev $link"
    done | ip -batch -
}
