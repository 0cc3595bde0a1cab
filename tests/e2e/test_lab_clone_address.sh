#!/usr/bin/env bash
# lab clone on a lab of two stations: station 2's adapter takes station 1's MAC address
# inside station 2's namespace, and station 2 is reset as after a reboot (its keldo
# killed and started again, under a boot id of its own), while station 1 and its keldo
# are left as they were; lab unclone gives station 2 its own address back, reset again.
# What keldo makes of the shared address is not looked at here.
source "$(dirname "$0")/lib.sh"
e2e_init
lab_needs ip sshfs /usr/sbin/sshd fusermount3 unshare nsenter
lab_station_init clone

lab_station_details() {
    echo "--- station 2 ---"
    lab screen 2
    [ ! -s "$E2E_WORK/clone.log" ] || { echo "--- lab clone ---"; cat "$E2E_WORK/clone.log"; }
}

mac() { printf '02:4b:4c:44:00:%02x' "$1"; }
# The MAC of station N's link toward the server, as its own namespace has it.
mac_inside() { ip -n "$(lab namespace "$1")" -o link show eth0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2; }
# Station N's keldo: the one process of that name in its namespace.
keldo_of() {
    local pid
    for pid in $(ip netns pids "$(lab namespace "$1")"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$(basename "$KELDO_BIN" | cut -c1-15)" ] && echo "$pid"
    done
}
# Checks what a reset left: a new keldo, running in station 2's namespace under a boot
# id other than OLD_BOOT; that keldo's pid and boot id in RESET_PID and RESET_BOOT.
reset_done() {
    local what=$1 log=$2 old_pid=$3 old_boot=$4 pid boot
    pid=$(sed -n 's/^station 2: keldo [0-9]* killed, keldo \([0-9]*\) runs under boot id .*/\1/p' "$log")
    [ -n "$pid" ] || fail "$what did not say which keldo runs now: $(cat "$log")"
    [ "$pid" != "$old_pid" ] || fail "$what left station 2's keldo $old_pid as it was"
    [ "$(keldo_of 2)" = "$pid" ] || fail "$what: station 2 runs keldo '$(keldo_of 2)', not the new $pid"
    boot=$(nsenter -t "$pid" -m cat /proc/sys/kernel/random/boot_id) || fail "$what: no boot id seen by keldo $pid"
    [ "$boot" != "$old_boot" ] || fail "$what: station 2's keldo runs under the boot id it had before, $boot"
    RESET_PID=$pid RESET_BOOT=$boot
}

lab up -n 2 -- /e=cln /t=600 /w=y >"$E2E_WORK/up.log" || fail "the lab did not come up: $(cat "$E2E_WORK/up.log")"
for i in 1 2; do [ "$(mac_inside "$i")" = "$(mac "$i")" ] || fail "station $i starts with MAC $(mac_inside "$i")"; done
keldo1=$(keldo_of 1)
keldo2=$(keldo_of 2)
[ -n "$keldo1" ] && [ -n "$keldo2" ] || fail "no keldo on each station: '$keldo1' '$keldo2'"
host_boot=$(cat /proc/sys/kernel/random/boot_id)

lab clone 2 2 >"$E2E_WORK/self.log" 2>&1 && fail "a station was made a clone of itself"
lab clone 1 3 >"$E2E_WORK/none.log" 2>&1 && fail "a clone onto station 3 of a lab of two passed"
[ "$(mac_inside 2)" = "$(mac 2)" ] || fail "a refused clone changed station 2's MAC to $(mac_inside 2)"

lab clone 1 2 >"$E2E_WORK/clone.log" 2>&1 || fail "lab clone 1 2 failed: $(cat "$E2E_WORK/clone.log")"
[ "$(mac_inside 2)" = "$(mac 1)" ] || fail "after lab clone 1 2, station 2's MAC is $(mac_inside 2), not station 1's $(mac 1)"
[ "$(mac_inside 1)" = "$(mac 1)" ] || fail "lab clone changed station 1's MAC to $(mac_inside 1)"
reset_done "lab clone" "$E2E_WORK/clone.log" "$keldo2" "$host_boot"
[ "$(keldo_of 1)" = "$keldo1" ] || fail "lab clone 1 2 touched station 1's keldo ($keldo1, now '$(keldo_of 1)')"
# The clone's address reaches the server: its sshd answers the station.
# shellcheck disable=SC2016 # the inner shell expands $1
wait_until 30 "station 2's share does not answer after the clone" \
    ip netns exec "$(lab namespace 2)" timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/22"' _ "$(lab address 2 | cut -d' ' -f2)"

lab unclone 2 >"$E2E_WORK/unclone.log" 2>&1 || fail "lab unclone 2 failed: $(cat "$E2E_WORK/unclone.log")"
[ "$(mac_inside 2)" = "$(mac 2)" ] || fail "after lab unclone 2, station 2's MAC is $(mac_inside 2)"
reset_done "lab unclone" "$E2E_WORK/unclone.log" "$RESET_PID" "$RESET_BOOT"
lab unclone 2 >"$E2E_WORK/again.log" 2>&1 && fail "lab unclone of a station with its own MAC passed"
grep -q "has its own MAC address" "$E2E_WORK/again.log" || fail "a second unclone said: $(cat "$E2E_WORK/again.log")"

lab down >/dev/null
echo PASS
