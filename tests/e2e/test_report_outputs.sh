#!/usr/bin/env bash
# keldo-report given two outputs that name one file, spelled alike or not (a dot, a
# folder's parent, a link, a hard link), in one report and in a watch: refused with
# exit code 2 and a message naming both options, before anything is written, the file
# left as it was and nothing beside it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

build=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}
[ -x "$build/keldo-report" ] || fail "no keldo-report in $build"
work=$(mktemp -d /tmp/keldo-report-outputs.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lab/status" "$work/board"
printf '0a1b2c  %s  01 Hours  05 Min    412 Kb/s Kein Fehler, Testende\r\n' "$(status_moment 60)" >"$work/lab/status/0a1b2c.rep"
cd "$work" || fail "no $work"
printf 'the report before\n' >board/lab.csv
ln -s lab.csv board/link.csv
ln board/lab.csv board/hard.csv
names=$(names_in board)

for arguments in "--csv board/lab.csv --html board/lab.csv|--csv and --html" \
    "--csv ./board/lab.csv --json board/lab.csv|--csv and --json" \
    "--html board/../board/lab.csv --junit $work/board/lab.csv|--html and --junit" \
    "--json board/link.csv --csv board/lab.csv|--csv and --json" \
    "--junit board/hard.csv --html board/lab.csv|--html and --junit" \
    "--watch 1 --html board/new.html --json ./board/new.html|--html and --json"; do
    IFS='|' read -r options named <<<"$arguments"
    read -ra options <<<"$options"
    rc=0
    timeout 30 "$build/keldo-report" "${options[@]}" lab >out 2>err || rc=$?
    [ "$rc" -eq 2 ] || fail "${options[*]}: exit code $rc, expected 2: $(cat err)"
    grep -q "^keldo-report: $named name one file, .*: each output needs a file of its own$" err ||
        fail "${options[*]}: no refusal naming $named: $(cat err)"
    [ ! -s out ] || fail "${options[*]}: a table was printed: $(cat out)"
    [ "$(cat board/lab.csv)" = "the report before" ] || fail "${options[*]}: the file was written"
    [ "$(names_in board)" = "$names" ] || fail "${options[*]}: files made: $(names_in board)"
    [ "$(names_in lab)" = status ] || fail "${options[*]}: the test directory was written in: $(names_in lab)"
done
echo PASS
