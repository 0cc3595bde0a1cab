#!/usr/bin/env bash
# keldo-report over a lab of several test directories: two folders of one loopback share,
# read through the station's mount, and a copy of a third with its .keldo-server-time.
# Each folder is judged by its own clock, its stations named with its label in the table
# and in a section of the page's wall; a node address running in two folders is flagged
# DUPLICATE on both; two folders of one label are refused, and a folder that is none
# ends the report naming it. The share is left as it was.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

e2e_init
need_keldo_report
share_start report-folders
line() { printf '%s  %s  01 Hours  05 Min    412 Kb/s %b\r\n' "$2" "$(status_moment "$3")" "$4" >"$1/status/$2.rep"; }
mkdir -p "$SHARE_SERVER/floor1/status" "$SHARE_SERVER/floor2/status"
line "$SHARE_SERVER/floor1" 0a1b2c 60 'Kein Fehler, Test l\x84uft'
line "$SHARE_SERVER/floor1" 0a1b2d 60 'Kein Fehler, Testende'
line "$SHARE_SERVER/floor2" 0a1b2c 30 'Kein Fehler, Test l\x84uft'
line "$SHARE_SERVER/floor2" 0a1b2e 30 'Verify Fehler'
copy=$E2E_WORK/copies/floor3
mkdir -p "$copy/status"
printf '2025-03-01T10:00:00\n' >"$copy/.keldo-server-time"
printf '0a1b2f  01.03.25  09:59:00  01 Hours  05 Min    412 Kb/s Kein Fehler, Test l\x84uft\r\n' >"$copy/status/0a1b2f.rep"
before=$(cd "$SHARE_SERVER" && find . | sort)
copy_before=$(ls -A "$copy")

out=$("$REPORT" --expect 5 --html "$E2E_WORK/lab.html" "$SHARE_MNT/floor1" "$SHARE_MNT/floor2/" "$copy" 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "exit code $rc, expected 1: $out"
rows=$(awk '$1 ~ /^floor[0-9]\// { print $1, $2, $NF }' <<<"$out")
expected="floor1/0a1b2c floor1/0a1b2c.rep DUPLICATE
floor1/0a1b2d floor1/0a1b2d.rep ok
floor2/0a1b2c floor2/0a1b2c.rep DUPLICATE
floor2/0a1b2e floor2/0a1b2e.rep FAILED
floor3/0a1b2f floor3/0a1b2f.rep ok"
[ "$rows" = "$expected" ] || fail "the table's rows: $out"
grep -q '^5 stations, 3 flagged$' <<<"$out" || fail "no headline of the lab: $out"
grep -q "^floor1: 2 stations, 1 flagged in $SHARE_MNT/floor1, judged at .*, the server's time$" <<<"$out" ||
    fail "floor1 not judged by its server's clock: $out"
grep -q "^floor3: 1 stations, 0 flagged in $copy, judged at 01.03.2025 10:00:00, the server's time when the folder was copied$" \
    <<<"$out" || fail "the copy not judged at its .keldo-server-time: $out"
grep -q '^station floor2/0a1b2c (0a1b2c.rep): duplicated node address: floor1/0a1b2c.rep runs at the same time' <<<"$out" ||
    fail "the node address live in two folders is not named: $out"
grep -q '^expected 5 stations: none missing$' <<<"$out" || fail "--expect does not count the whole lab: $out"

page=$(cat "$E2E_WORK/lab.html")
[ "$(grep -c '^<section class="folder">$' <<<"$page")" -eq 3 ] || fail "not one section of the wall per folder"
for heading in 'floor1: 2 stations, 1 flagged' 'floor2: 2 stations, 2 flagged' 'floor3: 1 stations, 0 flagged'; do
    grep -qx "<h2>$heading</h2>" <<<"$page" || fail "no section $heading on the page"
done
section_of() { awk -v h="<h2>$1:" 'index($0, h) == 1 { on = 1 } on && /^<\/section>$/ { exit } on' <<<"$page"; }
[ "$(section_of floor2 | grep -o '<div class="tile tile-[A-Z]*"' | sed 's/.*tile-//; s/"//' | tr '\n' ' ')" = "FAILED DUPLICATE " ] ||
    fail "floor2's section does not hold its two tiles: $(section_of floor2)"
[ "$(cd "$SHARE_SERVER" && find . | sort)" = "$before" ] || fail "the report left a file in the share"
[ "$(ls -A "$copy")" = "$copy_before" ] || fail "the report wrote into the copy"

out=$("$REPORT" "$SHARE_MNT/floor1" "$SHARE_SERVER/floor1" 2>&1)
rc=$?
[ $rc -eq 2 ] || fail "two folders of one label: exit code $rc: $out"
grep -q 'have one label, floor1' <<<"$out" || fail "the clash of labels is not said: $out"
out=$("$REPORT" "$SHARE_MNT/floor1" "$SHARE_MNT/floor9" 2>&1)
rc=$?
[ $rc -eq 3 ] || fail "a folder that is none: exit code $rc: $out"
grep -qF "$SHARE_MNT/floor9" <<<"$out" || fail "the folder that cannot be read is not named: $out"
echo PASS
