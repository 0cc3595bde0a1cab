#!/usr/bin/env bash
# The performance test on a real loopback share: F2 and the automatic start turn the
# light gelb, rot and back to gruen in the server's file, with the performance file made
# and gone while it is red; the window shows its three lines while the station measures;
# the panel, the bar and the status line carry the same speed, and the server's disk
# really served the 1000 reads. A station without WAIT started while the light is red
# measures nothing; a share that corrupts the performance file's reads with VERIFY on
# ends the run with the verify message.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init

# The server's file system logs what the stations did to the light and the performance
# file, in its order, and can hold the performance file's creation: the station then
# stands with its window and lamp on the screen, just before it measures.
EVENTS="$E2E_WORK/perf.events"
HOLD="$E2E_WORK/perf.hold"
fixture_share_start perf "event_log=$EVENTS,event_prefix=ampel:tmp,hold=$HOLD,hold_prefix=tmp"
touch "$EVENTS"

event_count() { wc -l <"$EVENTS"; }
events_since() { tail -n +"$(($1 + 1))" "$EVENTS"; }
# The events since line $1 of the log, as "gelb", "rot", "gruen" for the light's writes
# and "create", "unlink" for the performance file's.
light_story() {
    events_since "$1" | awk '
        $1 == "write" && $2 == "ampel" { printf "%s ", $4 }
        ($1 == "create" || $1 == "unlink") && $2 ~ /^tmp[0-9][0-9][0-9][0-9]$/ { printf "%s ", $1 }' | sed 's/ $//'
}

# measured NAME FROM: the station, held at the creation of its performance file, shows
# the three lines of its Perf-Test window; released, it measures and the light goes
# back to green; since line FROM of the log the light went gelb, rot, gruen around the
# performance file's life, and the file was read 1000 times at the server.
measured() {
    local name=$1 from=$2 line reads
    # shellcheck disable=SC2016 # expanded by eval
    wait_until 60 "$name never began to measure: $(light_story "$from")" eval 'events_since "$from" | grep -q "^held create tmp[0-9]\{4\}$"' 
    for line in "Der Speed Test wird gestartet" "Der Speed Test ist in Bearbeitung !!!" "4096 Bytes 1000 Iterationen"; do
        wait_for_text "$name" "$line" 10
    done
    rm -f "$HOLD"
    # shellcheck disable=SC2016 # expanded by eval
    wait_until 60 "the light of $name did not go back to green: $(light_story "$from")" \
        eval '[[ $(light_story "$from") == *gruen ]]'
    [ "$(light_story "$from")" = "gelb rot create unlink gruen" ] ||
        fail "the light and the performance file of $name: $(light_story "$from")"
    reads=$(events_since "$from" | grep -c '^read tmp[0-9]\{4\} 0 4096$')
    [ "$reads" -eq 1000 ] || fail "the server's disk served $reads reads of the performance file of $name, not 1000"
}

# The speed on the panel: the item " ENDUNG  NNN Kb/s" on row 3.
panel_speed() { screen_text "$1" | sed -n '4p' | sed -n "s/.* $2  \([0-9]*\) Kb\/s.*/\1/p"; }

