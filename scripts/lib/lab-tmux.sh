# shellcheck shell=bash
# The lab's tmux server (scripts/lab), which holds every station's window. Reads LAB_ID.

tmux_socket() { echo "keldo-lab-$LAB_ID"; }
tmux_lab() { LC_ALL=C.UTF-8 tmux -L "$(tmux_socket)" "$@"; }

# tmux_in_chunks WORDS COMMAND...: tmux commands of WORDS words each, as few calls as
# tmux's limit on one message allows; stops at the first that fails.
tmux_in_chunks() {
    local words=$1 per=$((20 * $1)) at w list
    shift
    local all=("$@")
    for ((at = 0; at < ${#all[@]}; at += per)); do
        list=()
        for ((w = at; w < at + per && w < ${#all[@]}; w++)); do
            [ $w -eq $at ] || [ $(((w - at) % words)) -ne 0 ] || list+=(";")
            list+=("${all[w]}")
        done
        tmux_lab "${list[@]}" || return 1
    done
}
