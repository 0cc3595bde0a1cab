#!/usr/bin/env bash
# The lab with --ssh, for a controller on this host: every station's sshd answers the
# controller's key as root on the station's own address and refuses the share's key;
# no keldo runs; the inventory holds what a station needs to mount the share, and a
# mount made with it from the station reaches the server over the station's link. An
# up that fails half-way leaves nothing behind, and down takes everything away and
# nothing of a second lab whose folder has the same name. Beside it, a lab started
# with a relative keldo path runs, and one whose keldo ends at once is not reported up.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip ssh sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"

LAB="$KELDO_SOURCE_DIR/scripts/lab"
STATE="$E2E_WORK/a/lab"
# Another lab in a folder of the same name, which down must leave alone.
OTHER="$E2E_WORK/b/lab"
lab() { KELDO_BIN=$KELDO_BIN "$LAB" "$@" -s "$STATE"; }
other() { KELDO_BIN=$KELDO_BIN "$LAB" "$@" -s "$OTHER"; }
STATION2_NS=$(lab namespace 2)
PREFIX=${STATION2_NS%2}
trap 'lab down 2>/dev/null; other down 2>/dev/null; ip netns del "$STATION2_NS" 2>/dev/null; e2e_cleanup' EXIT

[ "$PREFIX" != "$(other namespace 2 | sed 's/2$//')" ] || fail "two labs whose folders share a name share namespace names"
# This lab's link into its server, once it has claimed one (other labs come and go).
own_link() { cat "$STATE/controller-link" 2>/dev/null; }
left_behind() {
    ip netns list | awk '{print $1}' | grep "^$PREFIX"
    [ -z "$link" ] || ip -o link show "$link" 2>/dev/null | grep -o "$link"
    ls "$STATE/lab.env" "$STATE/stations" "$STATE/keys" "$STATE/inventory.ini" 2>/dev/null
    [ ! -d "/sys/fs/cgroup/cpu/$(basename "${PREFIX%-}")" ] || basename "${PREFIX%-}"
}

"$LAB" -h >"$E2E_WORK/usage" || fail "lab -h exits with $?"
grep -q '^  lab down' "$E2E_WORK/usage" || fail "lab -h does not print the usage: $(head -3 "$E2E_WORK/usage")"

# A namespace of the lab's name in the way of station 2: up fails and takes all back.
ip netns add "$STATION2_NS"
lab up --ssh -n 3 >"$E2E_WORK/failed-up.log" 2>&1 && fail "up went through a namespace in its way"
link=""
[ -z "$(left_behind)" ] || fail "a failed up left behind: $(left_behind)"
ip netns del "$STATION2_NS" 2>/dev/null

other up -n 1 --no-keldo >"$E2E_WORK/other-up.log" 2>&1 || { cat "$E2E_WORK/other-up.log" >&2; fail "the second lab did not come up"; }
lab up --ssh -n 3 >"$E2E_WORK/up.log" 2>&1 || { cat "$E2E_WORK/up.log" >&2; fail "the lab did not come up"; }
link=$(own_link)
[[ $link =~ ^klab-ctl[0-9]+$ ]] || fail "the lab with --ssh has no link of its own: $link"
block=$(sed -n 's/^BLOCK=//p' "$STATE/lab.env")
[[ $block =~ ^[0-9]+$ ]] && [ "$block" -ge 1 ] || fail "the lab with --ssh has no block of its own: $block"
net() { lab address "$1"; }
inventory="$STATE/inventory.ini"
[ -f "$inventory" ] || fail "no inventory"
group_var() { sed -n "/^\[stations:vars\]/,\$s/^$1=//p" "$inventory"; }
host_var() { awk -v h="$1" -v k="$2=" '$1 == h { for (i = 2; i <= NF; i++) if (index($i, k) == 1) print substr($i, length(k) + 1) }' "$inventory"; }
key=$(group_var ansible_ssh_private_key_file)
[ "$key" = "$STATE/keys/controller" ] || fail "controller key in the inventory: $key"
[ "$(group_var ansible_user)" = root ] || fail "ansible_user: $(group_var ansible_user)"
login() { ssh -i "$1" -o UserKnownHostsFile="$STATE/known_hosts" -o StrictHostKeyChecking=no -o BatchMode=yes \
    -o ConnectTimeout=10 "root@$2" "${@:3}" 2>>"$E2E_WORK/ssh.log"; }
for i in 1 2 3; do
    address=$(host_var "st$i" ansible_host)
    [ "$address $(host_var "st$i" keldo_server)" = "$(net "$i")" ] || fail "st$i's ansible_host and server: $address"
    [ "$(login "$key" "$address" hostname)" = "$(hostname)" ] || fail "no login on station $i: $(tail -2 "$E2E_WORK/ssh.log")"
    [ "$(login "$key" "$address" cat /sys/class/net/eth0/address)" = "$(printf '02:4b:4c:44:00:%02x' "$i")" ] ||
        fail "the login on $address is not in station $i"
    login "$STATE/keys/user" "$address" true && fail "station $i lets the share's key in"
