# shellcheck shell=bash
# The lab's stations (scripts/lab): each one's parameters and run script, what state it
# is in, and the start of all of them together. Reads STATE, STATIONS, SERVERS, ROOT,
# SERVED, KELDO_PARAMETERS and KELDO_COMM; sets MOUNTED_AFTER.

# Each station's own parameters, quoted for its run script.
station_parameters() {
    local station=$1
    local quoted="" own="KELDO_LAB_PARAMS_$station" words=() a
    if [ -n "${!own+set}" ]; then
        read -ra words <<<"${!own}"
    else
        words=("${KELDO_PARAMETERS[@]}")
    fi
    for a in "${words[@]}"; do quoted+=" $(printf '%q' "$a")"; done
    echo "${quoted# }"
}

# A station mounts the share, says so, and starts keldo once up gives the word: the
# whole lab's ssh handshakes do not wait behind running stations, and every keldo
# starts at the same moment, as a lab switched on together does. A keldo that ends with
# a word in "restart" left by lab restart (lab-faults.sh) runs again at once on the same
# mount; after "reboot" it reads a boot id of the station's own, bound over the kernel's
# in a mount namespace of its own, and exec'd so that its pid is the one looked for.
write_run_script() {
    # shellcheck disable=SC2153 # the lab's STATE, not a misspelt local
    local i=$1 keldo=$2 dir="$STATE/stations/$1"
    cat >"$dir/run.sh" <<RUN
#!/usr/bin/env bash
export LC_ALL=C.UTF-8
source $(printf '%q' "$ROOT/scripts/lib/share.sh")
share_mount root@$(server_ip "$i"):$(printf '%q' "$(served_dir "$(station_server "$i")")") $(printf '%q' "$dir/mnt") 22 $(printf '%q' "$STATE/keys/user") $(printf '%q' "$STATE/stations/known_hosts") ||
  { echo "station $i: mount failed"; echo "the mount failed" > $(printf '%q' "$dir/failed"); exit 1; }
cd $(printf '%q' "$dir/mnt") || { echo "the mount point is gone" > $(printf '%q' "$dir/failed"); exit 1; }
echo \$\$ > $(printf '%q' "$dir/shell.pid")
until [ -e $(printf '%q' "$STATE/stations/go") ]; do sleep 0.2; done
boot=""
while :; do
  if [ -n "\$boot" ]; then
    unshare -m --propagation private sh -c 'mount --bind "\$0" /proc/sys/kernel/random/boot_id && exec "\$@"' $(printf '%q' "$dir/boot_id") $(printf '%q' "$keldo") $(cat "$dir/parameters")
  else
    $(printf '%q' "$keldo") $(cat "$dir/parameters")
  fi
  rc=\$?
  [ -f $(printf '%q' "$dir/restart") ] || break
  read -r kind < $(printf '%q' "$dir/restart")
  rm -f $(printf '%q' "$dir/restart")
  if [ "\$kind" = reboot ]; then
    cat /proc/sys/kernel/random/uuid > $(printf '%q' "$dir/boot_id.new") && mv $(printf '%q' "$dir/boot_id.new") $(printf '%q' "$dir/boot_id") && boot=yes
  fi
  # The killed keldo left its terminal raw and its screen standing, as a reset would not.
  stty sane 2>/dev/null
  printf '\\033[H\\033[2J'
done
echo \$rc > $(printf '%q' "$dir/exit-code")
cd /
fusermount3 -uz $(printf '%q' "$dir/mnt") 2>/dev/null
RUN
    chmod +x "$dir/run.sh"
}

# Station N's state now, in STATION_STATE: mounted (waiting for the word), running (its
# keldo runs), ended (it ran and ended), failed (the mount), or starting. No subshell:
# a large lab is looked at many times over on a loaded machine.
station_state() {
    local dir="$STATE/stations/$1"
    STATION_STATE=starting
    if [ -f "$dir/failed" ]; then STATION_STATE=failed; return; fi
    if [ -f "$dir/exit-code" ]; then STATION_STATE=ended; return; fi
    station_keldo "$1" || return 0
    STATION_STATE=mounted
    [ -z "$STATION_KELDO" ] || STATION_STATE=running
}

