#!/usr/bin/env bash
# The fleet's jobs on a lab of three stations with --ssh, as on real stations: install
# puts the package built by scripts/package on them; mount mounts the share on each
# (again: left as it is) and refuses a mount without the required options; start runs
# the installed keldo in each station's tmux session (again: left alone); keys sends F2
# to station 2 alone; screens fetches the three screens, each with its own station
# number and only station 2 with a speed; stop ends them all with "Kein Fehler,
# Testende", station 2's status line holding the speed its screen showed; report's
# table passes and its CSV and page arrive. Then station 2's link is cut: report,
# screens and stop name it and still do stations 1 and 3.
source "$(dirname "$0")/lib.sh"
e2e_init

refuse() {
    [ -n "${CI:-}" ] && fail "$*"
    skip "$*"
}
for tool in ansible-playbook ip sshfs /usr/sbin/sshd fusermount3 dpkg-deb findmnt nsenter; do
    command -v "$tool" >/dev/null || refuse "no $tool"
done
ip netns add "klab-probe-$$" 2>/dev/null || refuse "no network namespaces here"
ip netns del "klab-probe-$$"
# The stations of a lab share this machine's dpkg: the package lands here.
case $(dpkg-query -W -f='${Status}' keldo 2>/dev/null || true) in
"" | *not-installed) ;;
*) refuse "a keldo package is already on this machine; not replacing it" ;;
esac
for path in /usr/bin/keldo /usr/bin/keldo-report; do
    [ ! -e "$path" ] || refuse "$path exists already; not replacing it"
done

LAB="$KELDO_SOURCE_DIR/scripts/lab"
FLEET="$KELDO_SOURCE_DIR/scripts/fleet"
STATE="$E2E_WORK/${E2E_WORK##*.}-fleet"
INVENTORY="$STATE/inventory.ini"
SERVED="$STATE/server"
PARAMS=(/e=flt /t=60 /w=y)
# Each run its own ssh connections: none left over from another lab at the same addresses.
export ANSIBLE_SSH_CONTROL_PATH_DIR="$E2E_WORK/ssh-control"
export ANSIBLE_LOCAL_TEMP="$E2E_WORK/ansible-tmp"
installed=no

lab() { KELDO_BIN=$KELDO_BIN "$LAB" "$@" -s "$STATE"; }
fleet_cleanup() {
    lab down >/dev/null 2>&1
    [ $installed = no ] || dpkg --purge keldo >/dev/null 2>&1
    e2e_cleanup
}
trap fleet_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -s "$E2E_WORK/fleet.log" ] && { echo "--- last job ---" >&2; tail -40 "$E2E_WORK/fleet.log" >&2; }
    local i
    for i in 1 2 3; do
        echo "--- station $i ---" >&2
        tmux -L "keldo-st$i" capture-pane -p -t keldo >&2 2>/dev/null || true
    done
    exit 1
}

# fleet JOB ARGS...: runs the job; its one-line-per-station summary in $E2E_WORK/summary,
# its exit code in $rc.
fleet() {
    "$FLEET" "$@" -i "$INVENTORY" >"$E2E_WORK/fleet.log" 2>&1
    rc=$?
    sed -n '/^fleet [a-z]*:$/,$p' "$E2E_WORK/fleet.log" >"$E2E_WORK/summary"
}
# line STATION: that station's line of the last summary.
line() { grep "^  $1: " "$E2E_WORK/summary"; }
expect_line() {
    line "$1" | grep -qE -- "$2" || fail "$3: station $1's line is \"$(line "$1")\", not /$2/"
}
board() { printf '4400%02x' "$1"; }
status_file() { echo "$SERVED/status/$(board "$1").flt"; }
ends_with() {
    local want have
    want=$(printf '%b\r\n' "$2" | od -An -tx1 | tr -d ' \n')
    have=$(od -An -tx1 "$1" 2>/dev/null | tr -d ' \n')
    [ -n "$have" ] && [ "${have%"$want"}" != "$have" ]
}
live_screen() { LC_ALL=C.UTF-8 tmux -L "keldo-st$1" capture-pane -p -t keldo 2>/dev/null; }
# The speed in the header of a screen (a file or stdin), without leading zeros.
header_speed() { sed -n 4p "$@" | grep -o '[0-9]* Kb/s' | tr -dc 0-9 | sed 's/^0*//'; }
speed_shown() { [ -n "$(live_screen "$1" | header_speed)" ]; }
# A command in station N's namespaces (each station's sshd has a mount table of its own).
in_station() {
    local n=$1
    shift
    nsenter -t "$(cat "$STATE/stations/$n/sshd/sshd.pid")" -m -n -- "$@"
}
station_shown() { live_screen "$1" | sed -n 2p | grep -q "Nummer $(board "$1")"; }

