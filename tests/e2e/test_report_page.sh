#!/usr/bin/env bash
# keldo-report's web page in a real browser: headless Chromium loads the page of a
# planted status folder from the file system, and the DOM it rendered holds every
# station's row with its mark, and every station's speed bar. A screenshot of it is
# left in the build folder (report-page.png) for a person to look at.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

if [ "$(id -u)" -ne 0 ]; then
    [ -n "${CI:-}" ] && fail "needs root (a device node in the folder)"
    skip "needs root (a device node in the folder)"
fi
browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
    [ -n "${CI:-}" ] && fail "no chromium"
    skip "no chromium"
fi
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
        "${sandbox[@]}" "$@" "file://$work/lab.html" 2>>"$work/browser.log"
}

run_browser --dump-dom >"$work/dom.html" || fail "chromium could not load the page: $(tail -5 "$work/browser.log")"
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

run_browser --screenshot="$work/page.png" --window-size=1400,1700 >/dev/null || fail "no screenshot: $(tail -5 "$work/browser.log")"
[ "$(head -c 8 "$work/page.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot is no PNG"
cp "$work/page.png" "$build/report-page.png"
echo PASS
