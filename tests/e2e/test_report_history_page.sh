#!/usr/bin/env bash
# keldo-report's page of a lab of 250 stations after a day's run, in a real browser:
# the fixture history_lab writes every station's status line and history file (with
# failures, adapter events and a stale station planted), and headless Chromium loads
# the page at 1920 x 1080 and at a phone's 390 px. Its DOM holds every tile with its
# station's chart, the lab's chart downsampled to the page's width and a mark of each
# planted failure and adapter event; the page takes nothing from outside; and, measured
# in a test's copy that holds the page in a frame of each width, no tile and no chart
# runs past the window and the page is no wider than it; at 1920 px the station table's
# verdict column ends inside the window, so no scroll bar hides it. Screenshots of both widths are
# left in the build folder (report-history-1920.png, report-history-390.png) for a
# person to look at.
source "$(dirname "$0")/lib.sh"

browser=$(command -v chromium || true)
[ -n "$browser" ] || skip "no chromium"
build=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}
[ -x "$build/keldo-report" ] || fail "no keldo-report in $build"
fixture=$build/tests/fixtures/history_lab
[ -x "$fixture" ] || fail "no history_lab fixture in $build/tests/fixtures"
work=$(mktemp -d /tmp/keldo-report-history.XXXXXX)
trap 'rm -rf "$work"' EXIT

planted=$("$fixture" "$work/lab") || fail "history_lab could not make the lab"
"$build/keldo-report" --expect 250 --html "$work/lab.html" --json "$work/lab.json" "$work/lab" >"$work/table"
[ $? -eq 1 ] || fail "keldo-report did not flag the planted failures: $(tail -5 "$work/table")"

# The page as written: no script, nothing fetched, no link out.
grep -qiE '<script|src=|href=|url\(|@import' "$work/lab.html" && fail "the page runs or fetches something"

# A fresh profile each time, nothing fetched or synced; the sandbox refuses root.
run_browser() {
    local sandbox=()
    [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
    timeout 120 "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" \
        "${sandbox[@]}" "$@" 2>>"$work/browser.log"
}
count() { grep -o "$1" "$2" | wc -l; }

for width in 1920 390; do
    dom=$work/dom-$width.html
    run_browser --window-size="$width,1080" --dump-dom "file://$work/lab.html" >"$dom" ||
        fail "chromium could not load the page at $width px: $(tail -5 "$work/browser.log")"
    [ "$(count '<div class="tile tile-' "$dom")" -eq 250 ] || fail "$(count '<div class="tile' "$dom") tiles at $width px"
    [ "$(count '<svg class="spark"' "$dom")" -eq 250 ] || fail "not every tile has its chart at $width px"
    grep -q '<svg class="lab-chart" viewBox="0 0 960 100"' "$dom" || fail "no chart of the lab at $width px"
    points=$(sed -n 's/.*<polyline class="rate" points="\([^"]*\)".*/\1/p' "$dom" | wc -w)
    [ "$points" -ge 100 ] && [ "$points" -le 480 ] || fail "the lab's chart has $points points, not one per step of its width"
    while read -r what station; do
        case $what in
        failed) mark="<title>$station failed at" ;;
        adapter) mark="<title>$station adapter at" ;;
        stale)
            grep -q "<div class=\"tile tile-STALE\" title=\"$station.rep" "$dom" || fail "$station is not shown stale"
            continue ;;
        esac
        [ "$(count "$mark" "$dom")" -ge 2 ] || fail "no mark of $what $station on the lab's chart and its tile"
    done <<<"$planted"

    # A copy for the test alone measures the layout: the page itself has no script.
    sed "s/@WIDTH@/$width/" >"$work/measure-$width.html" <<'HTML'
<!DOCTYPE html><html><body style="margin:0"><iframe id="page" src="lab.html" style="border:0;width:@WIDTH@px;height:1080px"></iframe>
<script>
document.getElementById("page").onload = function () {
  var d = this.contentDocument, w = this.contentWindow.innerWidth, outside = 0, looked = 0;
  d.querySelectorAll(".tile, .lab-chart, .spark").forEach(function (e) {
    var r = e.getBoundingClientRect(); looked++;
    if (r.left < 0 || r.right > w + 0.5 || r.width < 1 || r.height < 1) outside++;
  });
  var verdicts = 0, verdictRight = 0;
  d.querySelectorAll(".stations td.mark").forEach(function (e) {
    verdicts++; verdictRight = Math.max(verdictRight, Math.ceil(e.getBoundingClientRect().right));
  });
  var p = document.createElement("pre"); p.id = "measured";
  p.textContent = "width=" + w + " page=" + d.documentElement.scrollWidth + " looked=" + looked + " outside=" + outside +
    " verdicts=" + verdicts + " verdictright=" + verdictRight;
  document.body.appendChild(p);
};
</script></body></html>
HTML
    measured=$(run_browser --allow-file-access-from-files --window-size=1920,1080 --virtual-time-budget=10000 \
        --dump-dom "file://$work/measure-$width.html" | sed -n 's/.*<pre id="measured">\([^<]*\)<.*/\1/p')
    number() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" <<<"$measured"; }
    w=$(number width) page=$(number page) looked=$(number looked) outside=$(number outside)
    [ -n "$outside" ] || fail "the layout was not measured at $width px: $(tail -5 "$work/browser.log")"
    [ "$w" -eq "$width" ] || fail "the frame was $w px wide, not $width"
    [ "$looked" -eq 501 ] || fail "$looked tiles and charts laid out at $width px, not 250 tiles, their charts and the lab's"
    [ "$outside" -eq 0 ] || fail "$outside tiles or charts run past the window at $width px"
    [ "$page" -le "$width" ] || fail "the page is $page px wide in a window of $width"
    verdicts=$(number verdicts) verdict_right=$(number verdictright)
    [ "$verdicts" -eq 250 ] || fail "$verdicts verdict cells in the station table at $width px, not 250"
    if [ "$width" -eq 1920 ]; then
        [ "$verdict_right" -le "$width" ] || fail "the verdict column ends at $verdict_right px, past the window of $width"
    fi

    run_browser --hide-scrollbars --screenshot="$work/shot-$width.png" --window-size="$width,1080" "file://$work/lab.html" \
        >/dev/null || fail "no screenshot at $width px: $(tail -5 "$work/browser.log")"
    [ "$(head -c 8 "$work/shot-$width.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot is no PNG"
    cp "$work/shot-$width.png" "$build/report-history-$width.png"
done

# The JSON carries the lab's series and says when each planted station failed or went stale.
grep -q '^"run": {"start": "[0-9T:-]*", "end": "[0-9T:-]*", "seconds_per_point": [0-9.]*, "lab_mb_per_s": \[[0-9]' \
    "$work/lab.json" || fail "no series of the lab in the JSON"
while read -r what station; do
    field=$([ "$what" = failed ] && echo failed_at || ([ "$what" = stale ] && echo stale_since || echo first_adapter_event))
    grep "\"station\": \"$station\"" "$work/lab.json" | grep -q "\"$field\": \"[0-9]" ||
        fail "the JSON does not say when $station had its $what"
done <<<"$planted"
echo PASS
