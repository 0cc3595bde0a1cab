# shellcheck shell=bash
# A script's usage is its opening comment block, so the two cannot drift apart. One way
# for every script: -h or --help prints it on standard output and exits 0; bad usage
# prints it on standard error and exits 2.
#
#   print_usage [SCRIPT]     the comment block after the first line of SCRIPT (default:
#                            the running script), without the comment marks
#   usage_help               the usage on standard output, exit 0
#   usage_error [MESSAGE]    MESSAGE (if any), then the usage, on standard error; exit 2
#   usage_on_help ARGS...    usage_help when an argument before "--" is -h or --help

print_usage() {
    awk 'NR == 1 && /^#!/ { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "${1:-$0}"
}

usage_help() {
    print_usage
    exit 0
}

usage_error() {
    [ $# -eq 0 ] || echo "$(basename "$0"): $*" >&2
    print_usage >&2
    exit 2
}

usage_on_help() {
    local arg
    for arg in "$@"; do
        case $arg in
        --) return 0 ;;
        -h | --help) usage_help ;;
        esac
    done
}
