# shellcheck shell=bash
# The one way the scripts and tests serve a directory over ssh and mount it with sshfs:
# throw-away keys, an sshd of their own, and the one set of client options that keeps
# every transfer on the wire (scripts/lib/sshfs-options). Functions return non-zero
# with a message on failure.
#
#   share_key FILE                   a throw-away ed25519 key pair FILE, FILE.pub (made once)
#   share_sshd_start DIR HOST_KEY AUTHORIZED_KEYS MODE PORT USER ADDRESS...
#                                    an sshd on each ADDRESS:PORT for USER alone, keys only;
#                                    MODE sftp serves internal-sftp and nothing else, MODE
#                                    login also gives a shell (the lab's stations, for a
#                                    controller). Writes DIR/sshd_config, logs to
#                                    DIR/sshd.log, returns once DIR/sshd.pid is written.
#                                    SHARE_NETNS=NAME starts it in that network namespace.
#   share_sshd_restart DIR [NETNS]   starts it again from DIR/sshd_config
#   share_sshd_stop DIR              ends it and the sessions it serves
#   share_options KIND               link or honest options of scripts/lib/sshfs-options
#   share_mount_options KEY KNOWN_HOSTS [CLIENT_OPTIONS]
#                                    the sshfs -o list; CLIENT_OPTIONS replaces only the
#                                    honest caching (for tests that need a caching client)
#   share_mount USER@HOST:DIR MOUNT PORT KEY KNOWN_HOSTS [CLIENT_OPTIONS]
#   share_unmount MOUNT              unmounts, lazily if it is busy

source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

# The one list of the share's options, with why each is there.
SHARE_OPTIONS_FILE="$(dirname "${BASH_SOURCE[0]}")/sshfs-options"
# share_options KIND: the options of that kind in the list (link or honest), comma-joined.
share_options() {
    awk -v kind="$1" '$1 == kind { printf "%s%s", sep, $2; sep = "," } END { print "" }' "$SHARE_OPTIONS_FILE"
}
SHARE_HONEST_OPTIONS=$(share_options honest)
SHARE_LINK_OPTIONS=$(share_options link)
[ -n "$SHARE_HONEST_OPTIONS" ] && [ -n "$SHARE_LINK_OPTIONS" ] ||
    { echo "share: no options in $SHARE_OPTIONS_FILE" >&2; return 1; }

share_key() {
    local file=$1
    [ -f "$file" ] && [ -f "$file.pub" ] && return 0
    rm -f "$file" "$file.pub"
    ssh-keygen -q -t ed25519 -N '' -C keldo-throw-away -f "$file" </dev/null >/dev/null ||
        { echo "share: ssh-keygen could not make $file" >&2; return 1; }
}

share_sshd_start() {
    [ $# -ge 7 ] || { echo "share_sshd_start: DIR HOST_KEY AUTHORIZED_KEYS MODE PORT USER ADDRESS..." >&2; return 2; }
    local dir=$1 host_key=$2 authorized=$3 mode=$4 port=$5 user=$6 address
    shift 6
    case $mode in sftp | login) ;; *) echo "share_sshd_start: MODE is sftp or login, not $mode" >&2; return 2 ;; esac
    [[ $port =~ ^[0-9]+$ ]] || { echo "share_sshd_start: bad port $port" >&2; return 2; }
    [ "$(id -u)" -eq 0 ] && { mkdir -p /run/sshd && chmod 755 /run/sshd; }
    {
        echo "Port $port"
        for address in "$@"; do echo "ListenAddress $address"; done
        echo "HostKey $host_key"
        echo "PidFile $dir/sshd.pid"
        echo "AuthorizedKeysFile $authorized"
        echo "AllowUsers $user"
        echo "PubkeyAuthentication yes"
        echo "PasswordAuthentication no"
        echo "KbdInteractiveAuthentication no"
        echo "PermitRootLogin prohibit-password"
        # The keys live in the scripts' own state folders, not in a home directory.
        echo "StrictModes no"
        echo "UsePAM no"
        echo "AllowTcpForwarding no"
        echo "AllowAgentForwarding no"
        echo "X11Forwarding no"
        echo "Subsystem sftp internal-sftp"
        if [ "$mode" = sftp ]; then
            echo "PermitTTY no"
            echo "ForceCommand internal-sftp"
        fi
        # A lab's stations all connect at once.
        echo "MaxStartups 100"
        echo "LogLevel ERROR"
    } >"$dir/sshd_config"
    share_sshd_restart "$dir" "${SHARE_NETNS:-}"
}

share_sshd_restart() {
    local dir=$1 netns=${2:-} run=() i
    [ -z "$netns" ] || run=(ip netns exec "$netns")
    rm -f "$dir/sshd.pid"
    "${run[@]}" /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null ||
        { echo "share: sshd did not start (see $dir/sshd.log)" >&2; return 1; }
    for ((i = 0; i < 50; i++)); do
        [ -s "$dir/sshd.pid" ] && return 0
        sleep 0.1
    done
    echo "share: sshd wrote no pid within 5 s (see $dir/sshd.log)" >&2
    return 1
}

share_sshd_stop() {
    local pid
    [ -s "$1/sshd.pid" ] || return 0
    pid=$(cat "$1/sshd.pid")
    [[ $pid =~ ^[0-9]+$ ]] && [ -d /proc/"$pid" ] && stop_process_tree "$pid"
    rm -f "$1/sshd.pid"
}

share_mount_options() {
    local key=$1 known_hosts=$2 client=${3:-$SHARE_HONEST_OPTIONS}
    [[ $key == /* && $known_hosts == /* ]] || { echo "share: key and known-hosts paths must be absolute" >&2; return 2; }
    echo "IdentityFile=$key,UserKnownHostsFile=$known_hosts,StrictHostKeyChecking=no,BatchMode=yes,$SHARE_LINK_OPTIONS,$client"
}

share_mount() {
    [ $# -ge 5 ] || { echo "share_mount: USER@HOST:DIR MOUNT PORT KEY KNOWN_HOSTS [CLIENT_OPTIONS]" >&2; return 2; }
    local source=$1 mount=$2 port=$3 options
    options=$(share_mount_options "$4" "$5" "${6:-}") || return
    mkdir -p "$mount"
    # In a session of its own, as a station's mount outside any terminal is: sshfs's ssh
    # would otherwise share the terminal's process group, and the hang-up that ends the
    # run there would end the connection its last status line needs.
    setsid -w sshfs -p "$port" "$source" "$mount" -o "$options" </dev/null ||
        { echo "share: sshfs could not mount $source at $mount" >&2; return 1; }
}

share_unmount() {
    grep -qs " $1 " /proc/self/mounts || return 0
    fusermount3 -u "$1" 2>/dev/null || fusermount3 -uz "$1" 2>/dev/null || umount -l "$1" 2>/dev/null
}
