// The web page: the headline, the lab's chart and the wall of tiles a technician reads
// from across the room, then the table and the measured speeds. Everything from the
// folder is escaped as markup; the page runs no script and fetches nothing.
#include "report/lab_report_output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/report_rows.h"
#include "report/report_series.h"

namespace {

// The page's order of the columns: a browser window narrower than the table scrolls it,
// so the verdict stands beside the station, where the first screen always shows it.
constexpr std::array<Column, kColumnCount> kPageOrder = {
    kStation, kVerdict,  kFile,         kDate,     kTime, kRunTime,  kSpeed,      kAdapterName,  kLink,     kErrors, kCarrier,
    kDriver,  kFirmware, kDriverErrors, kSelfTest, kAer,  kFailedAt, kStaleSince, kAdapterEvent, kFindings, kOutcome};

// A tile holds a station's file name: six digits, a dot and three characters.
constexpr std::size_t kTileLabelShown = 10;

// Escapes both kinds of quote as well, so the result fits inside an attribute's value and not only
// between tags. Each source character is looked at once; text that is already escaped would come
// out escaped twice.
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A verdict's colours on the page: its mark and tile, and the pale ground of its row.
struct VerdictLook {
    // Joined into class names such as "tile-STALE", so it must match VerdictText letter for
    // letter; otherwise the tile, the count and the row lose their colours.
    std::string_view word;
    std::string_view colour;
    std::string_view text;
    // Not used for ok, whose rows get no ground of their own.
    std::string_view pale;
};

// VerdictStyle makes its rules from these rows, so a verdict added elsewhere needs a row here.
// MISSING colours the tiles and the count of stations that have no entry in the report.
constexpr std::array<VerdictLook, 9> kLooks = {{
    {"ok", "#00641e", "#fff", "#fff"},
    {"FAILED", "#b00000", "#fff", "#ffe2e2"},
    {"STALE", "#ffb000", "#000", "#fff1cc"},
    {"UNREADABLE", "#5b2a9e", "#fff", "#eee4fa"},
    {"UNENDED", "#c85000", "#fff", "#fde5d3"},
    {"CLOCK", "#006d77", "#fff", "#d7eef0"},
    {"ADAPTER", "#a0006e", "#fff", "#f8dcef"},
    {"DUPLICATE", "#1f3a93", "#fff", "#dde4f7"},
    {"MISSING", "#555", "#fff", "#e6e6e6"},
}};

// Must stay equal to the word in the last row of kLooks; AppendCounts writes the same word into
// its class name.
constexpr std::string_view kMissingWord = "MISSING";

// The folders' lines on the lab's chart, told apart from the lab's blue and from the verdicts' colours.
constexpr std::array<std::string_view, 6> kFolderColours = {"#e07b00", "#2a9d3a", "#8c564b", "#17becf", "#7f7f7f", "#bcbd22"};

// The rules that do not depend on the report. The class names are the ones the functions below
// write. The charts are stretched to their box without keeping their proportions, so their strokes
// are set not to scale: without that, upright lines would grow thick on a wide screen while level
// ones stayed thin.
constexpr std::string_view kHtmlStyle = R"(body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 16px 24px; color: #111; background: #fff; }
h1 { font-size: 28px; margin: 0 0 4px; }
h2 { font-size: 24px; margin: 28px 0 10px; }
.where { font-size: 16px; color: #333; margin: 0 0 10px; overflow-wrap: anywhere; }
svg, img, table { max-width: 100%; }
.scroll { max-width: 100%; overflow-x: auto; }
.run { margin: 6px 0 10px; }
.run-title { font-size: 17px; margin: 0 0 4px; }
.key { display: inline-block; font-size: 14px; padding: 0 6px; margin-left: 8px; border-left: 4px solid; }
.key-failed { border-color: #b00000; }
.key-adapter { border-color: #a0006e; border-left-style: dashed; }
.lab-chart { display: block; width: 100%; height: 110px; background: #f2f2f2; }
.lab-chart .rate { fill: none; stroke: #2357b5; stroke-width: 2; vector-effect: non-scaling-stroke; }
.lab-chart .area { fill: #c9d8f2; stroke: none; }
.lab-chart .mark-failed { stroke: #b00000; stroke-width: 2; vector-effect: non-scaling-stroke; }
.lab-chart .mark-adapter { stroke: #a0006e; stroke-width: 2; stroke-dasharray: 4 3; vector-effect: non-scaling-stroke; }
.axis { display: flex; justify-content: space-between; font-size: 13px; color: #333; }
.spark { display: block; width: 100%; height: 14px; }
.spark polyline { fill: none; stroke: currentColor; stroke-width: 1.5; vector-effect: non-scaling-stroke; }
.spark .mark-failed { stroke: currentColor; stroke-width: 3; vector-effect: non-scaling-stroke; }
.spark .mark-adapter { stroke: currentColor; stroke-width: 1; stroke-dasharray: 2 2; vector-effect: non-scaling-stroke; }
.spark .mark-stop { stroke: currentColor; stroke-width: 1; stroke-dasharray: 1 1; vector-effect: non-scaling-stroke; }
.spark .run-start { stroke: currentColor; stroke-width: 2; opacity: 0.6; vector-effect: non-scaling-stroke; }
.lab-chart .lab-event { fill: #7a7a7a; opacity: 0.35; }
.key-event { border-color: #7a7a7a; }
.tile em { display: block; font-size: 10px; line-height: 12px; font-style: normal; overflow: hidden; text-overflow: ellipsis; }
.summary { display: inline-block; font-size: 34px; font-weight: bold; padding: 6px 20px; margin: 0 16px 8px 0; border-radius: 8px; vertical-align: middle; }
.summary-flagged { background: #b00000; color: #fff; }
.summary-clean { background: #00641e; color: #fff; }
.made { display: inline-block; font-size: 18px; vertical-align: middle; margin: 0 0 8px; }
.counts { list-style: none; padding: 0; margin: 4px 0 8px; }
.counts li { display: inline-block; font-size: 20px; font-weight: bold; padding: 3px 12px; margin: 0 6px 4px 0; border-radius: 6px; }
.named { font-size: 17px; margin: 2px 0; overflow-wrap: anywhere; }
.named strong { display: inline-block; min-width: 120px; }
.batch-flagged { color: #b00000; font-weight: bold; }
.notice { font-size: 18px; font-weight: bold; color: #b00000; margin: 2px 0; overflow-wrap: anywhere; }
.wall { display: grid; grid-template-columns: repeat(auto-fill, minmax(88px, 1fr)); gap: 4px; margin: 10px 0 0; }
.tile { min-height: 38px; padding-bottom: 2px; border-radius: 4px; text-align: center; overflow: hidden; white-space: nowrap; }
.tile strong { display: block; font-size: 14px; line-height: 17px; }
.tile span { display: block; font-size: 11px; line-height: 13px; font-weight: bold; letter-spacing: 1px; }
table { border-collapse: collapse; }
.stations { table-layout: auto; }
.stations th, .stations td { border: 1px solid #999; padding: 6px 12px; text-align: left; white-space: nowrap; font-size: 20px; }
.stations td.wrap { white-space: normal; overflow-wrap: anywhere; min-width: 8em; max-width: 22em; font-size: 17px; }
.stations th { background: #2b2b2b; color: #fff; }
td.number { text-align: right; }
td.mark { font-size: 30px; font-weight: bold; letter-spacing: 1px; }
.stations th:first-child { border-left: 14px solid #2b2b2b; }
.speeds th, .speeds td { padding: 5px 10px; font-size: 20px; text-align: left; white-space: nowrap; }
.speeds td.track { width: min(640px, 40vw); background: #e8e8e8; padding: 0; }
.bar { height: 30px; background: #2357b5; }
.speeds .word { font-weight: bold; }
)";

// The rules that differ only by verdict, one set per verdict.
std::string VerdictStyle() {
    std::string css;
    // Adds a block of rules for each look. The order within a block does not matter to the ones
    // that overlap, as they differ in how specific they are, and the more specific rule wins.
    for (const VerdictLook& look : kLooks) {
        std::string w(look.word), c(look.colour), t(look.text), p(look.pale);
        bool ok = look.word == "ok";
        css += ".tile-" + w + ", .count-" + w + " { background: " + c + "; color: " + t + "; }\n";
        // On an ok row the mark is coloured text on the row's plain ground; on the others it is a
        // filled cell.
        css += "td.mark-" + w + (ok ? " { color: " + c + "; }\n" : " { background: " + c + "; color: " + t + "; }\n");
        // The ok rule reaches the first cell of each row in the table. The flagged rule names the
        // row too, which makes it more specific, so a flagged row shows its own colour at the left
        // edge.
        css += (ok ? ".stations td:first-child" : "tr.flag-" + w + " td:first-child") + std::string(" { border-left: 14px solid ") +
               c + "; }\n";
        // An ok row needs no tint, and its speed bar keeps the plain blue of ".bar".
        if (ok) continue;
        css += "tr.flag-" + w + " td { background-color: " + p + "; }\n";
        // The row's pale ground, one line up, is more specific than "td.mark-" and would cover the
        // mark's colour. This rule is more specific still and brings it back.
        css += "tr.flag-" + w + " td.mark { background: " + c + "; }\n";
        css += ".bar-" + w + " { background: " + c + "; }\n";
    }
    return css;
}

// Where a moment falls on a chart of `width` units, or nothing when outside it.
std::optional<double> ChartX(const ChartWindow& window, long long at, double width) {
    // Both ends belong to the window. Without points there is no chart to place a moment on, and
    // the division below is not reached.
    if (window.points == 0 || at < window.start || at > window.end) return std::nullopt;
    // A window from 1000 to 2000 and a width of 960 put the moment 1250 at 240.
    return width * static_cast<double>(at - window.start) / static_cast<double>(window.end - window.start);
}

// A line through the points, scaled to the box: `width` wide, `height` high, `top` the rate at its top.
std::string ChartLine(const std::vector<double>& rates, double width, double height, double top) {
    std::string points;
    // Each rate gets an equal slot and is drawn at its middle: four rates on a width of 80 have a
    // step of 20 and stand at 10, 30, 50 and 70.
    double step = rates.empty() ? 0 : width / static_cast<double>(rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // SVG counts y downwards, so a higher rate gets a smaller y: with a height of 20 and a top
        // of 10, a rate of 5 lies at 10. Rates above the top are held at the upper edge, and with
        // a top of 0 the line lies along the bottom.
        double y = top > 0 ? height - height * std::min(rates[i] / top, 1.0) : height;
        points += Formatted("%s%.1f,%.1f", i > 0 ? " " : "", step * (static_cast<double>(i) + 0.5), y);
    }
    return points;
}

// Needs a history that has a first adapter event: both are dereferenced without a test, so callers
// check first.
std::string AdapterEventTitle(const ReportEntry& entry) {
    return StationLabelOf(entry) + " adapter at " + HistoryMomentText(*entry.history->firstAdapterEvent) + ": " +
           entry.history->adapterEvent;
}

// An upright line over the chart's whole height. The title inside it is what a browser shows when
// the pointer rests on the mark. The kind goes in unescaped and has to be a plain class name; the
// title is escaped here.
std::string MarkLine(std::string_view kind, double x, double height, const std::string& title) {
    return "<line class=\"" + std::string(kind) + "\"" + Formatted(" x1=\"%.1f\" x2=\"%.1f\" y1=\"0\" ", x, x) +
           Formatted("y2=\"%.0f\">", height) + "<title>" + HtmlEscaped(title) + "</title></line>";
}

// The marks of a station's failures and first adapter event on a chart of `width` x
// `height`; on its own tile (`tile`) also its stops and where a new run began.
std::string ChartMarks(const ReportEntry& entry, const ChartWindow& window, double width, double height, bool tile = false) {
    std::string marks;
    // The entry must have a history; TileChart, for one, tests for it before it calls.
    const StationHistory& history = *entry.history;
    for (const HistoryFailure& failure : history.failures) {
        // The failure that the history itself puts forward gets the same title as elsewhere on the
        // page; the others are described from their own moment and outcome.
        bool shown = history.failedAt && failure.at == *history.failedAt;
        std::string title = shown ? FailureTitle(entry)
                                  : StationLabelOf(entry) + " failed at " + HistoryMomentText(failure.at) + ": " +
                                        FailureOutcomeText(failure.outcome);
        // A failure outside the window gets no mark, rather than one pushed to the edge.
        if (std::optional<double> x = ChartX(window, failure.at, width)) marks += MarkLine("mark-failed", *x, height, title);
    }
    if (tile) {
        // Starts at the second span, since the start of the first run is no restart.
        for (std::size_t run = 1; run < history.runSpans.size(); ++run)
            if (std::optional<double> x = ChartX(window, history.runSpans[run].first, width))
                marks += MarkLine("run-start", *x, height,
                                  StationLabelOf(entry) + " started again at " + HistoryMomentText(history.runSpans[run].first));
        // Stops and restarts stay off the lab's chart, where the marks of many stations share one
        // box.
        for (const HistoryStop& stop : history.stops)
            if (std::optional<double> x = ChartX(window, stop.at, width))
                marks += MarkLine("mark-stop", *x, height, StationLabelOf(entry) + " " + StopText(stop));
    }
    if (history.firstAdapterEvent)
        if (std::optional<double> x = ChartX(window, *history.firstAdapterEvent, width))
            marks += Formatted("<line class=\"mark-adapter\" x1=\"%.1f\" x2=\"%.1f\" y1=\"0\" ", *x, *x) +
                     Formatted("y2=\"%.0f\">", height) + "<title>" + HtmlEscaped(AdapterEventTitle(entry)) + "</title></line>";
    return marks;
}

// Day and month, then hour and minute, each padded to two digits: the 3rd of July at 14:05 gives
// "03.07. 14:05". The year is left out to keep it short enough for a tile or an axis.
std::string ShortMoment(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u. %02lld:%02lld", m.day, m.month, m.hour, m.minute);
}

// The lab's throughput over the run: one line of all stations' bytes, the failures and
// adapter events marked; drawn in the page itself, stretched to its width.
void AppendLabChart(std::string& page, const LabReport& report, const LabSeries& series) {
    // The same size is written out again in the viewBox, the area's corners and the lab events'
    // height below, so these numbers must change together.
    constexpr double kWidth = 960, kHeight = 100;
    if (series.window.points == 0) return;
    // The result is dereferenced at once, so a window with points must come with at least one rate
    // for the lab.
    double peak = *std::max_element(series.lab.begin(), series.lab.end());
    // A tenth of headroom keeps the peak off the upper edge: a peak of 50 gives a top of 55. When
    // nothing was sent, a top of 1 leaves the line on the bottom.
    double top = peak > 0 ? peak * 1.1 : 1;
    std::string line = ChartLine(series.lab, kWidth, kHeight, top);
    page += "<div class=\"run\">\n<p class=\"run-title\"><strong>Throughput of the lab</strong> " +
            Formatted("peak %.1f MB/s", peak / kBytesPerMegabyte) + ", from " +
            HtmlEscaped(HistoryMomentText(series.window.start)) + " to " + HtmlEscaped(HistoryMomentText(series.window.end)) +
            " <span class=\"key key-failed\">failure</span> <span class=\"key key-adapter\">adapter event</span>"
            " <span class=\"key key-event\">lab event</span>";
    // The colours come round again after the last: with six of them, the seventh folder shares the
    // first one's class, here and on its line below.
    for (std::size_t i = 0; i < report.folders.size(); ++i)
        page += " <span class=\"key key-folder-" + std::to_string(i % kFolderColours.size()) + "\">" +
                HtmlEscaped(report.folders[i].label) + "</span>";
    page += "</p>\n";
    page += "<svg class=\"lab-chart\" viewBox=\"0 0 960 100\" preserveAspectRatio=\"none\" role=\"img\" "
            "aria-label=\"the lab's throughput over the run\">\n";
    // The area is the line closed through the two bottom corners. The line is laid over it as a
    // separate element, so that the corners get no stroke.
    page += "<polygon class=\"area\" points=\"0,100 " + line + " 960,100\"/>";
    page += "<polyline class=\"rate\" points=\"" + line + "\"/>\n";
    // Each folder's share of the lab's, on the lab's scale.
    for (std::size_t i = 0; i < report.folders.size(); ++i)
        page += "<polyline class=\"folder-rate folder-" + std::to_string(i % kFolderColours.size()) + "\" points=\"" +
                ChartLine(series.folders[i], kWidth, kHeight, top) + "\"><title>" + HtmlEscaped(report.folders[i].label) +
                "</title></polyline>\n";
    for (const LabEvent& event : report.labEvents) {
        // An event that reaches over an edge is cut to the window. One that lies wholly outside
        // still ends before the start or begins after the end, gets no position and is skipped.
        std::optional<double> from = ChartX(series.window, std::max(event.start, series.window.start), kWidth);
        std::optional<double> to = ChartX(series.window, std::min(event.end, series.window.end), kWidth);
        if (!from || !to) continue;
        // At least one unit wide, so that an event of a single moment can still be seen.
        page += Formatted("<rect class=\"lab-event\" x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"100\">", *from,
                          std::max(*to - *from, 1.0)) +
                "<title>LAB EVENT: " + HtmlEscaped(LabEventText(event, StationsWithHistories(report, event.folder))) +
                "</title></rect>";
    }
    // Drawn last: SVG paints in document order, so the marks lie above the lines and the events'
    // grey.
    for (const auto& [entry, rates] : series.stations) page += ChartMarks(*entry, series.window, kWidth, kHeight);
    page += "\n</svg>\n<div class=\"axis\">";
    // Five times at equal distances, the window's own ends included: 1000 to 2000 gives 1000,
    // 1250, 1500, 1750 and 2000. Multiplying before dividing makes the last one exactly the end.
    for (int i = 0; i <= 4; ++i)
        page += "<span>" + ShortMoment(series.window.start + (series.window.end - series.window.start) * i / 4) + "</span>";
    page += "</div>\n</div>\n";
}

// A station's throughput on its tile, on the scale of the fastest station, so that a slow one shows low.
std::string TileChart(const ReportEntry& entry, const LabSeries& series) {
    // Also written out in the viewBox below; change both together.
    constexpr double kWidth = 80, kHeight = 20;
    // An empty string simply leaves the tile without a chart.
    if (!entry.history || series.window.points == 0) return {};
    // A tile is narrow, so it takes fewer points than the lab's chart where the window has more
    // than kTileChartPoints, and no more than the window has.
    std::vector<double> rates = StationRates(*entry.history, series.window, std::min(kTileChartPoints, series.window.points));
    return "<svg class=\"spark\" viewBox=\"0 0 80 20\" preserveAspectRatio=\"none\">"
           "<polyline points=\"" + ChartLine(rates, kWidth, kHeight, series.fastestStation) + "\"/>" +
           ChartMarks(entry, series.window, kWidth, kHeight, true) + "</svg>";
}

// Writes the cells in the order of the given columns, which must be the list the heading was made
// from. The row itself is indexed by the column's number, not by its place on the page.
void AppendHtmlTableRow(std::string& page, const std::vector<std::size_t>& columns, const Row& row, Verdict verdict) {
    std::string flag(VerdictText(verdict));
    page += verdict == Verdict::kOk ? "<tr>" : "<tr class=\"flag-" + flag + "\">";
    for (std::size_t column : columns) {
        // The columns of longer text may break into lines; the others stay on one line and widen
        // the table, which scrolls.
        bool wraps = column == kFindings || column == kOutcome || column == kAdapterName || column == kFailedAt ||
                     column == kAdapterEvent || column == kDriverErrors || column == kAer;
        // The first match wins: the verdict's cell gets its mark, then numbers are set to the
        // right, and wrapping comes last.
        std::string cellClass = column == kVerdict          ? " class=\"mark mark-" + flag + "\""
                                : kColumns[column].number ? " class=\"number\""
                                : wraps                   ? " class=\"wrap\""
                                                          : "";
        page += "<td" + cellClass + ">" + HtmlEscaped(row[column]) + "</td>";
    }
    page += "</tr>\n";
}

void AppendSpeedBars(std::string& page, const LabReport& report) {
    // Starts at 0, so negative speeds do not count; if no station has measured one, it stays 0 and
    // the bars have no width.
    std::int32_t fastest = 0;
    for (const ReportEntry& entry : report.entries)
        if (entry.isStatusLine) fastest = std::max(fastest, entry.line.speed);
    page += "<h2>Measured speed</h2>\n<div class=\"scroll\">\n<table class=\"speeds\">\n";
    for (const ReportEntry& entry : report.entries) {
        if (!entry.isStatusLine) continue;
        std::int32_t speed = std::max<std::int32_t>(entry.line.speed, 0);
        // A share of the fastest station: 6000 beside 8000 gives 75.0. The factor 100.0 makes the
        // division a floating one, and the test keeps it from dividing by zero.
        double percent = fastest > 0 ? 100.0 * speed / fastest : 0.0;
        std::string flag(VerdictText(entry.verdict));
        // Zero and negative speeds both read as not measured.
        std::string value = speed > 0 ? std::to_string(entry.line.speed) + " KB/s" : "not measured";
        page += "<tr><th>" + HtmlEscaped(InFolder(entry, entry.line.station)) + "</th><td class=\"track\"><div class=\"bar bar-" + flag +
                "\" style=\"width:" + Formatted("%.1f", percent) + "%\"></div></td><td>" + value;
        // The verdict is written out as well, so that it does not hang on the bar's colour alone.
        if (entry.verdict != Verdict::kOk) page += " <span class=\"word\">" + flag + "</span>";
        page += "</td></tr>\n";
    }
    page += "</table>\n</div>\n";
}

// The stations in the wall's order: flagged ones first, by verdict, then the rest.
std::vector<const ReportEntry*> WallOrder(const LabReport& report) {
    // Pointers into the report's entries: the list holds good only while the report exists and its
    // entries are left alone.
    std::vector<const ReportEntry*> stations;
    for (const ReportEntry& entry : report.entries)
        if (entry.stationName) stations.push_back(&entry);
    // Stable, so stations of one verdict keep the report's order and a tile does not change places
    // without cause from one round to the next.
    std::stable_sort(stations.begin(), stations.end(), [](const ReportEntry* a, const ReportEntry* b) {
        // Flagged verdicts rank by their value in the enumeration, and ok is moved behind them
        // with 1000; the other values must stay below that.
        auto rank = [](Verdict v) { return v == Verdict::kOk ? 1000 : static_cast<int>(v); };
        return rank(a->verdict) < rank(b->verdict);
    });
    return stations;
}

void AppendTile(std::string& page, std::string_view word, const std::string& label, const std::string& title,
                const std::string& chart = "", const std::string& note = "") {
    // Label, title and note arrive as plain text and are escaped here. The chart is markup already
    // and goes in as it is. The label is cut before it is escaped, so that no character reference
    // is cut in half.
    page += "<div class=\"tile tile-" + std::string(word) + "\" title=\"" + HtmlEscaped(title) + "\"><strong>" +
            HtmlEscaped(CutToWidth(label, kTileLabelShown)) + "</strong><span>" + std::string(word) + "</span>" +
            (note.empty() ? "" : "<em>" + HtmlEscaped(note) + "</em>") + chart + "</div>\n";
}

// A word or two under the verdict for what it does not say.
std::string TileNote(const ReportEntry& entry) {
    // The tile has room for one note, so the first case that fits wins: the order below is the
    // order of importance.
    if (!entry.duplicate.empty() || entry.verdict == Verdict::kDuplicate) return "address twice";
    if (entry.history && FailedBeyondItsLine(entry)) return "failed " + ShortMoment(*entry.history->failedAt);
    if (entry.adapter && SelfTestFailed(*entry.adapter))
        return entry.adapter->facts.selfTest == AdapterSelfTest::kError ? "self-test error" : "self-test failed";
    // The label is filled by the call in the inner condition, and only a counter that has grown
    // gives a note: growth of 12 on a counter labelled "crc" reads "crc +12".
    if (std::string label; entry.adapter)
        if (const AdapterCounter* grown = FirstGrownDriverError(*entry.adapter, &label))
            return label + " +" + std::to_string(grown->growth);
    if (!entry.history) return {};
    const StationHistory& history = *entry.history;
    // Stops shared in a lab event are not held against the single station. Of three stops with one
    // in a lab event, the tile says "stopped 2x".
    std::size_t own = static_cast<std::size_t>(
        std::count_if(history.stops.begin(), history.stops.end(), [](const HistoryStop& stop) { return !stop.inLabEvent; }));
    if (own > 0) return own == 1 ? "stopped once" : "stopped " + std::to_string(own) + "x";
    return {};
}

// The stations by driver and firmware, so that a batch of boards with one bad firmware
// stands out on the wall's screen; a batch with flagged stations in red.
void AppendFirmwareBatches(std::string& page, const LabReport& report) {
    std::vector<DriverBatch> batches = DriverBatches(report);
    if (batches.empty()) return;
    page += "<p class=\"named\"><strong>FIRMWARE</strong>";
    // Only the first batches are named, and the rest are given as a number below. The separator
    // stands outside the span, so it does not turn red with a flagged batch.
    for (std::size_t i = 0; i < batches.size() && i < kMostNamesAtTheTop; ++i) {
        page += std::string(i == 0 ? " " : "; ") + (batches[i].flagged > 0 ? "<span class=\"batch-flagged\">" : "<span>") +
                HtmlEscaped(DriverBatchText(batches[i])) + "</span>";
    }
    if (batches.size() > kMostNamesAtTheTop) page += " and " + std::to_string(batches.size() - kMostNamesAtTheTop) + " more";
    page += "</p>\n";
}

// Missing stations have no entry to count, so their number is handed in apart. A verdict without
// stations gets no item in the list.
void AppendCounts(std::string& page, const std::vector<const ReportEntry*>& stations, int missing) {
    page += "<ul class=\"counts\">";
    for (Verdict verdict : kVerdicts) {
        auto count = std::count_if(stations.begin(), stations.end(), [&](const ReportEntry* e) { return e->verdict == verdict; });
        std::string word(VerdictText(verdict));
        if (count > 0) page += "<li class=\"count-" + word + "\">" + std::to_string(count) + " " + word + "</li>";
    }
    if (missing > 0) page += "<li class=\"count-MISSING\">" + std::to_string(missing) + " MISSING</li>";
    page += "</ul>\n";
}

// One tile per station in the order given, then one for each missing station. A folder's section
// passes 0 for missing, as those belong to no known folder.
void AppendTiles(std::string& page, const std::vector<const ReportEntry*>& stations, const LabSeries& series, int missing) {
    page += "<div class=\"wall\">\n";
    for (const ReportEntry* entry : stations) {
        std::string word(VerdictText(entry->verdict));
        // The title gathers what the table says of the station, so that resting on a tile is
        // enough. It is kept as plain text, because AppendTile escapes the whole of it once.
        std::string title = InFolder(*entry, EscapeFileName(entry->fileName)) + ": " +
                            (entry->isStatusLine ? cp437::ToUtf8(OutcomeText(entry->line.outcome)) : entry->problem) +
                            (entry->adapterFinding.empty() ? "" : "; adapter: " + entry->adapterFinding);
        if (entry->history && entry->history->failedAt) title += "; " + FailureTitle(*entry);
        if (entry->history && entry->history->firstAdapterEvent) title += "; " + AdapterEventTitle(*entry);
        if (std::string found = FindingsText(*entry); !found.empty()) title += "; " + found;
        // The folder's section names the folder: the tile keeps the room for the station.
        AppendTile(page, word, StationNameOf(*entry), title, TileChart(*entry, series), TileNote(*entry));
    }
    // Which stations are missing is not known here, only how many, so their tiles carry a question
    // mark.
    for (int i = 0; i < missing; ++i) AppendTile(page, kMissingWord, "?", "expected, but no status file");
    page += "</div>\n";
}

// One screen for the whole lab: the counts, the flagged stations by name, one tile each;
// in a lab of several folders the tiles in a section for each, with its name and counts.
void AppendLabWall(std::string& page, const LabReport& report, const LabSeries& series) {
    // Sorted once for the whole lab; the folders below pick from this list and so keep its order.
    std::vector<const ReportEntry*> stations = WallOrder(report);
    int missing = CountMissing(report);
    AppendCounts(page, stations, missing);
    for (Verdict verdict : kVerdicts) {
        if (verdict == Verdict::kOk) continue;
        std::string names;
        std::size_t count = 0;
        for (const ReportEntry* entry : stations) {
            if (entry->verdict != verdict) continue;
            // Counting goes on past the limit while the names stop, so that the "and N more" below
            // gives the right number.
            if (++count > kMostNamesAtTheTop) continue;
            names += " " + HtmlEscaped(StationLabelOf(*entry));
            // The word ADAPTER does not tell what was found, so the finding follows the name.
            if (verdict == Verdict::kAdapter) names += " (" + HtmlEscaped(entry->adapterFinding) + ")";
        }
        if (count == 0) continue;
        if (count > kMostNamesAtTheTop) names += " and " + std::to_string(count - kMostNamesAtTheTop) + " more";
        page += "<p class=\"named\"><strong>" + std::string(VerdictText(verdict)) + "</strong>" + names + "</p>\n";
    }
    for (const SummaryNote& note : SummaryNotes(report))
        if (note.flag && note.onPage) page += "<p class=\"notice\">" + HtmlEscaped(note.text) + "</p>\n";
    AppendFirmwareBatches(page, report);
    // A lab without folders has one wall, with the missing stations' tiles at its end.
    if (report.folders.empty()) {
        AppendTiles(page, stations, series, missing);
        return;
    }
    for (const ReportFolder& folder : report.folders) {
        // Filled by label, so stations whose folder matches no label in the report get no tile in
        // these sections.
        std::vector<const ReportEntry*> own;
        for (const ReportEntry* entry : stations)
            if (entry->folder == folder.label) own.push_back(entry);
        page += "<section class=\"folder\">\n<h2>" + HtmlEscaped(FolderHeadlineText(folder, CountsOfFolder(report, folder.label))) +
                "</h2>\n<p class=\"where\">" + HtmlEscaped(folder.directory) + "/status, judged at " +
                HtmlEscaped(ClockText(folder.clock)) + "</p>\n";
        // The number missing is known for the whole lab and not by folder; those tiles follow in a
        // section of their own.
        AppendCounts(page, own, 0);
        AppendTiles(page, own, series, 0);
        page += "</section>\n";
    }
    if (missing > 0) {
        page += "<section class=\"folder\">\n<h2>" + HtmlEscaped(Counted(static_cast<std::size_t>(missing), "station", "stations")) +
                " missing of " + std::to_string(report.expected) + " expected</h2>\n";
        // No stations, only the tiles for the missing ones.
        AppendTiles(page, {}, series, missing);
        page += "</section>\n";
    }
}

// The folders' lines on the lab's chart and their keys, a colour each.
std::string FolderStyle(const LabReport& report) {
    std::string css;
    // Stops at whichever runs out first: more folders than colours need no more rules, since their
    // class numbers wrap round to these.
    for (std::size_t i = 0; i < kFolderColours.size() && i < report.folders.size(); ++i) {
        std::string n = std::to_string(i), colour(kFolderColours[i]);
        css += ".lab-chart .folder-" + n + " { fill: none; stroke: " + colour +
               "; stroke-width: 1.5; vector-effect: non-scaling-stroke; }\n.key-folder-" + n + " { border-color: " + colour + "; }\n";
    }
    if (!report.folders.empty()) css += "section.folder h2 { margin-bottom: 2px; }\n";
    return css;
}

}  // namespace

std::string FormatReportHtml(const LabReport& report, std::string_view directory, long long refreshSeconds) {
    // A report that was cut short is flagged too: stations it did not read may be in trouble, so
    // the headline must not be green.
    bool flagged = NeedsALook(report) || IsCutShort(report);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The browser reloads the page itself: no script, and nothing but this same file is fetched.
    if (refreshSeconds > 0) page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">\n";
    // The verdicts' rules must follow the fixed ones. ".bar" and ".bar-FAILED" are equally
    // specific, so the later one wins; the other way round, the flagged bars would be blue.
    page += "<title>KELDO lab report</title>\n<style>\n" + std::string(kHtmlStyle) + VerdictStyle() + FolderStyle(report) +
            "</style>\n</head>\n<body>\n";
    page += "<h1>KELDO lab report</h1>\n";
    // Escaped twice for two reasons: first as a file name, for characters that cannot be shown,
    // then as markup.
    if (report.folders.empty()) page += "<p class=\"where\">" + HtmlEscaped(EscapeFileName(directory)) + "/status</p>\n";
    for (const ReportFolder& folder : report.folders)
        page += "<p class=\"where\">" + HtmlEscaped(folder.label) + ": " + HtmlEscaped(folder.directory) + "/status</p>\n";
    page += std::string("<p class=\"summary ") + (flagged ? "summary-flagged" : "summary-clean") + "\">" +
            HtmlEscaped(HeadlineText(report)) + "</p>\n";
    page += "<p class=\"made\">made " + HtmlEscaped(ClockText(report.clock));
    // A page reloaded by the browser looks fresh even when nobody writes it any more, so the
    // reader is told to compare its time with the clock.
    if (refreshSeconds > 0)
        page += "; made again every " + Counted(static_cast<std::size_t>(refreshSeconds), "second", "seconds") +
                " and reloaded by itself: a time far behind the server's clock means the report stopped";
    page += "</p>\n";
    // Worked out once and used for both the lab's chart and the tiles, so that a moment stands at
    // the same share of the width on each.
    LabSeries series = LabSeriesOf(report);
    AppendLabChart(page, report, series);
    AppendLabWall(page, report, series);
    // One list for the heading and the rows, so the cells stay under their headings when columns
    // are left out.
    std::vector<std::size_t> columns = ShownColumns(report, kPageOrder);
    page += "<h2>Stations</h2>\n<div class=\"scroll\">\n<table class=\"stations\">\n<tr>";
    for (std::size_t column : columns) page += "<th>" + std::string(kColumns[column].heading) + "</th>";
    page += "</tr>\n";
    // The table keeps the report's order; only the wall puts the flagged stations first.
    for (const ReportEntry& entry : report.entries) AppendHtmlTableRow(page, columns, ShownRowOf(entry), entry.verdict);
    page += "</table>\n</div>\n";
    AppendSpeedBars(page, report);
    page += "</body>\n</html>\n";
    return page;
}
