#!/usr/bin/env bash
# lab-report over a status directory holding a running, an ended, a failed, a stale and
# an unreadable station: the table, its verdicts, the CSV, the outputs to standard
# output or to a name that is no regular file, and the exit codes.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/e2e/report_lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }
mkdir "$dir/status"
line() { printf '%s  %s  01 Hours  05 Min    %s Kb/s %b\r\n' "$1" "$(status_moment "$2")" "$3" "$4" >"$dir/status/$5"; }
line 0a1b2c 10 412 'Kein Fehler, Test l\x84uft' 0a1b2c.rep
line 0a1b2d 300 400 'Kein Fehler, Testende' 0a1b2d.rep
failed_at=$(status_moment 20)
line 0a1b2e 20 1400 'Verify Fehler' 0a1b2e.rep
line 0a1b2f 1500 398 'Kein Fehler, Test l\x84uft' 0a1b2f.rep
printf 'garbage\r\n' >"$dir/status/0a1b30.rep"
printf 'x' >"$dir/status/.0a1b2c.1234.tmp"

out=$("$root/scripts/lab-report" --csv "$dir/report.csv" "$dir")
rc=$?
[ $rc -eq 1 ] || fail "exit code $rc with flagged stations, expected 1"
verdict() { printf '%s\n' "$out" | awk -v s="$1" '$1 == s { print $NF }'; }
[ "$(verdict 0a1b2c)" = ok ] || fail "running station not ok"
[ "$(verdict 0a1b2d)" = ok ] || fail "ended station not ok"
[ "$(verdict 0a1b2e)" = FAILED ] || fail "failed station not flagged"
[ "$(verdict 0a1b2f)" = STALE ] || fail "station 25 minutes behind not stale"
[ "$(printf '%s\n' "$out" | awk '$2 == "0a1b30.rep" { print $NF }')" = UNREADABLE ] || fail "unreadable line not flagged"
printf '%s\n' "$out" | grep -q garbage && fail "the unreadable file's contents are shown"
printf '%s\n' "$out" | grep -q 'Kein Fehler, Test läuft' || fail "outcome not shown in UTF-8"
printf '%s\n' "$out" | grep -q '^5 stations, 3 flagged$' || fail "summary line"
grep -qF "\"0a1b2e\",\"0a1b2e.rep\",\"${failed_at%  *}\",\"${failed_at#*  }\",\"1:05\",\"1400\",\"-\",\"-\",\"-\",\"-\",\"Verify Fehler\",\"FAILED\"" \
    "$dir/report.csv" || fail "CSV row: $(cat "$dir/report.csv")"
[ "$(wc -l <"$dir/report.csv")" -eq 6 ] || fail "CSV rows"

out=$("$root/scripts/lab-report" --stale 30 "$dir")
[ "$(verdict 0a1b2f)" = ok ] || fail "--stale 30 still flags a station 25 minutes behind"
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

# "-" is standard output; a link to it (as /dev/stdout is) is refused, never replaced.
csv=$(cd "$dir" && "$root/scripts/lab-report" --stale 30 --csv - "$dir" 2>"$dir/err")
[ "$(head -c 3 <<<"$csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "--csv - wrote no CSV: $csv"
[ ! -e "$dir/-" ] || fail "--csv - made a file named -"
grep -qx '3 stations, 0 flagged' "$dir/err" || fail "no summary beside the CSV: $(cat "$dir/err")"
ln -s /proc/self/fd/1 "$dir/stdout"
"$root/scripts/lab-report" --csv "$dir/stdout" "$dir" >/dev/null 2>"$dir/err"
rc=$?
[ $rc -eq 4 ] || fail "a CSV over a link gave exit code $rc"
[ -L "$dir/stdout" ] || fail "the link under the CSV's name was replaced"
grep -q 'stdout: is a symbolic link, not a regular file' "$dir/err" || fail "no clear message: $(cat "$dir/err")"
echo PASS
