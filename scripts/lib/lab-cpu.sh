# shellcheck shell=bash
# The lab's CPU groups (scripts/lab), named after LAB_ID. The kernel puts every session
# (each station's window, each of the server's connections) in a scheduling group of its
# own, so a priority set on the server or on the terminal server counts for nothing
# against 250 stations; groups of the lab's own do: the server and the stations weigh
# the same, so the server always answers within the mounts' keep-alive bound, and the
# terminal server gets its turn. On a host without the cpu controller the lab runs
# ungrouped.

cpu_groups() {
    if [ -w /sys/fs/cgroup/cpu/cpu.shares ]; then echo "/sys/fs/cgroup/cpu/klab-$LAB_ID"; fi
}

# make_cpu_groups N: the lab weighs as much as two busy sessions of this host (the kernel
# gives each session one weight of 1024): a controller beside it, whose one session holds
# the fleet's every worker and ssh client, then gets a third of the machine while a job
# runs, where a lab weighing 250 processes left it a core for 250 stations' tasks; when
# nothing else runs, the lab has every core all the same. A lab of one station weighs one.
make_cpu_groups() {
    local top stations=$1 share
    top=$(cpu_groups)
    [ -n "$top" ] || return 0
    [ "$stations" -le 2 ] || stations=2
    share=$((1024 * stations))
    mkdir -p "$top/server" "$top/stations" "$top/screens"
    echo "$share" >"$top/cpu.shares"
    echo "$share" >"$top/server/cpu.shares"
    echo "$share" >"$top/stations/cpu.shares"
    echo $((share / 8 > 2 ? share / 8 : 2)) >"$top/screens/cpu.shares"
}

# join_cpu_group GROUP PID: the process (and what it starts from now on) into GROUP.
join_cpu_group() {
    local top
    top=$(cpu_groups)
    [ -n "$top" ] && [ -d "$top/$1" ] || return 0
    echo "$2" >"$top/$1/cgroup.procs"
}

remove_cpu_groups() {
    local top group tries
    top=$(cpu_groups)
    [ -n "$top" ] && [ -d "$top" ] || return 0
    for ((tries = 0; tries < 20; tries++)); do
        for group in server stations screens; do [ ! -d "$top/$group" ] || rmdir "$top/$group" 2>/dev/null || true; done
        rmdir "$top" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "lab: the CPU group $top still holds processes" >&2
}