deb=$(KELDO_BUILD_DIR=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build} "$KELDO_SOURCE_DIR/scripts/package" 2>"$E2E_WORK/package.log") ||
    fail "scripts/package failed: $(tail -20 "$E2E_WORK/package.log")"
lab up --ssh -n 3 >"$E2E_WORK/up.log" 2>&1 || { cat "$E2E_WORK/up.log" >&2; fail "the lab did not come up"; }
[ -f "$INVENTORY" ] || fail "the lab wrote no inventory"
# The address of the server as station N sees it.
server_of() { awk -v h="st$1" '$1 == h { for (i = 2; i <= NF; i++) if ($i ~ /^keldo_server=/) print substr($i, 14) }' "$INVENTORY"; }

# install: the package and what it needs, on every station.
installed=yes
fleet install --deb "$deb"
[ $rc -eq 0 ] || fail "install ended with $rc"
for i in 1 2 3; do expect_line "st$i" "^  st$i: ok: installed keldo $(dpkg-deb -f "$deb" Version)$" install; done
[ -x /usr/bin/keldo ] && [ -x /usr/bin/keldo-report ] || fail "install left no /usr/bin/keldo or keldo-report"

# mount, twice: the second run leaves each mount as it is.
fleet mount
[ $rc -eq 0 ] || fail "mount ended with $rc"
for i in 1 2 3; do
    expect_line "st$i" "ok: mounted root@$(server_of "$i"):$SERVED at $STATE/stations/$i/mnt" mount
    [ "$(in_station "$i" findmnt -n -o FSTYPE --mountpoint "$STATE/stations/$i/mnt")" = fuse.sshfs ] ||
        fail "no sshfs at station $i's mount point"
done
fleet mount
[ $rc -eq 0 ] || fail "a second mount ended with $rc"
for i in 1 2 3; do expect_line "st$i" "ok: already mounted .* left as it is" "second mount"; done

# Station 3 mounted by hand without cache=no and sshfs_sync: refused, the others fine.
mnt3="$STATE/stations/3/mnt"
in_station 3 fusermount3 -u "$mnt3" || fail "could not unmount station 3"
in_station 3 sshfs "root@$(server_of 3):$SERVED" "$mnt3" \
    -o "IdentityFile=$STATE/keys/user,UserKnownHostsFile=/dev/null,StrictHostKeyChecking=no,BatchMode=yes,reconnect,ServerAliveInterval=2,ServerAliveCountMax=2,ConnectTimeout=4" ||
    fail "could not mount station 3 by hand"
fleet mount
[ $rc -ne 0 ] || fail "mount passed a mount without cache=no"
expect_line st3 "FAILED: .*refused.* lacks cache=no,direct_io,sshfs_sync" "mount with wrong options"
expect_line st1 "ok: already mounted" "mount beside a refused one"
in_station 3 fusermount3 -u "$mnt3" || fail "could not unmount station 3's hand-made mount"
fleet mount --limit st3
[ $rc -eq 0 ] || fail "mount of station 3 ended with $rc"
expect_line st3 "ok: mounted" "station 3's new mount"

# start, twice: the second run leaves each keldo alone.
fleet start "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
[ $rc -eq 0 ] || fail "start ended with $rc"
for i in 1 2 3; do expect_line "st$i" "ok: started keldo ${PARAMS[*]}: tmux -L keldo-st$i attach -t keldo" start; done
fleet start "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
for i in 1 2 3; do expect_line "st$i" "ok: running, left alone" "second start"; done
for i in 1 2 3; do
    wait_until 30 "station $i did not show its number" station_shown "$i"
    pid=$(tmux -L "keldo-st$i" list-panes -t keldo -F '#{pane_pid}')
    [ "$(readlink "/proc/$(pgrep -P "$pid" | head -1)/exe")" = /usr/bin/keldo ] || fail "station $i does not run the installed keldo"
done

