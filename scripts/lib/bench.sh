# shellcheck shell=bash
# What the benchmark scripts share: their options, the shares they measure on, the
# clean-up of both, and the median of their rounds. Source common.sh first.
#
#   bench_options OPTION... -- ARGS... OPTION "NAME" reads --NAME N (a whole number > 0) into
#                                      the variable NAME, "NAME?" a flag --NAME (NAME=yes),
#                                      "DIR..." directories into BENCH_DIRS (absolute);
#                                      -h/--help prints the script's usage and ends it
#   bench_init BINARY                  packages, build, BENCH_BIN (build/bench/BINARY),
#                                      BENCH_WORK (a work folder); everything made here
#                                      goes at exit
#   bench_share KIND                   a private loopback share (KIND ssh or smb) whose
#                                      directory is then in BENCH_SHARE; 1 if it did not start
#   bench_default_dirs                 no DIR given: the loopback sshfs share (when it starts)
#                                      and a local directory, in BENCH_DIRS and BENCH_LABELS
#   median / extremes                  of the numbers on stdin: the median; "MIN MAX"

source "$KELDO_ROOT/scripts/lib/usage.sh"

BENCH_NAME=$(basename "$0")
BENCH_DIRS=()
BENCH_LABELS=()
BENCH_SHARES=()
BENCH_WORK=""

bench_options() {
    local known=() option name found
    while [ $# -gt 0 ] && [ "$1" != -- ]; do known+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help) print_usage; exit 0 ;;
        --*)
            found=""
            for option in "${known[@]}"; do
                name=${option%\?}
                [ "--$name" = "$1" ] || continue
                found=$option
            done
            case $found in
            "") echo "$BENCH_NAME: unknown option $1" >&2; exit 2 ;;
            *\?) printf -v "${found%\?}" yes; shift ;;
            *)
                [[ ${2:-} =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] ||
                    { echo "$BENCH_NAME: $1 takes a whole number above 0" >&2; exit 2; }
                printf -v "$found" '%s' "$((10#$2))"
                shift 2
                ;;
            esac
            ;;
        -*) echo "$BENCH_NAME: unknown option $1" >&2; exit 2 ;;
        *)
            [[ " ${known[*]} " == *" DIR... "* ]] || { echo "$BENCH_NAME: takes no directory ($1)" >&2; exit 2; }
            [ -d "$1" ] || { echo "$BENCH_NAME: no directory $1" >&2; exit 2; }
            BENCH_DIRS+=("$(cd "$1" && pwd)")
            BENCH_LABELS+=("${BENCH_DIRS[-1]}")
            shift
            ;;
        esac
    done
}

bench_cleanup() {
    local entry
    cd /
    for entry in "${BENCH_SHARES[@]}"; do
        "$KELDO_ROOT/scripts/${entry%%|*}" stop "${entry#*|}" >/dev/null 2>&1 || true
    done
    [ -z "$BENCH_WORK" ] || rm -rf "$BENCH_WORK"
}

bench_init() {
    ensure_packages
    build_keldo "$KELDO_ROOT/build"
    BENCH_BIN="$KELDO_ROOT/build/bench/$1"
    [ -x "$BENCH_BIN" ] || { echo "$BENCH_NAME: $BENCH_BIN was not built (Google Benchmark missing?)" >&2; exit 1; }
    BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/keldo-bench.XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM HUP
}

bench_share() {
    local script state
    case $1 in
    ssh) script=loopback-share ;;
    smb) script=loopback-smb-share ;;
    *) echo "bench_share: ssh or smb, not $1" >&2; return 2 ;;
    esac
    state="$BENCH_WORK/$1"
    BENCH_SHARES+=("$script|$state")
    BENCH_SHARE=$("$KELDO_ROOT/scripts/$script" start "$state" 2>"$state.log") || {
        echo "$BENCH_NAME: the $1 share did not start: $(tail -1 "$state.log")" >&2
        return 1
    }
}

bench_default_dirs() {
    [ ${#BENCH_DIRS[@]} -eq 0 ] || return 0
    if bench_share ssh; then
        BENCH_DIRS+=("$BENCH_SHARE")
        BENCH_LABELS+=("loopback sshfs share")
    else
        echo "$BENCH_NAME: local directory only" >&2
    fi
    mkdir -p "$BENCH_WORK/local"
    BENCH_DIRS+=("$BENCH_WORK/local")
    BENCH_LABELS+=("local directory ($(stat -f -c %T "$BENCH_WORK/local"))")
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
extremes() { sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { if (NR) print low, high }'; }
