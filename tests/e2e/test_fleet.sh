#!/usr/bin/env bash
# The fleet's jobs on a lab of three stations with --ssh, as on real stations, each
# station with a package root of its own (copy-on-write over this machine's, so that
# the machine's own keldo, installed or not, is neither needed nor touched): install
# puts the package built by scripts/package on them; mount refuses an inventory or -e
# that tries to loosen the required options or forge a job's own record, mounts the
# share on each (again: left as it is), refuses a mount without the required options,
# whether it was there before or the job's own mount came out wrong; start runs the
# installed keldo in each station's tmux session (again: left alone); keys sends F2 to
# station 2 alone; screens fetches the three screens, each with its own station number
# and only station 2 with a speed; stop ends them all with "Kein Fehler, Testende",
# station 2's status line holding the speed its screen showed; report's table passes and
# its CSV and page arrive, and report --watch brings them again until Ctrl-C ends it,
# nothing of it left running. Then a keldo killed and one that ends without its end line
# are named by stop (their screens kept) and the killed one by report; and with station
# 2's link cut, report, screens and stop name it and still do stations 1 and 3.
source "$(dirname "$0")/lib.sh"
e2e_init

fleet_lab_init fleet dpkg-deb findmnt
# The machine's own keldo, as it was before the test.
host_keldo() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' keldo 2>/dev/null
    stat -c '%n %i %Y' /usr/bin/keldo /usr/bin/keldo-report 2>/dev/null
}
host_before=$(host_keldo)

