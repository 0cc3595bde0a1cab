#!/usr/bin/env bash
# The performance test on a real loopback share: F2 and the automatic start turn the
# light gelb, rot and back to gruen in the server's file, the window shows its three
# lines, the panel, the bar and the status line carry the same speed, and the server
# really served the 1000 reads. A station without WAIT started while the light is red
# measures nothing; a share that corrupts the performance file's reads with VERIFY on
# ends the run with the verify message.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start
FS="${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/tests/fixtures/corrupting_fs"

WATCHER=""
# Logs every change of the server's light file, and whether a performance file exists,
# as fast as bash can look (the yellow phase lasts a few milliseconds only).
watch_light() {
    local log=$1 last="" now value
    while :; do
        value=""
        [ -f "$SHARE_SERVER/ampel" ] && IFS= read -r -d '' value <"$SHARE_SERVER/ampel"
        now=$value
        compgen -G "$SHARE_SERVER/tmp[0-9][0-9][0-9][0-9]" >/dev/null && now+=" tmp"
        if [ "$now" != "$last" ]; then echo "$now" >>"$log"; last=$now; fi
    done
}
# The watcher runs at the highest priority, so that a loaded machine does not make it
# miss the yellow phase; it is stopped on every way out, or it would hold the test's
# output open and spin for ever.
start_watcher() {
    : >"$1"
    watch_light "$1" &
    WATCHER=$!
    renice -n -19 -p "$WATCHER" >/dev/null 2>&1 || true
}
stop_watcher() {
    [ -n "$WATCHER" ] || return 0
    kill "$WATCHER" 2>/dev/null
    wait "$WATCHER" 2>/dev/null
    WATCHER=""
}
trap 'stop_watcher; e2e_cleanup' EXIT

# Waits until the log shows gelb, rot and gruen one after the other.
wait_for_light_cycle() {
    local log=$1 i
    for ((i = 0; i < 600; i++)); do
        sed 's/ tmp$//' "$log" | uniq | tr '\n' ' ' | grep -q 'gelb rot gruen' && return 0
        sleep 0.05
    done
    fail "the light did not go gelb, rot, gruen: $(tr '\n' ' ' <"$log")"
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
    local link="/sys/class/net/$(traffic_interface)/device/driver"
    [ -e "$link" ] && basename "$(readlink -f "$link")"
}
board_title_shown() {
    local title driver
    title=$(screen_text "$1" | sed -n 23p)
    driver=$(adapter_driver)
    [ -n "$driver" ] || { grep -qF " UNKNOWN NETWORK-ADAPTER " <<<"$title"; return; }
    grep -qE " $driver | \\($driver\\) " <<<"$title"
}