done
grep -c '^st[0-9]* ' "$inventory" | grep -qx 3 || fail "the inventory does not list 3 stations: $(cat "$inventory")"
socket=$(group_var keldo_tmux_socket)
lab_id=${PREFIX#klab-}
[[ $socket == *"${lab_id%-}"*"{{ inventory_hostname }}"* ]] || fail "the inventory's tmux socket is not the lab's own: $socket"
for ns in $(ip netns list | awk '{print $1}' | grep "^$PREFIX"); do
    for pid in $(ip netns pids "$ns"); do
        [ "$(cat /proc/"$pid"/comm)" = keldo ] && fail "keldo runs in $ns although up had --ssh alone"
    done
done

# Station 2 mounts the share with what the inventory says, from its own namespace.
address=$(host_var st2 ansible_host)
server=$(host_var st2 keldo_server)
mnt=$(host_var st2 keldo_mount)
login "$key" "$address" "mkdir -p $mnt && sshfs -p $(group_var keldo_sshfs_port) $(group_var keldo_sshfs_user)@$server:$(group_var keldo_served_dir) $mnt -o $(group_var keldo_sshfs_options) && echo station2 > $mnt/probe && ip route get $server" \
    >"$E2E_WORK/route" || fail "the station could not mount the share with the inventory's values: $(tail -2 "$E2E_WORK/ssh.log")"
[ "$(cat "$STATE/server/probe" 2>/dev/null)" = station2 ] || fail "the server did not receive the station's file"
grep -q " dev eth0 " "$E2E_WORK/route" || fail "the station reaches the server over: $(cat "$E2E_WORK/route")"
grep -q 'cache=no,direct_io,sshfs_sync' <<<"$(group_var keldo_sshfs_options)" || fail "the inventory's sshfs options: $(group_var keldo_sshfs_options)"
# Station 3 mounts as the fleet's mount job does, through mount(8): its client runs as
# mount.fuse.sshfs, which down unmounts as it does sshfs, and does not wait for as a run.
mnt3=$(host_var st3 keldo_mount)
login "$key" "$(host_var st3 ansible_host)" "mkdir -p $mnt3 && mount -t fuse.sshfs -o $(group_var keldo_sshfs_options),port=22 root@$(host_var st3 keldo_server):$(group_var keldo_served_dir) $mnt3 && echo station3 > $mnt3/probe3" ||
    fail "station 3 could not mount the share with mount(8): $(tail -2 "$E2E_WORK/ssh.log")"
[ "$(cat "$STATE/server/probe3" 2>/dev/null)" = station3 ] || fail "the server did not receive station 3's file"
client=$(for pid in $(ip netns pids "$(lab namespace 3)"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != mount.fuse.sshf ] || echo "$pid"
done)
[ -n "$client" ] || fail "station 3's mount runs no mount.fuse.sshfs"
# down waits for the runs in the stations to end before it unmounts: the mount's client
# must not be taken for one.
# shellcheck disable=SC2016 # expanded by that bash
workers=$(LAB_ID=${lab_id%-} bash -c 'source "$1/processes.sh"; source "$1/lab-addresses.sh"; source "$1/lab-down.sh"
    station_workers' _ "$KELDO_SOURCE_DIR/scripts/lib")
! grep -qx "$client" <<<"$workers" || fail "down takes station 3's mount.fuse.sshfs for a run to wait for"

routes=""
for i in 1 2 3; do routes+="$(net "$i" | cut -d' ' -f1) "; done
lab down 2>"$E2E_WORK/down.err" || fail "down failed: $(cat "$E2E_WORK/down.err")"
# A share client taken for a run is waited for to the end of down's bound, then killed.
[ ! -s "$E2E_WORK/down.err" ] || fail "down did not take the stations' mounts for mounts: $(cat "$E2E_WORK/down.err")"
[ -z "$(left_behind)" ] || fail "down left behind: $(left_behind)"
for address in $routes; do [ "$(ip -4 route get "$address" 2>/dev/null | grep -c "dev $link")" -eq 0 ] || fail "the route to $address stays"; done
# The other lab, in a folder of the same name, is untouched.
[ -f "$OTHER/lab.env" ] || fail "down took the other lab's state"
ip netns list | awk '{print $1}' | grep -qx "$(other namespace 1)" || fail "down took the other lab's station"
ip netns list | awk '{print $1}' | grep -qx "$(other namespace server)" || fail "down took the other lab's server"
other down || fail "the other lab's down failed"
pgrep -f "^sshd: /usr/sbin/sshd -f $STATE/" >/dev/null && fail "an sshd of the lab still runs"
pgrep -f "^sshfs .* $mnt" >/dev/null && fail "station 2's sshfs still runs"

# keldo named by a path relative to here runs all the same on the stations (they run it
# from their mounts); a keldo that ends at once makes up fail, naming the station.
relative=$(realpath --relative-to=. "$KELDO_BIN")
KELDO_BIN=$relative "$LAB" up -n 2 -s "$STATE" -- /e=rel >"$E2E_WORK/relative.log" 2>&1 ||
    { cat "$E2E_WORK/relative.log" >&2; fail "up with keldo at $relative failed"; }
grep -q "every station's keldo runs" "$E2E_WORK/relative.log" || fail "up said: $(cat "$E2E_WORK/relative.log")"
for i in 1 2; do
    wait_until 30 "station $i with keldo at $relative shows no endurance test" \
        sh -c "'$LAB' screen $i -s '$STATE' | grep -qF 'Read/Write/Verify'"
done
lab down
printf '#!/bin/sh\nexit 3\n' >"$E2E_WORK/ends-at-once"
chmod +x "$E2E_WORK/ends-at-once"
KELDO_BIN=$E2E_WORK/ends-at-once "$LAB" up -n 2 -s "$STATE" -- /e=rel >"$E2E_WORK/ends.log" 2>&1 &&
    fail "up reported a lab whose keldo ended at once: $(cat "$E2E_WORK/ends.log")"
for i in 1 2; do
    grep -q "station $i: keldo ended with exit code 3" "$E2E_WORK/ends.log" || fail "up did not name station $i: $(cat "$E2E_WORK/ends.log")"
done
link=""
[ -z "$(left_behind)" ] || fail "the failed up left behind: $(left_behind)"
echo PASS
