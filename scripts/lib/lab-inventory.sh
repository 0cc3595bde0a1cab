# shellcheck shell=bash
# The inventory a playbook reads for a lab with --ssh (scripts/lab). Reads STATE,
# STATIONS, SERVED and LAB_ID.

# What a playbook needs: how to reach each station, and how a station mounts the share.
write_inventory() {
    local keldo=$1 i
    {
        echo "# The stations of the lab at $STATE, written by scripts/lab up --ssh; gone at down."
        echo "[stations]"
        for ((i = 1; i <= STATIONS; i++)); do
            echo "st$i ansible_host=$(station_ip "$i") keldo_station=$i keldo_server=$(server_ip "$i") keldo_mount=$STATE/stations/$i/mnt keldo_parameters=\"$(cat "$STATE/stations/$i/parameters")\""
        done
        echo
        echo "[stations:vars]"
        echo "ansible_user=root"
        echo "ansible_ssh_private_key_file=$STATE/keys/controller"
        echo "ansible_ssh_common_args=\"-o UserKnownHostsFile=$STATE/known_hosts -o StrictHostKeyChecking=no\""
        echo "ansible_python_interpreter=auto_silent"
        echo "keldo_served_dir=$SERVED"
        echo "keldo_sshfs_user=root"
        echo "keldo_sshfs_port=22"
        echo "keldo_sshfs_identity=$STATE/keys/user"
        echo "keldo_sshfs_options=$(share_mount_options "$STATE/keys/user" "$STATE/stations/known_hosts")"
        echo "keldo_bin=$keldo"
        # The stations of every lab share this host's /tmp, where tmux keeps its sockets.
        echo "keldo_tmux_socket=keldo-$LAB_ID-{{ inventory_hostname }}"
    } >"$STATE/inventory.ini"
}