# The README and the man page state the options of the one list.
for option in ${SHARE_LINK_OPTIONS//,/ } ${SHARE_HONEST_OPTIONS//,/ }; do
    for doc in README.md packaging/man/keldo.1; do
        grep -qF -- "$option" "$KELDO_SOURCE_DIR/$doc" || fail "$doc does not state the mount option $option"
    done
done

PARAMS=(/e=flt /t=60 /w=y)

fail() {
    echo "FAIL: $*" >&2
    [ -s "$E2E_WORK/fleet.log" ] && { echo "--- last job ---" >&2; tail -40 "$E2E_WORK/fleet.log" >&2; }
    local i
    for i in 1 2 3; do
        echo "--- station $i ---" >&2
        tmux -L "$(socket "$i")" capture-pane -p -t keldo >&2 2>/dev/null || true
    done
    exit 1
}

# fleet JOB ARGS...: runs the job (on $inventory, else the lab's); its one-line-per-station
# summary in $E2E_WORK/summary, its exit code in $rc.
fleet() {
    local started=$SECONDS
    "$FLEET" "$@" -i "${inventory:-$INVENTORY}" >"$E2E_WORK/fleet.log" 2>&1
    rc=$?
    echo "fleet $*: exit $rc after $((SECONDS - started)) s"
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
# Station N's tmux socket: the one the lab's inventory names, else the fleet's own.
socket() {
    local named
    named=$(sed -n 's/^keldo_tmux_socket=//p' "$INVENTORY" 2>/dev/null)
    named=${named:-'keldo-{{ inventory_hostname }}'}
    echo "${named//'{{ inventory_hostname }}'/st$1}"
}
live_screen() { LC_ALL=C.UTF-8 tmux -L "$(socket "$1")" capture-pane -p -t keldo 2>/dev/null; }
# The speed in the header of a screen (a file or stdin), without leading zeros.
header_speed() { sed -n 4p "$@" | grep -o '[0-9]* Kb/s' | tr -dc 0-9 | sed 's/^0*//'; }
speed_shown() { [ -n "$(live_screen "$1" | header_speed)" ]; }
# A command in station N's namespaces (each station's sshd has a mount table of its own).
station_pid() { cat "$STATE/stations/$1/sshd/sshd.pid"; }
in_station() {
    local n=$1
    shift
    nsenter -t "$(station_pid "$n")" -m -n -- "$@"
}
mounted_at() { in_station "$1" findmnt -n -o FSTYPE --mountpoint "$STATE/stations/$1/mnt"; }
station_shown() { live_screen "$1" | sed -n 2p | grep -q "Nummer $(board "$1")"; }

deb=$(KELDO_BUILD_DIR=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build} "$KELDO_SOURCE_DIR/scripts/package" 2>"$E2E_WORK/package.log") ||
    fail "scripts/package failed: $(tail -20 "$E2E_WORK/package.log")"
lab up --ssh -n 3 >"$E2E_WORK/up.log" 2>&1 || { cat "$E2E_WORK/up.log" >&2; fail "the lab did not come up"; }
[ -f "$INVENTORY" ] || fail "the lab wrote no inventory"
for i in 1 2 3; do
    private_root_enter "$(station_pid "$i")" "$E2E_WORK/root-$i" || fail "station $i got no package root of its own"
done
# The address of the server as station N sees it.
server_of() { awk -v h="st$1" '$1 == h { for (i = 2; i <= NF; i++) if ($i ~ /^keldo_server=/) print substr($i, 14) }' "$INVENTORY"; }

# Before anything is mounted: settings that would loosen the required options or forge a
# job's own record are refused on every station, from the inventory and from -e alike.
awk '{ print } /^\[stations:vars\]$/ { print "keldo_sshfs_required_options=[]" }' "$INVENTORY" >"$E2E_WORK/loose.ini"
grep -q '^keldo_sshfs_required_options=' "$E2E_WORK/loose.ini" || fail "no [stations:vars] in the lab's inventory"
while IFS='|' read -r what file name extra; do
    read -ra extra_args <<<"$extra"
    inventory=$file fleet mount "${extra_args[@]}"
    [ $rc -ne 0 ] || fail "mount passed with $what"
    for i in 1 2 3; do
        expect_line "st$i" "FAILED: .*$name cannot be set from the inventory or -e" "$what"
        [ -z "$(mounted_at "$i")" ] || fail "$what: station $i was mounted"
    done
done <<CASES
the inventory's keldo_sshfs_required_options=[]|$E2E_WORK/loose.ini|keldo_sshfs_required_options|
-e keldo_sshfs_required_options=[]|$INVENTORY|keldo_sshfs_required_options|-e keldo_sshfs_required_options=[]
-e naming the job's own options|$INVENTORY|fleet_sshfs_options|-e fleet_sshfs_options=reconnect
-e forging a job's record|$INVENTORY|fleet_ok|-e fleet_ok=true
CASES

# install: the package and what it needs, on every station, into its own root.
fleet install --deb "$deb"
[ $rc -eq 0 ] || fail "install ended with $rc"
version=$(dpkg-deb -f "$deb" Version)
for i in 1 2 3; do
    expect_line "st$i" "^  st$i: ok: installed keldo $version$" install
    # shellcheck disable=SC2016 # dpkg-query's format
    [ "$(in_station "$i" dpkg-query -W -f='${Version}' keldo)" = "$version" ] || fail "station $i has no keldo $version"
    in_station "$i" test -x /usr/bin/keldo -a -x /usr/bin/keldo-report || fail "install left station $i no keldo or keldo-report"
done
[ "$(host_keldo)" = "$host_before" ] || fail "install changed the machine's own keldo: $(host_keldo)"

# mount, twice: the second run leaves each mount as it is.
fleet mount
[ $rc -eq 0 ] || fail "mount ended with $rc"
for i in 1 2 3; do
    expect_line "st$i" "ok: mounted root@$(server_of "$i"):$SERVED at $STATE/stations/$i/mnt" mount
    [ "$(mounted_at "$i")" = fuse.sshfs ] || fail "no sshfs at station $i's mount point"
done
fleet mount
[ $rc -eq 0 ] || fail "a second mount ended with $rc"
for i in 1 2 3; do expect_line "st$i" "ok: already mounted .* left as it is" "second mount"; done

# Station 3 mounted by hand without the honest options: refused, the others fine.
mnt3="$STATE/stations/3/mnt"
in_station 3 fusermount3 -u "$mnt3" || fail "could not unmount station 3"
in_station 3 sshfs "root@$(server_of 3):$SERVED" "$mnt3" \
    -o "IdentityFile=$STATE/keys/user,UserKnownHostsFile=/dev/null,StrictHostKeyChecking=no,BatchMode=yes,$SHARE_LINK_OPTIONS" ||
    fail "could not mount station 3 by hand"
fleet mount
[ $rc -ne 0 ] || fail "mount passed a mount without $SHARE_HONEST_OPTIONS"
expect_line st3 "FAILED: .*refused.* lacks $SHARE_HONEST_OPTIONS" "mount with wrong options"
expect_line st1 "ok: already mounted" "mount beside a refused one"
in_station 3 fusermount3 -u "$mnt3" || fail "could not unmount station 3's hand-made mount"

# Station 3's sshfs quietly drops the honest options: the job's own mount comes out
# wrong, the read-back refuses it and takes it down again.
cp /usr/bin/sshfs "$E2E_WORK/sshfs.real"
cat >"$E2E_WORK/sshfs-loose" <<LOOSE
#!/bin/bash
args=()
for a in "\$@"; do
    [ "\${prev:-}" != -o ] || a=\$(tr , '\\n' <<<"\$a" | grep -vxE '${SHARE_HONEST_OPTIONS//,/|}' | paste -sd,)
    prev=\$a
    args+=("\$a")
done
exec -a sshfs $E2E_WORK/sshfs.real "\${args[@]}"
LOOSE
chmod +x "$E2E_WORK/sshfs-loose"
in_station 3 mount --bind "$E2E_WORK/sshfs-loose" /usr/bin/sshfs || fail "could not put the loose sshfs on station 3"
fleet mount --limit st3
in_station 3 umount /usr/bin/sshfs || fail "could not take the loose sshfs off station 3"
[ $rc -ne 0 ] || fail "mount passed its own mount without $SHARE_HONEST_OPTIONS"
expect_line st3 "FAILED: .* lacks $SHARE_HONEST_OPTIONS.*taken down again" "mount that came out wrong"
[ -z "$(mounted_at 3)" ] || fail "the mount that came out wrong was left at station 3"
fleet mount --limit st3
[ $rc -eq 0 ] || fail "mount of station 3 ended with $rc"
expect_line st3 "ok: mounted" "station 3's new mount"

# start, twice: the second run leaves each keldo alone.
fleet start "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
[ $rc -eq 0 ] || fail "start ended with $rc"
for i in 1 2 3; do expect_line "st$i" "ok: started keldo ${PARAMS[*]}: tmux -L $(socket "$i") attach -t keldo" start; done
fleet start "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
for i in 1 2 3; do expect_line "st$i" "ok: running, left alone" "second start"; done
for i in 1 2 3; do
    wait_until 30 "station $i did not show its number" station_shown "$i"
    pid=$(tmux -L "$(socket "$i")" list-panes -t keldo -F '#{pane_pid}')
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
    expect_line "st$i" "ok: stopped \(exit 255\): .*Kein Fehler, Testende$" stop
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
grep -q "^keldo_stations 3$" "$E2E_WORK/report/report.prom" || fail "report.prom does not count 3 stations: $(cat "$E2E_WORK/report/report.prom")"
# report --watch: the rounds come into the folder whole, the page reloading itself on the
# period, and again; Ctrl-C ends the job with exit code 0, and nothing of the watch is
# left running, here or on a station.
watchdir=$E2E_WORK/report-watch
set -m
"$FLEET" report --watch 2 --to "$watchdir" -i "$INVENTORY" >"$E2E_WORK/fleet.log" 2>&1 &
watcher=$!
set +m
page_inode() { stat -c %i "$watchdir/report.html" 2>/dev/null; }
reloading() { grep -qs '<meta http-equiv="refresh" content="2">' "$watchdir/report.html"; }
first_round() { reloading && grep -qs "$(board 2)" "$watchdir/report.html"; }
wait_until 120 "the watch's first round" first_round
first=$(page_inode)
# shellcheck disable=SC2016 # expanded by that sh
wait_until 120 "the watch's second round" sh -c '[ "$(stat -c %i "$1")" != "$2" ]' _ "$watchdir/report.html" "$first"
fleet_watch_end "$watchdir" "$E2E_WORK/fleet.log"
reloading || fail "the last round's page does not reload itself"
for output in report.html:'</html>' report.json:'}' report.xml:'</testsuites>'; do
    tail -c 40 "$watchdir/${output%%:*}" | grep -q "${output#*:}" || fail "the watch's last ${output%%:*} is not whole"
done
# The CSV's verdict is no longer its last column: whole is every row ended, the verdict there.
[ "$(tail -c 1 "$watchdir/report.csv" | od -An -tx1 | tr -d ' ')" = 0a ] && grep -q ',"\?ok"\?,' "$watchdir/report.csv" ||
    fail "the watch's last report.csv is not whole"
grep -q "^\"$(board 2)\"," "$watchdir/report.csv" || fail "the watch's CSV lacks station 2"
[ "$(tail -c 1 "$watchdir/report.prom" | od -An -tx1 | tr -d ' ')" = 0a ] && grep -q "^keldo_stations 3$" "$watchdir/report.prom" ||
    fail "the watch's last report.prom is not whole"
watch_gone() { ! pgrep -f -- "keldo-report .*$STATE/stations/|ansible-playbook .*$INVENTORY" >/dev/null; }
wait_until 30 "the watch left processes running: $(pgrep -af -- "keldo-report .*$STATE/stations/|ansible-playbook .*$INVENTORY")" watch_gone

# Before a watch's first round, its page is one that reloads itself, so that a browser
# opened early follows the rounds; a watch that made no round takes its page away.
mkdir -p "$E2E_WORK/slow-bin"
printf '#!/bin/sh\nuntil [ -e "%s" ]; do sleep 0.1; done\nexit 1\n' "$E2E_WORK/slow-go" >"$E2E_WORK/slow-bin/ansible-playbook"
chmod +x "$E2E_WORK/slow-bin/ansible-playbook"
early=$E2E_WORK/report-early
PATH="$E2E_WORK/slow-bin:$PATH" "$FLEET" report --watch 7 --to "$early" -i "$INVENTORY" >"$E2E_WORK/fleet.log" 2>&1 &
slow=$!
wait_until 30 "no page before the watch's first round" grep -qs '<meta http-equiv="refresh" content="7">' "$early/report.html"
grep -q "The first round of the report is being made" "$early/report.html" || fail "the early page says: $(cat "$early/report.html")"
touch "$E2E_WORK/slow-go"
wait "$slow" && fail "a watch whose playbook failed passed"
[ ! -e "$early/report.html" ] || fail "the watch that made no round left its early page"

# The report above ran the keldo-report beside the lab's keldo (the build's, as the
# lab's inventory names it); beside a keldo_bin with none, report says what to install.
fleet report --to "$E2E_WORK/report-none" -e keldo_bin="$E2E_WORK/no-report/keldo"
[ $rc -ne 0 ] || fail "report passed without a keldo-report"
grep -q "no keldo-report at $E2E_WORK/no-report/keldo-report .*install the keldo package" "$E2E_WORK/summary" ||
    fail "report without a keldo-report said: $(cat "$E2E_WORK/summary")"

# Stops that are not clean: station 1 runs a stand-in that ends with 255 as asked but
# writes no end line, station 3's keldo is killed once its line says it runs. stop names
# both with their screens kept, and report, knowing the lab has stopped, flags the
# killed one.
cat >"$E2E_WORK/no-end-line" <<FAKE
#!/bin/bash
printf '\n Nummer $(board 1)\n'
stty raw -echo
dd bs=1 count=1 >/dev/null 2>&1
exit 255
FAKE
chmod +x "$E2E_WORK/no-end-line"
fleet start --limit st1 -e keldo_bin="$E2E_WORK/no-end-line"
[ $rc -eq 0 ] || fail "the stand-in did not start on station 1"
fleet start --limit st2,st3 "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
[ $rc -eq 0 ] || fail "stations 2 and 3 did not start again"
wait_until 60 "station 3's status line never said it runs" ends_with "$(status_file 3)" 'Kein Fehler, Test l\x84uft'
keldo3=$(pgrep -P "$(tmux -L "$(socket 3)" list-panes -t keldo -F '#{pane_pid}')" | head -1)
[ -n "$keldo3" ] || fail "no keldo on station 3 to kill"
kill -KILL "$keldo3"
fleet stop
[ $rc -ne 0 ] || fail "stop passed a killed keldo"
expect_line st1 "FAILED: .*stopped, not cleanly: status/$(board 1).flt was not written at the end; its last screen is kept" "stop, no end line"
expect_line st2 "ok: stopped \(exit 255\): .*Kein Fehler, Testende$" "stop beside unclean ones"
expect_line st3 "FAILED: .*not cleanly: keldo ended with exit 137, not 255 .*still says the test runs; its last screen is kept" "stop, killed"
for i in 1 3; do
    tmux -L "$(socket "$i")" has-session -t keldo 2>/dev/null || fail "station $i's last screen was not kept"
done
fleet report --to "$E2E_WORK/report-killed"
[ $rc -ne 0 ] || fail "report passed a lab with a killed station"
grep -q "stations flagged" "$E2E_WORK/summary" || fail "report flags no station beside a killed one"
grep -E "^  $(board 3) " "$E2E_WORK/summary" | grep -qvE ' ok$' || fail "report's row of the killed station 3 is not flagged"

# Station 2 reset as after a reboot (killed, and a new boot id in its namespace): start
# brings it back with its old number, waiting out keldo's watch of its claim of a moment
# ago, which a start within its usual wait would call a hung station.
fleet start --limit st2 "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
[ $rc -eq 0 ] || fail "station 2 did not start again: $(line st2)"
wait_until 60 "station 2's status line never said it runs" ends_with "$(status_file 2)" 'Kein Fehler, Test l\x84uft'
log2=$(live_screen 2 | sed -n 2p | grep -o ' Log [0-9]*')
[ -n "$log2" ] || fail "station 2 shows no connection number"
keldo2=$(pgrep -P "$(tmux -L "$(socket 2)" list-panes -t keldo -F '#{pane_pid}')" | head -1)
[ -n "$keldo2" ] || fail "no keldo on station 2 to reset"
cat /proc/sys/kernel/random/uuid >"$E2E_WORK/boot-id-2"
in_station 2 mount --bind "$E2E_WORK/boot-id-2" /proc/sys/kernel/random/boot_id || fail "no boot id of its own for station 2"
kill -KILL "$keldo2"
fleet start --limit st2 "${PARAMS[@]}" -e keldo_bin=/usr/bin/keldo
[ $rc -eq 0 ] || fail "start after station 2's reboot ended with $rc: $(line st2)"
live_screen 2 | sed -n 2p | grep -qF "$log2" || fail "station 2 came back without its$log2: $(live_screen 2 | sed -n 2p)"

# Station 2's run fails (its endurance file replaced on the server by a folder, so the
# next cycle cannot open it) and its keldo has ended: stop names the failure, and never
# calls the station ok.
temp2="$SERVED/temp$((10#${log2#' Log '}))"
rm -f "$temp2" && mkdir "$temp2" || fail "could not put a folder in place of $temp2"
wait_until 60 "station 2's status line never said it failed" ends_with "$(status_file 2)" 'Datei nicht gefunden'
# A key leaves the failure's screen, as anyone passing by may press one.
tmux -L "$(socket 2)" send-keys -t keldo Enter
pane_dead() { [ "$(tmux -L "$(socket 2)" list-panes -t keldo -F '#{pane_dead}' 2>/dev/null)" = 1 ]; }
wait_until 30 "station 2's keldo did not leave its failure's screen" pane_dead
fleet stop --limit st2
rmdir "$temp2"
[ $rc -ne 0 ] || fail "stop passed a failed run"
expect_line st2 "FAILED: .*keldo had ended already \(exit 255\), but its run had failed: .*Datei nicht gefunden; its last screen is kept" "stop after a failure"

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
