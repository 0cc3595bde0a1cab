# shellcheck shell=bash
# Shared by scripts/run and scripts/test: the Debian packages KELDO needs, and the build.

KELDO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KELDO_PACKAGES=(build-essential cmake ninja-build pkg-config libncurses-dev libpci-dev pci.ids libgtest-dev
    libgmock-dev libbenchmark-dev libfuse3-dev fuse3 sshfs openssh-server openssh-client tmux iproute2 ethtool fio procps
    samba smbnetfs util-linux nftables file lintian man-db groff-base chromium ansible shellcheck
    python3-junitparser python3-prometheus-client)

# How long apt may wait for another apt (a fresh machine's daily upgrade) to let go of
# the package lock.
APT_LOCK_TIMEOUT=600

# apt_get ARGS...: apt-get, waiting for the package lock rather than failing at once.
# apt's own timeout covers dpkg's locks but not that of the package lists, which an
# update takes: that one is waited for here.
apt_get() {
    local holders waited
    holders=$(apt_lock_holders)
    [ -z "$holders" ] ||
        echo "Another apt holds the package lock ($holders): waiting for it, at most $APT_LOCK_TIMEOUT s ..." >&2
    if [ "${1:-}" = update ]; then
        for ((waited = 0; waited < APT_LOCK_TIMEOUT; waited++)); do
            apt_lock_holders /var/lib/apt/lists/lock | grep -q . || break
            sleep 1
        done
    fi
    apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" "$@"
}

# "COMMAND, pid PID" of each process holding apt's locks (or only the LOCK files given).
apt_lock_holders() {
    local locks="${*:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
    lslocks -n -r -o COMMAND,PID,PATH 2>/dev/null |
        awk -v locks=" $locks " 'index(locks, " " $3 " ") && !seen[$2]++ { printf "%s%s, pid %s", sep, $1, $2; sep = "; " }'
}

# Installs what is missing when run as root; otherwise names it and stops.
ensure_packages() {
    local missing=() p
    for p in "${KELDO_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "KELDO needs these Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    apt_get install -y --no-install-recommends "${missing[@]}" </dev/null >&2 ||
        { apt_get update </dev/null >&2 && apt_get install -y --no-install-recommends "${missing[@]}" </dev/null >&2; }
}

# build_keldo DIR [cmake options...]: configures once, then builds what changed.
build_keldo() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$KELDO_ROOT" -B "$dir" -G Ninja "$@" >&2
    fi
    cmake --build "$dir" -j "$(nproc)" >&2
}
