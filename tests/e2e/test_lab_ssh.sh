#!/usr/bin/env bash
# The lab with --ssh, for a controller on this host: every station's sshd answers the
# controller's key as root on the station's own address and refuses the share's key;
# no keldo runs; the inventory holds what a station needs to mount the share, and a
# mount made with it from the station reaches the server over the station's link. An
# up that fails half-way leaves nothing behind, and down takes everything away.
source "$(dirname "$0")/lib.sh"
e2e_init
for tool in ip ssh sshfs /usr/sbin/sshd fusermount3; do command -v "$tool" >/dev/null || skip "no $tool"; done
ip netns add "klab-probe-$$" 2>/dev/null || skip "no network namespaces here"
ip netns del "klab-probe-$$"

LAB="$KELDO_SOURCE_DIR/scripts/lab"
STATE="$E2E_WORK/${E2E_WORK##*.}-ssh"
PREFIX="klab-$(basename "$STATE")-"
lab() { KELDO_BIN=$KELDO_BIN "$LAB" "$@" -s "$STATE"; }
trap 'lab down 2>/dev/null; ip netns del "${PREFIX}2" 2>/dev/null; e2e_cleanup' EXIT

# Other labs with --ssh may come and go meanwhile: each has a link klab-ctlB of its own.
controller_links() { ip -o link show | grep -o 'klab-ctl[0-9]*' | sort -u; }
left_behind() {
    ip netns list | awk '{print $1}' | grep "^$PREFIX"
    comm -13 <(echo "$links_before") <(controller_links)
    ls "$STATE/lab.env" "$STATE/stations" "$STATE/keys" "$STATE/inventory.ini" 2>/dev/null
}

# A namespace of the lab's name in the way of station 2: up fails and takes all back.
links_before=$(controller_links)
ip netns add "${PREFIX}2"
lab up --ssh -n 3 >"$E2E_WORK/failed-up.log" 2>&1 && fail "up went through a namespace in its way"
[ -z "$(left_behind)" ] || fail "a failed up left behind: $(left_behind)"

lab up --ssh -n 3 >"$E2E_WORK/up.log" 2>&1 || { cat "$E2E_WORK/up.log" >&2; fail "the lab did not come up"; }
block=$(sed -n 's/^BLOCK=//p' "$STATE/lab.env")
[[ $block =~ ^[1-6]$ ]] || fail "the lab with --ssh has no block of its own: $block"
net() { echo "10.77.$((32 * block + $1))"; }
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
    [ "$address" = "$(net "$i").2" ] || fail "st$i's ansible_host: $address"
    [ "$(login "$key" "$address" hostname)" = "$(hostname)" ] || fail "no login on station $i: $(tail -2 "$E2E_WORK/ssh.log")"
    [ "$(login "$key" "$address" cat /sys/class/net/eth0/address)" = "$(printf '02:4b:4c:44:00:%02x' "$i")" ] ||
        fail "the login on $address is not in station $i"
    login "$STATE/keys/user" "$address" true && fail "station $i lets the share's key in"
done
grep -c '^st[0-9]* ' "$inventory" | grep -qx 3 || fail "the inventory does not list 3 stations: $(cat "$inventory")"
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

lab down || fail "down failed"
[ -z "$(left_behind)" ] || fail "down left behind: $(left_behind)"
for i in 1 2 3; do [ -z "$(ip -4 route show "$(net "$i").0/24")" ] || fail "the route to station $i stays"; done
pgrep -f "^sshd: /usr/sbin/sshd -f $STATE/" >/dev/null && fail "an sshd of the lab still runs"
pgrep -f "^sshfs .* $mnt" >/dev/null && fail "station 2's sshfs still runs"
echo PASS
