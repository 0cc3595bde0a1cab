# A script's usage is its opening comment block, so the two cannot drift apart.

# Prints the comment block after the first line of SCRIPT (default: the running
# script), without the comment marks.
print_usage() {
    awk 'NR == 1 && /^#!/ { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "${1:-$0}"
}