# keys: F2 to station 2 alone; it measures, the others do not.
fleet keys F2 --limit st2
[ $rc -eq 0 ] || fail "keys ended with $rc"
expect_line st2 "ok: sent F2" keys
line st1 >/dev/null && fail "keys named station 1 too"
wait_until 90 "station 2 showed no speed" speed_shown 2
wait_until 30 "station 2's light stayed red" grep -q gruen "$SERVED/ampel"

# screens: one file per station, what each station shows.
fleet screens --to "$E2E_WORK/screens"
[ $rc -eq 0 ] || fail "screens ended with $rc"
for i in 1 2 3; do
    file="$E2E_WORK/screens/st$i.txt"
    expect_line "st$i" "ok: screen in $file" screens
    [ "$(wc -l <"$file")" -eq 25 ] || fail "station $i's screen has $(wc -l <"$file") lines"
    sed -n 2p "$file" | grep -q "Nummer $(board "$i")" || fail "station $i's screen: $(sed -n 2p "$file")"
done
speed=$(header_speed "$E2E_WORK/screens/st2.txt")
[ -n "$speed" ] || fail "station 2's fetched screen shows no speed: $(sed -n 4p "$E2E_WORK/screens/st2.txt")"
for i in 1 3; do
    [ -z "$(header_speed "$E2E_WORK/screens/st$i.txt")" ] || fail "station $i measured without F2: $(sed -n 4p "$E2E_WORK/screens/st$i.txt")"
done

# stop: every station ends as by Esc.
fleet stop
[ $rc -eq 0 ] || fail "stop ended with $rc"
for i in 1 2 3; do
    expect_line "st$i" "ok: stopped \(exit 255\)" stop
    ends_with "$(status_file "$i")" 'Kein Fehler, Testende' || fail "station $i's status line: $(cat -v "$(status_file "$i")")"
done
grep -aq " 0*$speed Kb/s Kein Fehler, Testende" "$(status_file 2)" || fail "station 2's status line lacks its speed $speed: $(cat -v "$(status_file 2)")"

# report: the table passes; its CSV and page reach the controller.
fleet report --to "$E2E_WORK/report"
[ $rc -eq 0 ] || fail "report ended with $rc"
for i in 1 2 3; do
    grep -qE "^  $(board "$i") +$(board "$i").flt .*Kein Fehler, Testende +ok$" "$E2E_WORK/summary" || fail "report's row of station $i"
done
grep -q "nothing flagged" "$E2E_WORK/summary" || fail "report flags a station"
for i in 1 2 3; do
    grep -q "^\"$(board "$i")\"," "$E2E_WORK/report/report.csv" || fail "report.csv lacks station $i: $(cat "$E2E_WORK/report/report.csv")"
done
grep -q "$(board 2)" "$E2E_WORK/report/report.html" || fail "report.html lacks station 2"

# Station 2's link cut while all run: the jobs name it and still do stations 1 and 3.
fleet start "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
[ $rc -eq 0 ] || fail "the second start ended with $rc"
for i in 1 2 3; do wait_until 30 "station $i did not run again" station_shown "$i"; done
lab cut 2 || fail "lab cut failed"
fleet report --to "$E2E_WORK/report-cut"
[ $rc -ne 0 ] || fail "report passed with station 2 cut off"
expect_line st2 "FAILED: unreachable" "report, cut"
for i in 1 3; do expect_line "st$i" "ok: reachable" "report, cut"; done
grep -qE "^  $(board 1) " "$E2E_WORK/summary" || fail "report with station 2 cut printed no table"
rm -rf "$E2E_WORK/screens"
fleet screens --to "$E2E_WORK/screens"
[ $rc -ne 0 ] || fail "screens passed with station 2 cut off"
expect_line st2 "FAILED: unreachable" "screens, cut"
[ ! -e "$E2E_WORK/screens/st2.txt" ] || fail "a screen of the cut station"
for i in 1 3; do
    expect_line "st$i" "ok: screen" "screens, cut"
    grep -q "Nummer $(board "$i")" "$E2E_WORK/screens/st$i.txt" || fail "station $i's screen with station 2 cut"
done
fleet stop
[ $rc -ne 0 ] || fail "stop passed with station 2 cut off"
expect_line st2 "FAILED: unreachable" "stop, cut"
for i in 1 3; do
    expect_line "st$i" "ok: stopped \(exit 255\)" "stop, cut"
    ends_with "$(status_file "$i")" 'Kein Fehler, Testende' || fail "station $i's status line after the cut: $(cat -v "$(status_file "$i")")"
done
echo PASS