status_file_of() { ls "$SHARE_SERVER"/status/*."$1" 2>/dev/null | head -1; }

wait_for_status() {
    local ending=$1 text=$2 i file
    for ((i = 0; i < 300; i++)); do
        file=$(status_file_of "$ending")
        [ -n "$file" ] && iconv -f CP437 -t UTF-8 "$file" 2>/dev/null | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    fail "the status line of .$ending never read \"$text\": $(iconv -f CP437 -t UTF-8 "$(status_file_of "$ending")" 2>/dev/null)"
}

# Everything a completed measurement shows: the three lines (visible during the green
# lamp's two seconds), the board window, the same speed on panel, bar and status line;
# SPEED is that speed.
check_measurement() {
    local name=$1 ending=$2 screen cells
    screen=$(screen_text "$name")
    for line in "Der Speed Test wird gestartet" "Der Speed Test ist in Bearbeitung !!!" "4096 Bytes 1000 Iterationen"; do
        grep -qF -- "$line" <<<"$screen" || fail "\"$line\" not in the Perf-Test window of $name"
    done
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
start_watcher "$E2E_WORK/f2.light"
before=$(share_server_io rchar)
send_keys f2 F2
wait_for_light_cycle "$E2E_WORK/f2.light"
after=$(share_server_io rchar)  # the green lamp holds the station for two seconds
stop_watcher
grep -q '^rot tmp$' "$E2E_WORK/f2.light" || fail "no performance file while the light was red"
[ $((after - before)) -ge 4096000 ] || fail "the server read only $((after - before)) bytes during F2"
check_measurement f2 prf
[ -z "$(compgen -G "$SHARE_SERVER/tmp[0-9]*")" ] || fail "the performance file was left behind"
# sshfs hides a file removed right after its close as .fuse_hidden*, which would stay.
[ -z "$(compgen -G "$SHARE_SERVER/.fuse_hidden*")" ] || fail "the performance file was left behind hidden"
echo "F2: $SPEED KB/s, the server read $((after - before)) bytes"
send_keys f2 Escape
[ "$(wait_for_exit f2 20)" = 255 ] || fail "F2 run: exit code not 255"

# The automatic start: P_ZEIT of -1 minutes has passed at the first dispatch.
start_watcher "$E2E_WORK/auto.light"
keldo_start auto "$SHARE_MNT" /e=aut /t=-1
wait_for_light_cycle "$E2E_WORK/auto.light"
stop_watcher
check_measurement auto aut
echo "automatic start: $SPEED KB/s"
send_keys auto Escape
[ "$(wait_for_exit auto 20)" = 255 ] || fail "automatic run: exit code not 255"

# WAIT off while another station holds the light red: no measurement, the light stays.
printf 'rot\0' >"$SHARE_SERVER/ampel"
start_watcher "$E2E_WORK/nowait.light"
keldo_start nowait "$SHARE_MNT" /e=nwt /t=-1 /w=n
wait_for_status nwt "000 Kb/s Kein Fehler, Test l"
wait_for_bytes nowait $((2 * 64 * 18432))  # two complete cycles: the test was tried after each
stop_watcher
[ "$(sort -u "$E2E_WORK/nowait.light")" = rot ] || fail "the light or a performance file changed: $(tr '\n' ' ' <"$E2E_WORK/nowait.light")"
screen_text nowait | grep -qF "├──────" && fail "a speed bar appeared without a measurement"
[ "$(panel_speed nowait nwt)" = 000 ] || fail "the panel shows a speed: $(panel_speed nowait nwt)"
send_keys nowait Escape
[ "$(wait_for_exit nowait 20)" = 255 ] || fail "no-wait run: exit code not 255"
rm -f "$SHARE_SERVER/ampel"

# A server whose disk path corrupts the performance file's reads, VERIFY on.
[ -x "$FS" ] || skip "corrupting_fs not built (no libfuse3)"
CFS=$(mktemp -d /tmp/keldo-e2e-cfs.XXXXXX)
mkdir -p "$CFS/back" "$CFS/mnt"
trap 'stop_watcher; e2e_cleanup; fusermount3 -uz "$CFS/mnt" 2>/dev/null; rm -rf "$CFS"' EXIT
"$FS" "$CFS/back" "$CFS/mnt" -o "flip_on=read,flip_prefix=tmp,flip_offset=100,flip_mask=0x10,flip_log=$CFS/flips" ||
    fail "corrupting_fs did not mount"
SHARE_STATE="$E2E_WORK/bad"
SHARE_SCRIPT=loopback-share
E2E_SHARES+=("$SHARE_SCRIPT|$SHARE_STATE")
SHARE_MNT=$("$KELDO_SOURCE_DIR/scripts/loopback-share" start "$SHARE_STATE" "$CFS/mnt") || fail "share over corrupting_fs did not start"
SHARE_SERVER="$CFS/back"
keldo_start bad "$SHARE_MNT" /e=vfy /t=-1 /v=y
wait_for_text bad "Verify Fehler im Speed-File (ETHERNET-BOARD OK ?)" 60
grep -q '^read tmp[0-9]\{4\} 100 0x10$' "$CFS/flips" || fail "the fixture flipped nothing: $(cat "$CFS/flips")"
wait_for_status vfy "Verify Fehler"
send_keys bad Enter
[ "$(wait_for_exit bad 20)" = 255 ] || fail "verify failure: exit code not 255"
echo PASS
