# shellcheck shell=bash
# Every station's screen at once (scripts/lab). Reads STATE.

# Every station's screen at once into DIR/stN.txt: one tmux call for the whole lab.
screens() {
    local dir=$1 i args=() stations
    stations=$(sed -n 's/^STATIONS=//p' "$STATE/lab.env" 2>/dev/null)
    [ -n "$stations" ] || die "no lab at $STATE"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    for ((i = 1; i <= stations; i++)); do
        args+=(capture-pane -t "lab:st$i" -b "klab-st$i" ";" save-buffer -b "klab-st$i" "$dir/st$i.txt" ";" delete-buffer -b "klab-st$i")
    done
    tmux_in_chunks 14 "${args[@]}" 2>/dev/null && return 0
    # A station without a window stops the list: the others one by one.
    local missing=0
    for ((i = 1; i <= stations; i++)); do
        [ -s "$dir/st$i.txt" ] || tmux_lab capture-pane -p -t "lab:st$i" >"$dir/st$i.txt" 2>/dev/null || { rm -f "$dir/st$i.txt"; missing=$((missing + 1)); }
    done
    [ $missing -eq 0 ] || die "$missing stations have no screen"
}
