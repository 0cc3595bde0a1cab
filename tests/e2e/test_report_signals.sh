#!/usr/bin/env bash
# keldo-report ended by a signal in the middle of one report. The tests' own file system
# holds it at a known point: the create of its clock probe in a test directory there, or
# of the page's new file beside the page (after the CSV's new file was made). SIGTERM,
# SIGINT and SIGHUP each end it by that signal, and nothing it made is left: no
# .keldo-report-clock-*, no .NAME.XXXXXX, and the outputs of the report before it as
# they were.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

e2e_init
build=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}
report=$build/keldo-report
fs=$build/tests/fixtures/corrupting_fs
[ -x "$report" ] || fail "no keldo-report in $build"
[ -x "$fs" ] || skip "corrupting_fs not built (no libfuse3)"
backing=$E2E_WORK/backing held=$E2E_WORK/held hold=$E2E_WORK/hold events=$E2E_WORK/events.log
mkdir -p "$backing" "$held"
"$fs" "$backing" "$held" \
    -o "event_log=$events,hold=$hold,hold_prefix=.keldo-report-clock:.page.html,event_prefix=.keldo-report-clock:.page.html" ||
    fail "corrupting_fs did not mount"
reporter=
trap 'rm -f "$hold"; [ -z "$reporter" ] || kill -KILL "$reporter" 2>/dev/null; fusermount3 -uz "$held"; e2e_cleanup' EXIT

for lab in "$E2E_WORK/lab" "$held/lab"; do
    mkdir -p "$lab/status" "$lab/board"
    printf '0a1b2c  %s  01 Hours  05 Min    412 Kb/s Kein Fehler, Testende\r\n' "$(status_moment 60)" >"$lab/status/0a1b2c.rep"
done
# What the outputs are now: each one's inode and contents.
outputs_now() { for f in "$@"; do stat -c '%i %s' "$f" && md5sum <"$f"; done 2>&1; }

# signal | test directory | where it is held | the folder it made its files in | outputs
for case in "TERM|$held/lab|.keldo-report-clock|$backing/lab|$E2E_WORK/lab/board/lab.csv" \
    "INT|$E2E_WORK/lab|.page.html|$backing/lab/board|$held/lab/board/lab.csv $held/lab/board/page.html" \
    "HUP|$held/lab|.keldo-report-clock|$backing/lab|$held/lab/board/page.html $held/lab/board/lab.json"; do
    IFS='|' read -r signal lab where folder outputs <<<"$case"
    read -ra outputs <<<"$outputs"
    options=()
    for output in "${outputs[@]}"; do
        case $output in *.csv) options+=(--csv "$output") ;; *.html) options+=(--html "$output") ;; *) options+=(--json "$output") ;; esac
    done
    "$report" "${options[@]}" "$lab" >/dev/null 2>&1 || fail "the report before SIG$signal's failed"
    before=$(outputs_now "${outputs[@]}")
    names=$(names_in "$folder")
    : >"$events"
    touch "$hold"
    "$report" "${options[@]}" "$lab" >"$E2E_WORK/out" 2>"$E2E_WORK/err" &
    reporter=$!
    wait_until 30 "the report held at its $where file" grep -q "^held create \(.*/\)\?$where" "$events"
    kill -"$signal" "$reporter"
    rm "$hold"
    rc=0
    wait "$reporter" || rc=$?
    reporter=
    [ "$rc" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal ended the report with $rc: $(cat "$E2E_WORK/err")"
    [ "$(names_in "$folder")" = "$names" ] || fail "SIG$signal left files in $folder: $(names_in "$folder")"
    [ "$(outputs_now "${outputs[@]}")" = "$before" ] || fail "SIG$signal changed the outputs of the report before"
done
echo PASS
