# shellcheck shell=bash
# Process trees of the servers the scripts start (sshd, smbd and their children).

# A process and all its descendants, one pid a line.
descendants() {
    local pid=$1 child children=()
    echo "$pid"
    # Each task's list ends in a blank and no newline: read takes them all at once.
    read -r -d '' -a children < <(cat /proc/"$pid"/task/*/children 2>/dev/null) || true
    for child in "${children[@]}"; do descendants "$child"; done
}

# Whether any of the PIDs still runs: a zombie has ended, although kill -0 still finds it
# until an init that reaps slowly gets to it. Read with builtins: callers ask it of many
# processes at a time, over and over.
any_running() {
    local pid key state
    for pid in "$@"; do
        state=""
        { while read -r key state _; do [ "$key" = State: ] && break; state=""; done <"/proc/$pid/status"; } 2>/dev/null ||
            continue
        [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ] && return 0
    done
    return 1
}

# Ends a process and its descendants: asked first, killed after at most 3 seconds.
stop_process_tree() {
    local all=() i
    mapfile -t all < <(descendants "$1")
    kill "${all[@]}" 2>/dev/null || true
    for ((i = 0; i < 30; i++)); do any_running "${all[@]}" || break; sleep 0.1; done
    kill -9 "${all[@]}" 2>/dev/null || true
}

# "PID COMM NAMESPACE" for every process in the named network namespaces, in one pass
# over /proc: one look a namespace took half a minute at 64 busy ones.
netns_processes() {
    local inodes
    [ $# -gt 0 ] || return 0
    inodes=$(stat -L -c '%i %n' "${@/#//run/netns/}" 2>/dev/null | sed 's|/run/netns/||' | tr '\n' ' ')
    [ -n "$inodes" ] || return 0
    # Processes that end during the look make find complain; they are gone anyway.
    { find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -printf '%h %l\n' 2>/dev/null || true; } |
        awk -v map="$inodes" '
            BEGIN { n = split(map, m, " "); for (i = 1; i < n; i += 2) name["net:[" m[i] "]"] = m[i + 1] }
            $2 in name {
                pid = $1; sub(/^\/proc\//, "", pid); sub(/\/ns$/, "", pid); comm = ""
                if ((getline comm < ("/proc/" pid "/comm")) > 0) print pid, comm, name[$2]
                close("/proc/" pid "/comm")
            }'
}
