# shellcheck shell=bash
# The stations' own sshds of a lab with --ssh (scripts/lab). Reads STATE and STATIONS.

# Each station's sshd for a controller, on its own address; all start together.
start_station_sshds() {
    local i ns started=()
    for ((i = 1; i <= STATIONS; i++)); do
        ns=$(station_ns "$i")
        mkdir -p "$STATE/stations/$i/sshd"
        ( join_cpu_group stations "$BASHPID"
          SHARE_NETNS=$ns share_sshd_start "$STATE/stations/$i/sshd" "$STATE/keys/station-host" \
            "$STATE/keys/controller_authorized_keys" login 22 root "$(station_ip "$i")" >/dev/null 2>&1 ||
            echo "station $i's sshd did not start (see $STATE/stations/$i/sshd/sshd.log)" >"$STATE/stations/$i/failed" ) &
        started+=($!)
    done
    wait "${started[@]}"
    for ((i = 1; i <= STATIONS; i++)); do
        [ ! -f "$STATE/stations/$i/failed" ] || die "$(cat "$STATE/stations/$i/failed")"
    done
}
