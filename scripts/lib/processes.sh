# Process trees of the servers the scripts start (sshd, smbd and their children).

# A process and all its descendants, one pid a line.
descendants() {
    local pid=$1 child
    echo "$pid"
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

# Ends a process and its descendants: asked first, killed after at most 3 seconds.
stop_process_tree() {
    local all
    all=$(descendants "$1")
    kill $all 2>/dev/null || true
    for _ in $(seq 30); do kill -0 $all 2>/dev/null || break; sleep 0.1; done
    kill -9 $all 2>/dev/null || true
}