# The pid of station N's keldo, the run script's child, in STATION_KELDO (empty while
# none runs); fails while the run script has not said where it is.
station_keldo() {
    local pid kids kid comm
    STATION_KELDO=""
    [ -f "$STATE/stations/$1/shell.pid" ] && read -r pid <"$STATE/stations/$1/shell.pid" 2>/dev/null || return 1
    # The children list has no newline at its end, so read reports its end of file.
    kids=""
    read -r -d '' kids <"/proc/$pid/task/$pid/children" 2>/dev/null || true
    for kid in $kids; do
        read -r comm 2>/dev/null <"/proc/$kid/comm" && [ "$comm" = "$KELDO_COMM" ] && STATION_KELDO=$kid
    done
    return 0
}

# Waits until no station is in STATE any more, for at most SECONDS.
wait_past() {
    local state=$1 seconds=$2 waited i pending
    for ((waited = 0; waited < seconds * 4; waited++)); do
        pending=0
        for ((i = 1; i <= STATIONS; i++)); do
            station_state "$i"
            [ "$STATION_STATE" != "$state" ] || pending=$((pending + 1))
        done
        [ $pending -gt 0 ] || return 0
        sleep 0.25
    done
}

# Whether station N's screen, as last looked at, shows a failure, or its connection
# number (the header's "Log NN": keldo has claimed it and runs its test).
screen_failed() { grep -qF ' FEHLER ' "$STATE/stations/screens-at-up/st$1.txt" 2>/dev/null; }
screen_claimed() { sed -n 2p "$STATE/stations/screens-at-up/st$1.txt" 2>/dev/null | grep -q ' Log [0-9]'; }

# Mounts everywhere, then the word to start, then until every station's keldo runs and
# shows its connection number or a failure; names those that failed, did not start or
# ended, with what their screens show, and fails then.
start_stations() {
    local i state bad="" waited pending
    wait_past starting $((60 + STATIONS / 2))
    # shellcheck disable=SC2034 # for print_summary (lab-up.sh)
    MOUNTED_AFTER=$SECONDS
    touch "$STATE/stations/go"
    wait_past mounted $((30 + STATIONS / 4))
    for ((waited = SECONDS; SECONDS - waited < 30 + STATIONS / 4;)); do
        screens "$STATE/stations/screens-at-up" 2>/dev/null || true
        pending=0
        for ((i = 1; i <= STATIONS; i++)); do
            station_state "$i"
            [ "$STATION_STATE" = running ] && ! screen_failed "$i" && ! screen_claimed "$i" && pending=$((pending + 1))
        done
        [ $pending -gt 0 ] || break
        sleep 0.5
    done
    for ((i = 1; i <= STATIONS; i++)); do
        station_state "$i"
        state=$STATION_STATE
        if [ "$state" = running ]; then
            if screen_failed "$i"; then state="showing a failure"
            elif ! screen_claimed "$i"; then state="no connection number on its screen"
            fi
        fi
        case $state in
        running) continue ;;
        ended) state="keldo ended with exit code $(cat "$STATE/stations/$i/exit-code")" ;;
        failed) state=$(cat "$STATE/stations/$i/failed") ;;
        mounted) state="keldo did not start" ;;
        starting) state="not mounted yet" ;;
        esac
        bad+="  station $i: $state"$'\n'
        [ -f "$STATE/stations/screens-at-up/st$i.txt" ] &&
            bad+="$(grep -v '^[▓[:space:]]*$' "$STATE/stations/screens-at-up/st$i.txt" | sed 's/^/    | /' | head -8)"$'\n'
    done
    [ -z "$bad" ] || die "not every station's keldo runs:
$bad"
}
