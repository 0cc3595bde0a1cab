#!/usr/bin/env bash
# keldo-report --watch 1 over a lab made by history_lab: its page, JSON and JUnit XML are
# there whole after the first round, the page reloads itself on the period and says so,
# a station gone from status/ is gone from the outputs a round later, and SIGTERM, sent
# while it writes round after round, ends it with exit code 0, each output whole and no
# file of a round in the making left beside them. SIGINT ends it the same way. A round
# that cannot write one of its outputs (its folder went) or cannot read the test
# directory (status/ gone) writes none of them, so the round before's stay as they were,
# and a watch whose last round failed so ends with that round's exit code, 4 or 3.
source "$(dirname "$0")/lib.sh"

build=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}
[ -x "$build/keldo-report" ] || fail "no keldo-report in $build"
fixture=$build/tests/fixtures/history_lab
[ -x "$fixture" ] || fail "no history_lab fixture in $build/tests/fixtures"
work=$(mktemp -d /tmp/keldo-report-watch.XXXXXX)
watcher=
trap '[ -z "$watcher" ] || kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT
"$fixture" "$work/lab" 12 120 >/dev/null || fail "history_lab could not make the lab"
mkdir "$work/board"

whole() { tail -c 20 "$1" | grep -q "$2"; }
for signal in TERM INT; do
    rm -f "$work/board"/*
    "$build/keldo-report" --watch 1 --html "$work/board/index.html" --json "$work/board/lab.json" \
        --junit "$work/board/lab.xml" "$work/lab" >"$work/out" 2>"$work/err" &
    watcher=$!
    wait_until 30 "the first round's outputs" test -s "$work/board/lab.xml"
    grep -q '<meta http-equiv="refresh" content="1">' "$work/board/index.html" || fail "the page does not reload itself"
    grep -q 'made again every 1 second and reloaded by itself' "$work/board/index.html" || fail "the page does not say it is remade"
    if [ "$signal" = TERM ]; then
        # A history without its status line is a station of its own: both go.
        mv "$work/lab/status/020005.rep" "$work/020005.rep"
        [ ! -e "$work/lab/history/020005.rep" ] || mv "$work/lab/history/020005.rep" "$work/020005.history"
        wait_until 30 "a round without 020005" sh -c "grep -q '11 stations' '$work/board/index.html'"
        [ ! -e "$work/020005.history" ] || mv "$work/020005.history" "$work/lab/history/020005.rep"
        mv "$work/020005.rep" "$work/lab/status/020005.rep"
        wait_until 30 "a round with 020005 again" sh -c "grep -q '12 stations' '$work/board/index.html'"
    fi
    kill -"$signal" "$watcher"
    rc=0
    wait "$watcher" || rc=$?
    watcher=
    [ "$rc" -eq 0 ] || fail "SIG$signal ended the watch with exit code $rc: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "complaints of the watch: $(cat "$work/err")"
    whole "$work/board/index.html" '</html>' || fail "the last page is not whole"
    whole "$work/board/lab.json" '}' || fail "the last JSON is not whole"
    whole "$work/board/lab.xml" '</testsuites>' || fail "the last XML is not whole"
    [ "$(names_in "$work/board" | wc -l)" -eq 3 ] || fail "files of a round left beside the outputs: $(names_in "$work/board")"
    [ "$(grep -c '^12 stations, 0 flagged$' "$work/out")" -ge 1 ] || fail "no summary of a round: $(cat "$work/out")"
done

# What the outputs are now: each one's inode and contents.
outputs_now() { for f in "$@"; do stat -c '%i %s' "$f" && md5sum <"$f"; done 2>&1; }
complaints_at_least() { [ "$(grep -c "$complaint" "$work/err")" -ge "$1" ]; }
# Renamed away whole, so that no round under way can undo it.
break_output() { mv "$work/xml" "$work/xml.gone"; }
mend_output() { mv "$work/xml.gone" "$work/xml"; }
break_folder() { mv "$work/lab/status" "$work/status"; }
mend_folder() { mv "$work/status" "$work/lab/status"; }
# signal | the exit code | what fails | the complaint of a failed round
for case in "TERM|4|output|xml/lab.xml: No such file or directory" "INT|3|folder|no status directory"; do
    IFS='|' read -r signal code what complaint <<<"$case"
    rm -rf "$work/board"/* "$work/xml"
    mkdir "$work/xml"
    "$build/keldo-report" --watch 1 --html "$work/board/index.html" --junit "$work/xml/lab.xml" "$work/lab" \
        >"$work/out" 2>"$work/err" &
    watcher=$!
    wait_until 30 "the first round's outputs" test -s "$work/xml/lab.xml"
    "break_$what" || fail "the $what could not be made to fail"
    wait_until 30 "a failed round" complaints_at_least 1
    before=$(outputs_now "$work/board/index.html") names=$(names_in "$work/board")
    failed=$(grep -c "$complaint" "$work/err")
    wait_until 30 "two more failed rounds" complaints_at_least $((failed + 2))
    [ "$(outputs_now "$work/board/index.html")" = "$before" ] || fail "a failed round wrote the page"
    [ "$(names_in "$work/board")" = "$names" ] || fail "a failed round left files: $(names_in "$work/board")"
    kill -"$signal" "$watcher"
    rc=0
    wait "$watcher" || rc=$?
    watcher=
    [ "$rc" -eq "$code" ] || fail "a watch whose last round failed ($complaint) ended with $rc, expected $code"
    "mend_$what"
done
echo PASS
