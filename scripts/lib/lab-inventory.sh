# shellcheck shell=bash
# The inventory a playbook reads for a lab with --ssh (scripts/lab). Reads STATE,
# STATIONS, SERVERS, SERVED, BLOCK and LAB_ID.

# What a playbook needs: how to reach each station, and how a station mounts the share.
# A lab of one server lists its stations in "stations", each with the server's address
# on its own link. One of several servers has a group of its own, server1..serverK under
# "stations", whose stations all reach it at its one service address: the server and
# its directory are then the group's, as on a floor where each directory has its server.
write_inventory() {
    local keldo=$1 i s
    {
        echo "# The stations of the lab at $STATE, written by scripts/lab up --ssh; gone at down."
        if [ "$SERVERS" -eq 1 ]; then
            echo "[stations]"
            for ((i = 1; i <= STATIONS; i++)); do
                echo "st$i ansible_host=$(station_ip "$i") keldo_station=$i keldo_server=$(server_ip "$i") $(station_host_vars "$i")"
            done
        else
            echo "[stations:children]"
            for ((s = 1; s <= SERVERS; s++)); do echo "server$s"; done
            for ((s = 1; s <= SERVERS; s++)); do
                echo
                echo "[server$s]"
                for ((i = $(server_first "$s"); i <= $(server_last "$s"); i++)); do
                    echo "st$i ansible_host=$(station_ip "$i") keldo_station=$i $(station_host_vars "$i")"
                done
                echo
                echo "[server$s:vars]"
                echo "keldo_server=$(service_address "$s")"
                echo "keldo_served_dir=$(served_dir "$s")"
            done
        fi
        echo
        echo "[stations:vars]"
        echo "ansible_user=root"
        echo "ansible_ssh_private_key_file=$STATE/keys/controller"
        echo "ansible_ssh_common_args=\"-o UserKnownHostsFile=$STATE/known_hosts -o StrictHostKeyChecking=no\""
        echo "ansible_python_interpreter=auto_silent"
        [ "$SERVERS" -gt 1 ] || echo "keldo_served_dir=$SERVED"
        echo "keldo_sshfs_user=root"
        echo "keldo_sshfs_port=22"
        echo "keldo_sshfs_identity=$STATE/keys/user"
        echo "keldo_sshfs_options=$(share_mount_options "$STATE/keys/user" "$STATE/stations/known_hosts")"
        echo "keldo_bin=$keldo"
        # The stations of every lab share this host's /tmp, where tmux keeps its sockets.
        echo "keldo_tmux_socket=keldo-$LAB_ID-{{ inventory_hostname }}"
    } >"$STATE/inventory.ini"
}

station_host_vars() {
    echo "keldo_mount=$STATE/stations/$1/mnt keldo_parameters=\"$(cat "$STATE/stations/$1/parameters")\""
}
