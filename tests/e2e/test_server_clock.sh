#!/usr/bin/env bash
# The date and time on the status panel and in the status line are the file server's.
# The loopback server runs on this machine's clock, so the corrupting file system serves
# the share with a clock of its own, 40 days, 3 hours and 25 minutes ahead, and the
# station runs in a time zone of its own (UTC+05:30). Panel and line must show the
# server's clock in the station's zone, within a minute: the station's own clock, UTC,
# or a wrong month, year or century are all far off.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
offset=$((40 * 86400 + 3 * 3600 + 25 * 60))
zone="KLD-5:30"
fixture_share_start clock "clock_offset=$offset"

# seconds_off "DD.MM.YYYY HH:MM:SS": how far that time in the station's zone lies from
# the server's clock now.
seconds_off() {
    local day=${1:0:2} month=${1:3:2} year=${1:6:4} time=${1:11:8} shown
    shown=$(TZ=$zone date -d "$year-$month-$day $time" +%s) || fail "no time in \"$1\""
    local off=$((shown - $(date +%s) - offset))
    echo ${off#-}
}

# The tmux server starts with this session and hands the zone to the station.
TZ=$zone keldo_start clock "$SHARE_MNT" /w=n
wait_for_text clock "Read/Write/Verify" 25
panel=$(screen_text clock | sed -n 3p)
date_shown=$(grep -o 'Datum [0-9][0-9]\.[0-9][0-9]\.[0-9]\{4\}' <<<"$panel" | cut -c7-)
time_shown=$(grep -o 'Zeit [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' <<<"$panel" | cut -c6-)
[ -n "$date_shown" ] && [ -n "$time_shown" ] || fail "no date and time on the panel: $panel"
off=$(seconds_off "$date_shown $time_shown")
[ "$off" -le 60 ] || fail "the panel shows $date_shown $time_shown, $off s off the server's clock"

for ((i = 0; i < 300; i++)); do status_line | grep -q 'Test l' && break; sleep 0.1; done
line=$(status_line | LC_ALL=C tr -d '\r')
[ -n "$line" ] || fail "no status line"
read -r _ line_date line_time _ <<<"$line"
[[ $line_date =~ ^[0-9]{2}\.[0-9]{2}\.[0-9]{2}$ ]] || fail "the status line's date is \"$line_date\": $line"
# The line keeps two digits of the year; the server's clock gives the rest.
century=$(TZ=$zone date -d @$(($(date +%s) + offset)) +%C)
off=$(seconds_off "${line_date:0:6}$century${line_date:6:2} $line_time")
[ "$off" -le 60 ] || fail "the status line says $line_date $line_time, $off s off the server's clock"

send_keys clock Escape
rc=$(wait_for_exit clock 30)
[ "$rc" = 255 ] || fail "exit code $rc"
echo "PASS (panel $date_shown $time_shown)"
