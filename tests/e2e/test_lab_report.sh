#!/usr/bin/env bash
# lab-report over a status directory holding a running, an ended, a failed, a stale and
# an unreadable station: the table, its verdicts, the CSV and the exit code.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }
mkdir "$dir/status"
line() { printf '%s  21.03.95  %s  01 Hours  05 Min    %s Kb/s %b\r\n' "$1" "$2" "$3" "$4" >"$dir/status/$5"; }
line 0a1b2c 14:25:09 412 'Kein Fehler, Test l\x84uft' 0a1b2c.rep
line 0a1b2d 14:20:00 400 'Kein Fehler, Testende' 0a1b2d.rep
line 0a1b2e 14:25:00 1400 'Verify Fehler' 0a1b2e.rep
line 0a1b2f 14:05:00 398 'Kein Fehler, Test l\x84uft' 0a1b2f.rep
printf 'garbage\r\n' >"$dir/status/0a1b30.rep"
printf 'x' >"$dir/status/.0a1b2c.1234.tmp"

out=$("$root/scripts/lab-report" --csv "$dir/report.csv" "$dir")
rc=$?
[ $rc -eq 1 ] || fail "exit code $rc with flagged stations, expected 1"
verdict() { printf '%s\n' "$out" | awk -v s="$1" '$1 == s { print $NF }'; }
[ "$(verdict 0a1b2c)" = ok ] || fail "running station not ok"
[ "$(verdict 0a1b2d)" = ok ] || fail "ended station not ok"
[ "$(verdict 0a1b2e)" = FAILED ] || fail "failed station not flagged"
[ "$(verdict 0a1b2f)" = STALE ] || fail "station 20 minutes behind not stale"
[ "$(printf '%s\n' "$out" | awk '$2 == "0a1b30.rep" { print $NF }')" = UNREADABLE ] || fail "unreadable line not flagged"
printf '%s\n' "$out" | grep -q garbage && fail "the unreadable file's contents are shown"
printf '%s\n' "$out" | grep -q 'Kein Fehler, Test läuft' || fail "outcome not shown in UTF-8"
printf '%s\n' "$out" | grep -q '^5 stations, 3 flagged$' || fail "summary line"
grep -q '^"0a1b2e","0a1b2e.rep","21.03.95","14:25:00","1:05","1400","Verify Fehler","FAILED"$' "$dir/report.csv" || fail "CSV row"
[ "$(wc -l <"$dir/report.csv")" -eq 6 ] || fail "CSV rows"

out=$("$root/scripts/lab-report" --stale 30 "$dir")
[ "$(verdict 0a1b2f)" = ok ] || fail "--stale 30 still flags a station 20 minutes behind"
rm "$dir/status/0a1b2e.rep" "$dir/status/0a1b30.rep"
"$root/scripts/lab-report" --stale 30 "$dir" >/dev/null || fail "exit code with nothing flagged"

# Each kind of end has its own code, and both usages exit 0 on --help.
code_of() { "$root/scripts/lab-report" "$@" >/dev/null 2>&1; echo $?; }
[ "$(code_of --help)" -eq 0 ] || fail "lab-report --help"
"$root/scripts/lab-report" --help | grep -q '^  scripts/lab-report \[KELDO-REPORT OPTIONS\] DIRECTORY$' ||
    fail "lab-report's usage is not its opening comment"
[ "$(code_of "$dir" --help)" -eq 0 ] || fail "keldo-report --help"
[ "$(code_of --bogus "$dir")" -eq 2 ] || fail "bad usage"
[ "$(code_of "$dir/status")" -eq 3 ] || fail "a folder without status/"
[ "$(code_of --csv "$dir/no-such-folder/r.csv" "$dir")" -eq 4 ] || fail "an unwritable CSV"
echo PASS