# Sets SPEED to the panel's speed once it is not 0.
wait_for_panel_speed() {
    local name=$1 ending=$2 i shown
    for ((i = 0; i < 200; i++)); do
        shown=$(panel_speed "$name" "$ending")
        [ -n "$shown" ] && [ "$((10#$shown))" -gt 0 ] && { SPEED=$((10#$shown)); return 0; }
        sleep 0.1
    done
    fail "no speed on the panel of $name"
}

# The bar: how many cells of row 23, from column 1, show the bar colour (magenta
# background), read from the pane with its colour sequences.
bar_cells() {
    local LC_ALL=C.UTF-8 line part text params p bg="" col=0 cells=0 n from to i
    local -a parts codes
    line=$(tmux -L "$E2E_TMUX_SOCKET" capture-pane -e -p -t "$1" | sed -n '24p')
    IFS=$'\033' read -ra parts <<<"$line"
    for part in "${parts[@]}"; do
        text=$part
        if [[ $part =~ ^\[([0-9\;]*)m(.*)$ ]]; then
            params=${BASH_REMATCH[1]}
            text=${BASH_REMATCH[2]}
            IFS=';' read -ra codes <<<"$params"
            [ ${#codes[@]} -eq 0 ] && bg=""
            for ((i = 0; i < ${#codes[@]}; i++)); do
                p=${codes[$i]}
                case $p in
                "" | 0 | 49) bg="" ;;
                4[0-7]) bg=$p ;;
                10[0-7]) bg=4${p#10} ;;
                48) [ "${codes[$((i + 1))]:-}" = 5 ] && bg=4${codes[$((i + 2))]:-9} && i=$((i + 2)) ;;
                esac
            done
        fi
        n=${#text}
        if [ "$bg" = 45 ]; then
            from=$((col > 1 ? col : 1))
            to=$((col + n - 1 < 78 ? col + n - 1 : 78))
            [ "$to" -ge "$from" ] && cells=$((cells + to - from + 1))
        fi
        col=$((col + n))
    done
    echo "$cells"
}

# What the bar should be for a speed: the scale's two texts and the width in cells.
expected_scale() {
    local s=$1
    if [ "$s" -lt 400 ]; then echo "├──────50├──────100├──────150├──────200├──────250├──────300├──────350├──────4"
    elif [ "$s" -lt 600 ]; then echo "├──────75├──────150├──────225├──────300├──────375├──────450├──────525├──────6"
    elif [ "$s" -lt 800 ]; then echo "├─────100├──────200├──────300├──────400├──────500├──────600├──────700├──────8"
    elif [ "$s" -lt 1200 ]; then echo "├─────150├──────300├──────450├──────600├──────750├──────900├─────1050├─────12"
    else echo "├─────200├──────400├──────600├──────800├─────1000├─────1200├─────1400├─────16"; fi
}
expected_width() {
    local s=$1 w
    if [ "$s" -lt 400 ]; then w=$(((s + 3) / 5))
    elif [ "$s" -lt 600 ]; then w=$((((s + 3) * 2 + 14) / 15 - 1))
    elif [ "$s" -lt 800 ]; then w=$(((s + 3) / 10))
    elif [ "$s" -lt 1200 ]; then w=$(((s + 3) / 15))
    else w=$(((s + 3) / 20)); fi
    [ "$w" -lt 1 ] && w=1
    [ "$w" -gt 78 ] && w=78
    echo "$w"
}

# Waits until the header's byte counter has reached the count.
wait_for_bytes() {
    local name=$1 count=$2 i shown
    for ((i = 0; i < 600; i++)); do
        shown=$(screen_text "$name" | sed -n '2p' | sed -n 's/.*Bytes: *\([0-9.]*\).*/\1/p' | tr -d .)
        [ -n "$shown" ] && [ "$((10#$shown))" -ge "$count" ] && return 0
        sleep 0.1
    done
    fail "the byte counter of $name did not reach $count"
}

# The board window's title names the adapter as the kernel does where no board probe
# matches: here the interface of the default route (the loopback share's traffic takes
# no adapter), by its driver at the end of the name or as the whole name.
traffic_interface() { ip route show default 2>/dev/null | awk '{ for (i = 1; i < NF; i++) if ($i == "dev") { print $(i + 1); exit } }'; }
adapter_driver() {
    local link
    link="/sys/class/net/$(traffic_interface)/device/driver"
    [ -e "$link" ] && basename "$(readlink -f "$link")"
}
board_title_shown() {
    local title driver
    title=$(screen_text "$1" | sed -n 23p)
    driver=$(adapter_driver)
    [ -n "$driver" ] || { grep -qF " UNKNOWN NETWORK-ADAPTER " <<<"$title"; return; }
    grep -qE " $driver | \\($driver\\) " <<<"$title"
}

status_file_of() { first_of "$SHARE_SERVER"/status/*."$1"; }

wait_for_status() {
    local ending=$1 text=$2 i file
    for ((i = 0; i < 300; i++)); do
        file=$(status_file_of "$ending")
        [ -n "$file" ] && iconv -f CP437 -t UTF-8 "$file" 2>/dev/null | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    fail "the status line of .$ending never read \"$text\": $(iconv -f CP437 -t UTF-8 "$(status_file_of "$ending")" 2>/dev/null)"
}

# What a completed measurement leaves: the board window, the same speed on panel, bar
# and status line; SPEED is that speed.
check_measurement() {
    local name=$1 ending=$2 cells
    wait_until 10 "the board window's title does not name the adapter ($(adapter_driver))" board_title_shown "$name"
    wait_for_panel_speed "$name" "$ending"
    screen_text "$name" | sed -n '24p' | grep -qF -- "$(expected_scale "$SPEED")" ||
        fail "row 23 does not carry the scale for $SPEED KB/s: $(screen_text "$name" | sed -n '24p')"
    cells=$(bar_cells "$name")
    [ "$cells" = "$(expected_width "$SPEED")" ] || fail "the bar has $cells cells, $(expected_width "$SPEED") for $SPEED KB/s"
    wait_for_status "$ending" "$(printf '%03d' "$SPEED") Kb/s Kein Fehler, Test l"
}

# F2 during the endurance test.
keldo_start f2 "$SHARE_MNT" /e=prf
wait_for_text f2 "Read/Write/Verify Overlayed"
touch "$HOLD"
from=$(event_count)
send_keys f2 F2
measured f2 "$from"
check_measurement f2 prf
[ -z "$(compgen -G "$SHARE_SERVER/tmp[0-9]*")" ] || fail "the performance file was left behind"
# sshfs hides a file removed right after its close as .fuse_hidden*, which would stay.
[ -z "$(compgen -G "$SHARE_SERVER/.fuse_hidden*")" ] || fail "the performance file was left behind hidden"
echo "F2: $SPEED KB/s"
send_keys f2 Escape
[ "$(wait_for_exit f2 20)" = 255 ] || fail "F2 run: exit code not 255"

# The automatic start: P_ZEIT of -1 minutes has passed at the first dispatch.
touch "$HOLD"
from=$(event_count)
keldo_start auto "$SHARE_MNT" /e=aut /t=-1
measured auto "$from"
check_measurement auto aut
echo "automatic start: $SPEED KB/s"
send_keys auto Escape
[ "$(wait_for_exit auto 20)" = 255 ] || fail "automatic run: exit code not 255"

# WAIT off while another station holds the light red: no measurement, the light stays.
printf 'rot\0' >"$SHARE_SERVER/ampel"
from=$(event_count)
keldo_start nowait "$SHARE_MNT" /e=nwt /t=-1 /w=n
wait_for_status nwt "000 Kb/s Kein Fehler, Test l"
wait_for_bytes nowait $((2 * 64 * 18432))  # two complete cycles: the test was tried after each
[ -z "$(light_story "$from")" ] || fail "the light or a performance file changed: $(light_story "$from")"
screen_text nowait | grep -qF "├──────" && fail "a speed bar appeared without a measurement"
[ "$(panel_speed nowait nwt)" = 000 ] || fail "the panel shows a speed: $(panel_speed nowait nwt)"
send_keys nowait Escape
[ "$(wait_for_exit nowait 20)" = 255 ] || fail "no-wait run: exit code not 255"

# A server whose disk path corrupts the performance file's reads, VERIFY on.
fixture_share_start bad "flip_on=read,flip_prefix=tmp,flip_offset=100,flip_mask=0x10,flip_log=$E2E_WORK/bad.flips"
keldo_start bad "$SHARE_MNT" /e=vfy /t=-1 /v=y
wait_for_text bad "Verify Fehler im Speed-File (ETHERNET-BOARD OK ?)" 60
grep -q '^read tmp[0-9]\{4\} 100 0x10$' "$E2E_WORK/bad.flips" || fail "the fixture flipped nothing: $(cat "$E2E_WORK/bad.flips")"
wait_for_status vfy "Verify Fehler"
send_keys bad Enter
[ "$(wait_for_exit bad 20)" = 255 ] || fail "verify failure: exit code not 255"
echo PASS
