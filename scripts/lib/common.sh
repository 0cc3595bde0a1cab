# Shared by scripts/run and scripts/test: the Debian packages KELDO needs, and the build.

KELDO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KELDO_PACKAGES=(build-essential cmake ninja-build pkg-config libncurses-dev libpci-dev pci.ids libgtest-dev
    libgmock-dev libbenchmark-dev libfuse3-dev fuse3 sshfs openssh-server openssh-client tmux iproute2 fio procps
    samba smbnetfs util-linux nftables file lintian man-db groff-base chromium ansible python3-junitparser)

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
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null >&2 ||
        { apt-get update </dev/null >&2 && apt-get install -y --no-install-recommends "${missing[@]}" </dev/null >&2; }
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
