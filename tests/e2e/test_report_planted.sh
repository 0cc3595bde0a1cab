#!/usr/bin/env bash
# keldo-report as root over a status folder holding a line of every outcome and what a
# station could plant beside them: a link to a secret file outside, a FIFO, a folder, a
# 2 GB file, binary garbage, a line in UTF-8, a device and a name with an escape
# sequence; and a link, a FIFO and a 2 GB file in place of adapter files. It ends at once, flags each by name, prints the table of the lines, and
# shows not one byte of the secret, on the terminal, in the CSV or in the page.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

[ "$(id -u)" -eq 0 ] || refuse_to_run "needs root (a device node in the folder)"
need_keldo_report
work=$(mktemp -d /tmp/keldo-report.XXXXXX)
trap 'rm -rf "$work"' EXIT
make_planted_lab "$work/lab"

started=$(date +%s%N)
timeout 30 "$REPORT" --csv "$work/lab.csv" --html "$work/lab.html" "$work/lab" >"$work/out" 2>"$work/err"
rc=$?
echo "keldo-report took $((($(date +%s%N) - started) / 1000000)) ms" >&2
out=$(cat "$work/out")
[ $rc -ne 124 ] || fail "keldo-report did not end within 30 s"
[ $rc -eq 1 ] || fail "exit code $rc with flagged names, expected 1: $(cat "$work/err") $out"
[ ! -s "$work/err" ] || fail "messages on standard error: $(cat "$work/err")"

for expected in $REPORT_EXPECTED; do
    file=${expected%|*} verdict=${expected#*|}
    got=$(F="$file" awk '$2 == ENVIRON["F"] { print $NF }' "$work/out")
    [ "$got" = "$verdict" ] || fail "$file: verdict \"$got\", expected $verdict: $out"
    grep -qF "\"${file//\"/\"\"}\"," "$work/lab.csv" || fail "$file not in the CSV"
done
for reason in "symbolic link, not followed" "FIFO, not opened" "directory" "too long for a status line" \
    "not a status line" "UTF-8 text, not code page 437" "device, not opened" "empty"; do
    grep -qF "($reason)" "$work/out" || fail "no name flagged as \"$reason\": $out"
done
grep -qx '15 stations, 13 flagged' "$work/out" || fail "summary line: $out"
for reason in "symbolic link, not followed" "FIFO, not opened" "too long for an adapter record"; do
    grep -qF "(adapter file: $reason)" "$work/out" || fail "no adapter file flagged as \"$reason\": $out"
done
grep -qx "3 adapter files in adapter/ no station's record: flagged" "$work/out" || fail "adapter files not counted: $out"
grep -qx "1 other name in status/, no station's file name: flagged" "$work/out" || fail "the other name is not counted apart: $out"
grep -q 'Schreiben nicht möglich' "$work/out" || fail "outcome not in UTF-8: $out"
[ "$(wc -l <"$work/lab.csv")" -eq 17 ] || fail "CSV rows: $(cat "$work/lab.csv")"
for shown in "$work/out" "$work/lab.csv" "$work/lab.html"; do
    grep -qF "$REPORT_SECRET" "$shown" && fail "the linked secret shows in $shown"
    grep -q "$(printf '\033')" "$shown" && fail "a raw escape character in $shown"
    grep -q 'ELF' "$shown" && fail "the garbage shows in $shown"
    grep -qF '.new-0a1b20' "$shown" && fail "a line in the making is listed in $shown"
done
[ "$(cat "$work/lab/secret")" = "$REPORT_SECRET" ] || fail "the secret file changed"
echo PASS
