#!/usr/bin/env bash
# keldo-report's web page in a real browser: headless Chromium loads the page of a
# planted status folder from the file system, and the DOM it rendered holds every
# station's row with its mark, and every station's speed bar. The page of a lab of 250
# stations holds a wall of 250 tiles, the flagged ones first and named above it; a
# screenshot of one 1920 x 1080 screen of it is left in the build folder
# (report-wall.png) for a person to look at.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

[ "$(id -u)" -eq 0 ] || refuse_to_run "needs root (a device node in the folder)"
browser=$(command -v chromium || true)
[ -n "$browser" ] || refuse_to_run "no chromium"
build=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}
[ -x "$build/keldo-report" ] || fail "no keldo-report in $build"
work=$(mktemp -d /tmp/keldo-report-page.XXXXXX)
trap 'rm -rf "$work"' EXIT
make_planted_lab "$work/lab"
"$build/keldo-report" --html "$work/lab.html" "$work/lab" >/dev/null
[ $? -eq 1 ] || fail "keldo-report did not flag the planted names"

# A fresh profile each time, nothing fetched or synced; the sandbox refuses root.
run_browser() {
    local sandbox=()
    [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
    timeout 120 "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" \
        "${sandbox[@]}" "$@" 2>>"$work/browser.log"
}

run_browser --dump-dom "file://$work/lab.html" >"$work/dom.html" || fail "chromium could not load the page: $(tail -5 "$work/browser.log")"
grep -q '<tbody>' "$work/dom.html" || fail "no table in the rendered page: $(head -c 2000 "$work/dom.html")"
row_with() { F="$1" V="$2" awk 'index($0, "<tr") == 1 && index($0, ">" ENVIRON["F"] "<") && index($0, "class=\"mark mark-" ENVIRON["V"] "\">" ENVIRON["V"] "<")' "$work/dom.html"; }
for expected in $REPORT_EXPECTED; do
    file=${expected%|*} verdict=${expected#*|}
    [ -n "$(row_with "$file" "$verdict")" ] || fail "no row of $file marked $verdict in the rendered page"
done
for station in 0a1b20 0a1b21 0a1b22 0a1b23 0a1b24 0a1b25 0a1b26 0a1b2f; do
    grep -q "<tr><th>$station</th><td class=\"track\"><div class=\"bar " "$work/dom.html" ||
        fail "no speed bar of $station in the rendered page"
done
grep -q 'class="summary summary-flagged">15 stations, 13 flagged<' "$work/dom.html" || fail "no flagged summary"
grep -qF "$REPORT_SECRET" "$work/dom.html" && fail "the linked secret shows in the page"


make_full_lab "$work/full"
"$build/keldo-report" --expect 250 --html "$work/full.html" "$work/full" >/dev/null
[ $? -eq 1 ] || fail "keldo-report did not flag the lab of 250"
run_browser --dump-dom "file://$work/full.html" >"$work/full-dom.html" || fail "chromium could not load the lab's page"
tiles=$(grep -o '<div class="tile tile-[A-Za-z]*"' "$work/full-dom.html" | sed 's/.*tile-//; s/"//')
[ "$(wc -l <<<"$tiles")" -eq 250 ] || fail "$(wc -l <<<"$tiles") tiles on the wall of 250"
[ "$(head -4 <<<"$tiles" | tr '\n' ' ')" = "FAILED FAILED STALE ok " ] || fail "the flagged tiles are not first: $(head -5 <<<"$tiles")"
[ "$(grep -c '^MISSING$' <<<"$tiles")" -eq 2 ] || fail "no tile for each missing station"
grep -q '<p class="named"><strong>FAILED</strong> 020011 02002c</p>' "$work/full-dom.html" || fail "the failed stations are not named at the top"
grep -q '<li class="count-ok">245 ok</li>' "$work/full-dom.html" || fail "no count of the ok stations"

run_browser --screenshot="$work/wall.png" --window-size=1920,1080 "file://$work/full.html" >/dev/null ||
    fail "no screenshot: $(tail -5 "$work/browser.log")"
[ "$(head -c 8 "$work/wall.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot is no PNG"
cp "$work/wall.png" "$build/report-wall.png"
echo PASS
