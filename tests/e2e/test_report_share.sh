#!/usr/bin/env bash
# keldo-report through a station's mount of a real loopback share: it takes the server's
# time from a file it writes into the share and removes again, so a lab whose lines all
# stopped at once is flagged, and the share is left as it was. The same folder read on
# the server side gives the same verdicts.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

e2e_init
need_keldo_report
share_start report-share
mkdir -p "$SHARE_SERVER/status"
line() { printf '%s  %s  01 Hours  05 Min    412 Kb/s %b\r\n' "$1" "$(status_moment "$2")" "$3" >"$SHARE_SERVER/status/$1.rep"; }
# Every running line half an hour old: a lab that stalled together.
line 0a1b2c 1800 'Kein Fehler, Test l\x84uft'
line 0a1b2d 1800 'Kein Fehler, Test l\x84uft'
line 0a1b2e 60 'Kein Fehler, Testende'
before=$(ls -A "$SHARE_SERVER")

verdicts() { awk '$1 ~ /^0a1b2/ { print $1, $NF }' <<<"$1"; }
out=$("$REPORT" "$SHARE_MNT" 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "exit code $rc through the mount, expected 1: $out"
[ "$(verdicts "$out")" = "$(printf '0a1b2c STALE\n0a1b2d STALE\n0a1b2e ok')" ] || fail "verdicts through the mount: $out"
grep -q "^judged at .*, the server's time$" <<<"$out" || fail "not judged by the server's time: $out"
[ "$(ls -A "$SHARE_SERVER")" = "$before" ] || fail "the report left a file in the share: $(ls -A "$SHARE_SERVER")"

served=$("$REPORT" "$SHARE_SERVER" 2>&1)
[ "$(verdicts "$served")" = "$(verdicts "$out")" ] || fail "the server side judges otherwise: $served"

line 0a1b2c 30 'Kein Fehler, Test l\x84uft'
line 0a1b2d 30 'Kein Fehler, Test l\x84uft'
out=$("$REPORT" --expect 3 "$SHARE_MNT" 2>&1) || fail "a running lab through the mount is flagged: $out"
echo PASS
