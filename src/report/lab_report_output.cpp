// The lab report's table, CSV and web page. Every output is built from the same rows of
// named columns; each writer escapes for its own reader: names for the terminal, quotes
// and formulas for a spreadsheet, markup for the page.
#include "report/lab_report_output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "ground/cp437.h"
#include "ground/escaping.h"

namespace {

enum Column : std::size_t {
    kStation, kFile, kDate, kTime, kRunTime, kSpeed, kAdapterName, kLink, kErrors, kCarrier, kOutcome, kVerdict,
    kColumnCount
};

struct ColumnSpec {
    std::string_view heading;     // in the table and the page
    std::string_view csvHeading;  // in the CSV's header line
    bool number;                  // right-aligned
    bool fromLine;                // empty in the CSV (and "-" elsewhere) for a name without a line
    bool fromAdapter;             // in the table and the page only where a station has an adapter file
};

constexpr std::array<ColumnSpec, kColumnCount> kColumns = {{
    {"station", "station", false, true, false},
    {"file", "file", false, false, false},
    {"date", "date (DD.MM.YY)", false, true, false},
    {"time", "time (hh:mm:ss)", false, true, false},
    {"run time", "run time (H:MM)", true, true, false},
    {"KB/s", "speed (KB/s)", true, true, false},
    {"adapter", "adapter", false, true, true},
    {"link", "link (Mb/s duplex, at start -> now)", false, true, true},
    {"errors", "errors grown", true, true, true},
    {"carrier", "carrier changes", true, true, true},
    {"outcome", "outcome", false, false, false},
    {"verdict", "verdict", false, false, false},
}};

// Named at the top of the page and in the summary per verdict or finding; the wall and
// the table show them all.
constexpr std::size_t kMostNamesAtTheTop = 40;
// The adapter's name in the table and on the page; the CSV and JSON hold it whole.
constexpr std::size_t kAdapterNameShown = 32;
// A tile holds a station's file name: six digits, a dot and three characters.
constexpr std::size_t kTileLabelShown = 10;

using Row = std::array<std::string, kColumnCount>;

template <typename... Values>
std::string Formatted(const char* format, Values... values) {
    std::array<char, 64> text{};
    int length = std::snprintf(text.data(), text.size(), format, values...);
    if (length <= 0) return {};
    return std::string(text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1));
}

std::string RunTimeText(const StatusLine& line) {
    int total = line.runHours * 60 + line.runMinutes;
    int magnitude = total < 0 ? -total : total;
    return (total < 0 ? "-" : "") + Formatted("%d:%02d", magnitude / 60, magnitude % 60);
}

std::string LinkText(const AdapterLink& link) {
    if (link.carrier == false || link.state == "down") return "down";
    std::string speed = link.speed ? std::to_string(*link.speed) : "?";
    std::string_view duplex = link.duplex == AdapterDuplex::kFull ? "full" : link.duplex == AdapterDuplex::kHalf ? "half" : "?";
    return speed + " " + std::string(duplex);
}

std::string LinkChangeText(const AdapterRecord& record) {
    std::string start = LinkText(record.linkAtStart), now = LinkText(record.linkNow);
    return start == now ? now : start + " -> " + now;
}

void FillAdapterCells(Row& row, const ReportEntry& entry) {
    if (!entry.adapterProblem.empty()) {
        row[kAdapterName] = "(adapter file: " + entry.adapterProblem + ")";
        row[kLink] = row[kErrors] = row[kCarrier] = "-";
        return;
    }
    if (!entry.adapter) {
        row[kAdapterName] = row[kLink] = row[kErrors] = row[kCarrier] = "-";
        return;
    }
    const AdapterRecord& record = *entry.adapter;
    row[kAdapterName] = cp437::ToUtf8(record.adapter);
    row[kLink] = LinkChangeText(record);
    row[kErrors] = "+" + std::to_string(AdapterErrorGrowth(record.counters));
    row[kCarrier] = "+" + std::to_string(record.counters[kCounterCarrierChanges].growth);
}

// A name without a line has "-" in the columns a line would fill.
Row RowOf(const ReportEntry& entry) {
    Row row;
    row[kFile] = EscapeFileName(entry.fileName);
    row[kVerdict] = std::string(VerdictText(entry.verdict));
    if (!entry.isStatusLine) {
        for (std::size_t column = 0; column < kColumnCount; ++column)
            if (kColumns[column].fromLine) row[column] = "-";
        row[kOutcome] = "(" + entry.problem + ")";
        return row;
    }
    const StatusLine& line = entry.line;
    row[kStation] = line.station;
    row[kDate] = Formatted("%02d.%02d.%02d", line.day, line.month, line.year);
    row[kTime] = Formatted("%02d:%02d:%02d", line.hour, line.minute, line.second);
    row[kRunTime] = RunTimeText(line);
    row[kSpeed] = std::to_string(line.speed);
    row[kOutcome] = cp437::ToUtf8(OutcomeText(line.outcome));
    FillAdapterCells(row, entry);
    return row;
}

// The columns the table and the page show: the adapter's only where there are records.
std::vector<std::size_t> ShownColumns(const LabReport& report) {
    bool adapters = HasAdapterRecords(report);
    std::vector<std::size_t> shown;
    for (std::size_t column = 0; column < kColumnCount; ++column)
        if (adapters || !kColumns[column].fromAdapter) shown.push_back(column);
    return shown;
}

// A row as the table and the page show it: the adapter's name cut to fit.
Row ShownRowOf(const ReportEntry& entry) {
    Row row = RowOf(entry);
    if (entry.adapter) row[kAdapterName] = CutToWidth(row[kAdapterName], kAdapterNameShown);
    return row;
}

Row Headings() {
    Row row;
    for (std::size_t column = 0; column < kColumnCount; ++column) row[column] = std::string(kColumns[column].heading);
    return row;
}

std::size_t DisplayWidth(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "1 name", "2 names".
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

struct LocalMoment {
    int year;
    unsigned month, day;
    long long hour, minute, second;
};

// Seconds of a local clock split into its calendar date and time of day.
LocalMoment SplitLocalSeconds(long long localSeconds) {
    using namespace std::chrono;
    long long days = localSeconds >= 0 ? localSeconds / 86400 : -((-localSeconds + 86399) / 86400);
    long long second = localSeconds - days * 86400;
    year_month_day date{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            second / 3600, second / 60 % 60, second % 60};
}

std::string MomentText(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u.%04d %02lld:%02lld:%02lld", m.day, m.month, m.year, m.hour, m.minute, m.second);
}

struct SummaryNote {
    std::string text;
    bool flag;            // something to look at, not only to know
    bool onPage = true;   // the page names a station's adapter finding beside its name instead
};

std::string ClockText(const ReportClock& clock) {
    return MomentText(clock.localSeconds) +
           (clock.fromServer ? ", the server's time" : ", this machine's clock (" + clock.why + ")");
}

// The summary's lines after the first: what else was found, what was not read, the time.
std::vector<SummaryNote> SummaryNotes(const LabReport& report) {
    std::vector<SummaryNote> notes;
    std::size_t stations = CountStations(report);
    if (stations + report.stationsNotRead == 0) notes.push_back({"no station's status file in status/: flagged", true});
    if (report.stationsNotRead > 0)
        notes.push_back({"status/ holds " + Counted(report.stationsNotRead, "station's name", "stations' names") +
                             " more than the " + std::to_string(kMostStatusEntries) + " the report reads; not read",
                         true});
    if (report.otherNames > 0) {
        std::string note = Counted(report.otherNames, "other name", "other names") +
                           " in status/, no station's file name: flagged";
        if (report.otherNamesNotRead > 0)
            note += "; the first " + std::to_string(kMostOtherNamesListed) + " are listed, " +
                    std::to_string(report.otherNamesNotRead) + " not read";
        notes.push_back({note, true});
    }
    if (report.listingCut)
        notes.push_back(
            {"status/ holds more than " + std::to_string(kMostNamesLooked) + " names; the rest were not looked at", true});
    if (report.expected > 0) {
        int missing = CountMissing(report);
        notes.push_back({"expected " + Counted(static_cast<std::size_t>(report.expected), "station", "stations") + ": " +
                             (missing > 0 ? std::to_string(missing) + " missing, flagged" : std::string("none missing")),
                         missing > 0});
    }
    if (!report.adapterFolderProblem.empty()) notes.push_back({report.adapterFolderProblem + ": no adapter file read", true});
    if (std::size_t problems = CountAdapterProblems(report); problems > 0)
        notes.push_back({Counted(problems, "adapter file", "adapter files") + " in adapter/ no station's record: flagged", true});
    std::size_t findings = 0;
    for (const ReportEntry& entry : report.entries) {
        if (entry.adapterFinding.empty() || !entry.stationName) continue;
        if (++findings <= kMostNamesAtTheTop)
            notes.push_back({"adapter of " + entry.line.station + ": " + entry.adapterFinding, true, false});
    }
    if (findings > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(findings - kMostNamesAtTheTop, "adapter more", "adapters more"), true, false});
    notes.push_back({"judged at " + ClockText(report.clock), false});
    return notes;
}

std::string HeadlineText(const LabReport& report) {
    return std::to_string(CountStations(report)) + " stations, " + std::to_string(CountFlagged(report)) + " flagged";
}

std::string CsvField(std::string_view value) {
    std::string field = "\"";
    for (char c : value) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

// A spreadsheet would take a cell beginning like this for a formula: the four signs, a
// tab or CR before one, or their full-width forms, which some locales take as well.
std::string DefusedForSpreadsheet(std::string text) {
    constexpr std::array<std::string_view, 4> kWideSigns = {"\uFF1D", "\uFF0B", "\uFF0D", "\uFF20"};
    bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    for (std::string_view sign : kWideSigns) formula = formula || text.rfind(sign, 0) == 0;
    if (formula) text.insert(0, "'");
    return text;
}

// Every cell but a number the report counted itself, and the "-" it writes for nothing.
bool IsSpreadsheetText(std::size_t column, const std::string& cell) { return !kColumns[column].number && cell != "-"; }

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
    std::string_view word;
    std::string_view colour;
    std::string_view text;
    std::string_view pale;
};

constexpr std::array<VerdictLook, 8> kLooks = {{
    {"ok", "#00641e", "#fff", "#fff"},
    {"FAILED", "#b00000", "#fff", "#ffe2e2"},
    {"STALE", "#ffb000", "#000", "#fff1cc"},
    {"UNREADABLE", "#5b2a9e", "#fff", "#eee4fa"},
    {"UNENDED", "#c85000", "#fff", "#fde5d3"},
    {"CLOCK", "#006d77", "#fff", "#d7eef0"},
    {"ADAPTER", "#a0006e", "#fff", "#f8dcef"},
    {"MISSING", "#555", "#fff", "#e6e6e6"},
}};

constexpr std::string_view kMissingWord = "MISSING";

constexpr std::string_view kHtmlStyle = R"(body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 16px 24px; color: #111; background: #fff; }
h1 { font-size: 28px; margin: 0 0 4px; }
h2 { font-size: 24px; margin: 28px 0 10px; }
.where { font-size: 16px; color: #333; margin: 0 0 10px; }
.summary { display: inline-block; font-size: 34px; font-weight: bold; padding: 6px 20px; margin: 0 16px 8px 0; border-radius: 8px; vertical-align: middle; }
.summary-flagged { background: #b00000; color: #fff; }
.summary-clean { background: #00641e; color: #fff; }
.made { display: inline-block; font-size: 18px; vertical-align: middle; margin: 0 0 8px; }
.counts { list-style: none; padding: 0; margin: 4px 0 8px; }
.counts li { display: inline-block; font-size: 20px; font-weight: bold; padding: 3px 12px; margin: 0 6px 4px 0; border-radius: 6px; }
.named { font-size: 17px; margin: 2px 0; }
.named strong { display: inline-block; min-width: 120px; }
.notice { font-size: 18px; font-weight: bold; color: #b00000; margin: 2px 0; }
.wall { display: grid; grid-template-columns: repeat(auto-fill, 88px); gap: 4px; margin: 10px 0 0; }
.tile { height: 38px; border-radius: 4px; text-align: center; overflow: hidden; white-space: nowrap; }
.tile strong { display: block; font-size: 14px; line-height: 19px; }
.tile span { display: block; font-size: 11px; line-height: 15px; font-weight: bold; letter-spacing: 1px; }
table { border-collapse: collapse; }
.stations th, .stations td { border: 1px solid #999; padding: 6px 12px; text-align: left; white-space: nowrap; font-size: 20px; }
.stations th { background: #2b2b2b; color: #fff; }
td.number { text-align: right; }
td.mark { font-size: 30px; font-weight: bold; letter-spacing: 1px; }
.stations th:first-child { border-left: 14px solid #2b2b2b; }
.speeds th, .speeds td { padding: 5px 10px; font-size: 20px; text-align: left; white-space: nowrap; }
.speeds td.track { width: 640px; background: #e8e8e8; padding: 0; }
.bar { height: 30px; background: #2357b5; }
.speeds .word { font-weight: bold; }
)";

// The rules that differ only by verdict, one set per verdict.
std::string VerdictStyle() {
    std::string css;
    for (const VerdictLook& look : kLooks) {
        std::string w(look.word), c(look.colour), t(look.text), p(look.pale);
        bool ok = look.word == "ok";
        css += ".tile-" + w + ", .count-" + w + " { background: " + c + "; color: " + t + "; }\n";
        css += "td.mark-" + w + (ok ? " { color: " + c + "; }\n" : " { background: " + c + "; color: " + t + "; }\n");
        css += (ok ? ".stations td:first-child" : "tr.flag-" + w + " td:first-child") + std::string(" { border-left: 14px solid ") +
               c + "; }\n";
        if (ok) continue;
        css += "tr.flag-" + w + " td { background-color: " + p + "; }\n";
        css += "tr.flag-" + w + " td.mark { background: " + c + "; }\n";
        css += ".bar-" + w + " { background: " + c + "; }\n";
    }
    return css;
}

void AppendHtmlTableRow(std::string& page, const std::vector<std::size_t>& columns, const Row& row, Verdict verdict) {
    std::string flag(VerdictText(verdict));
    page += verdict == Verdict::kOk ? "<tr>" : "<tr class=\"flag-" + flag + "\">";
    for (std::size_t column : columns) {
        std::string cellClass = column == kVerdict          ? " class=\"mark mark-" + flag + "\""
                                : kColumns[column].number ? " class=\"number\""
                                                          : "";
        page += "<td" + cellClass + ">" + HtmlEscaped(row[column]) + "</td>";
    }
    page += "</tr>\n";
}

void AppendSpeedBars(std::string& page, const LabReport& report) {
    std::int32_t fastest = 0;
    for (const ReportEntry& entry : report.entries)
        if (entry.isStatusLine) fastest = std::max(fastest, entry.line.speed);
    page += "<h2>Measured speed</h2>\n<table class=\"speeds\">\n";
    for (const ReportEntry& entry : report.entries) {
        if (!entry.isStatusLine) continue;
        std::int32_t speed = std::max<std::int32_t>(entry.line.speed, 0);
        double percent = fastest > 0 ? 100.0 * speed / fastest : 0.0;
        std::string flag(VerdictText(entry.verdict));
        std::string value = speed > 0 ? std::to_string(entry.line.speed) + " KB/s" : "not measured";
        page += "<tr><th>" + HtmlEscaped(entry.line.station) + "</th><td class=\"track\"><div class=\"bar bar-" + flag +
                "\" style=\"width:" + Formatted("%.1f", percent) + "%\"></div></td><td>" + value;
        if (entry.verdict != Verdict::kOk) page += " <span class=\"word\">" + flag + "</span>";
        page += "</td></tr>\n";
    }
    page += "</table>\n";
}

// What a station is called on its tile and at the top: its number, or its file's name.
std::string StationLabel(const ReportEntry& entry) {
    return entry.isStatusLine ? entry.line.station : EscapeFileName(entry.fileName);
}

// The stations in the wall's order: flagged ones first, by verdict, then the rest.
std::vector<const ReportEntry*> WallOrder(const LabReport& report) {
    std::vector<const ReportEntry*> stations;
    for (const ReportEntry& entry : report.entries)
        if (entry.stationName) stations.push_back(&entry);
    std::stable_sort(stations.begin(), stations.end(), [](const ReportEntry* a, const ReportEntry* b) {
        auto rank = [](Verdict v) { return v == Verdict::kOk ? 1000 : static_cast<int>(v); };
        return rank(a->verdict) < rank(b->verdict);
    });
    return stations;
}

void AppendTile(std::string& page, std::string_view word, const std::string& label, const std::string& title) {
    page += "<div class=\"tile tile-" + std::string(word) + "\" title=\"" + HtmlEscaped(title) + "\"><strong>" +
            HtmlEscaped(CutToWidth(label, kTileLabelShown)) + "</strong><span>" + std::string(word) + "</span></div>\n";
}

// One screen for the whole lab: the counts, the flagged stations by name, one tile each.
void AppendLabWall(std::string& page, const LabReport& report) {
    std::vector<const ReportEntry*> stations = WallOrder(report);
    int missing = CountMissing(report);
    page += "<ul class=\"counts\">";
    for (Verdict verdict : kVerdicts) {
        auto count = std::count_if(stations.begin(), stations.end(), [&](const ReportEntry* e) { return e->verdict == verdict; });
        std::string word(VerdictText(verdict));
        if (count > 0) page += "<li class=\"count-" + word + "\">" + std::to_string(count) + " " + word + "</li>";
    }
    if (missing > 0) page += "<li class=\"count-MISSING\">" + std::to_string(missing) + " MISSING</li>";
    page += "</ul>\n";
    for (Verdict verdict : kVerdicts) {
        if (verdict == Verdict::kOk) continue;
        std::string names;
        std::size_t count = 0;
        for (const ReportEntry* entry : stations) {
            if (entry->verdict != verdict) continue;
            if (++count > kMostNamesAtTheTop) continue;
            names += " " + HtmlEscaped(StationLabel(*entry));
            if (verdict == Verdict::kAdapter) names += " (" + HtmlEscaped(entry->adapterFinding) + ")";
        }
        if (count == 0) continue;
        if (count > kMostNamesAtTheTop) names += " and " + std::to_string(count - kMostNamesAtTheTop) + " more";
        page += "<p class=\"named\"><strong>" + std::string(VerdictText(verdict)) + "</strong>" + names + "</p>\n";
    }
    for (const SummaryNote& note : SummaryNotes(report))
        if (note.flag && note.onPage) page += "<p class=\"notice\">" + HtmlEscaped(note.text) + "</p>\n";
    page += "<div class=\"wall\">\n";
    for (const ReportEntry* entry : stations) {
        std::string word(VerdictText(entry->verdict));
        std::string title = EscapeFileName(entry->fileName) + ": " +
                            (entry->isStatusLine ? cp437::ToUtf8(OutcomeText(entry->line.outcome)) : entry->problem) +
                            (entry->adapterFinding.empty() ? "" : "; adapter: " + entry->adapterFinding);
        AppendTile(page, word, StationLabel(*entry), title);
    }
    for (int i = 0; i < missing; ++i) AppendTile(page, kMissingWord, "?", "expected, but no status file");
    page += "</div>\n";
}

// A JSON string of text that is UTF-8 already (names come escaped, outcomes converted).
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += Formatted("\\u%04x", static_cast<unsigned>(byte));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ISO 8601 of a local date and time, without a zone: the server's wall clock.
std::string IsoMoment(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%04d-%02u-%02uT%02lld:%02lld:%02lld", m.year, m.month, m.day, m.hour, m.minute, m.second);
}

template <typename Number>
std::string JsonNumber(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string JsonLink(const AdapterLink& link) {
    std::string_view duplex = link.duplex == AdapterDuplex::kFull ? "\"full\"" : link.duplex == AdapterDuplex::kHalf ? "\"half\"" : "null";
    return "{\"state\": " + JsonString(link.state) + ", \"carrier\": " +
           (link.carrier ? (*link.carrier ? "true" : "false") : "null") + ", \"speed_mbs\": " + JsonNumber(link.speed) +
           ", \"duplex\": " + std::string(duplex) + ", \"mtu\": " + JsonNumber(link.mtu) + "}";
}

std::string JsonAdapter(const AdapterRecord& record, const std::string& finding) {
    const AdapterRecordTime& t = record.written;
    std::string json = "{\"name\": " + JsonString(cp437::ToUtf8(record.adapter)) +
                       ", \"interface\": " + JsonString(cp437::ToUtf8(record.interface)) +
                       ", \"driver\": " + JsonString(cp437::ToUtf8(record.driver)) +
                       ", \"bus\": " + JsonString(cp437::ToUtf8(record.busKind)) +
                       ", \"bus_address\": " + JsonString(cp437::ToUtf8(record.busAddress)) +
                       ", \"ids\": " + JsonString(record.ids) + ", \"mac\": " + JsonString(record.mac) +
                       ", \"link_start\": " + JsonLink(record.linkAtStart) + ", \"link_now\": " + JsonLink(record.linkNow) +
                       ", \"errors_grown\": " + std::to_string(AdapterErrorGrowth(record.counters)) + ", \"counters\": {";
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        const AdapterCounter& counter = record.counters[i];
        json += (i > 0 ? ", " : "") + JsonString(kAdapterCounterNames[i]) + ": {\"start\": " + JsonNumber(counter.start) +
                ", \"now\": " + JsonNumber(counter.now) + ", \"growth\": " + std::to_string(counter.growth) + "}";
    }
    json += "}, \"written\": " +
            JsonString(Formatted("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
    return json + ", \"finding\": " + (finding.empty() ? std::string("null") : JsonString(finding)) + "}";
}

std::string JsonEntry(const ReportEntry& entry) {
    std::string json = "{\"file\": " + JsonString(EscapeFileName(entry.fileName));
    if (entry.isStatusLine) {
        const StatusLine& line = entry.line;
        std::optional<long long> at = LineSeconds(line);
        json += ", \"station\": " + JsonString(line.station);
        json += ", \"server_time\": " + (at ? JsonString(IsoMoment(*at)) : std::string("null"));
        json += ", \"date\": " + JsonString(Formatted("%02d.%02d.%02d", line.day, line.month, line.year));
        json += ", \"time\": " + JsonString(Formatted("%02d:%02d:%02d", line.hour, line.minute, line.second));
        json += ", \"run_minutes\": " + std::to_string(line.runHours * 60 + line.runMinutes);
        json += ", \"speed_kbs\": " + std::to_string(line.speed);
        json += ", \"outcome_code\": " + std::to_string(line.outcome);
        json += ", \"outcome\": " + JsonString(cp437::ToUtf8(OutcomeText(line.outcome)));
    } else {
        json += ", \"problem\": " + JsonString(entry.problem);
    }
    if (entry.isStatusLine)
        json += ", \"adapter\": " + (entry.adapter ? JsonAdapter(*entry.adapter, entry.adapterFinding) : std::string("null"));
    if (!entry.adapterProblem.empty()) json += ", \"adapter_problem\": " + JsonString(entry.adapterProblem);
    return json + ", \"verdict\": " + JsonString(VerdictText(entry.verdict)) + "}";
}

}  // namespace

std::string CutToWidth(std::string_view utf8, std::size_t most) {
    if (most == 0) return {};
    std::size_t characters = 0, keep = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        cp437::DecodeUtf8(utf8, i);
        if (++characters == most - 1) keep = i;
        if (characters > most) return std::string(utf8.substr(0, keep)) + "\u2026";
    }
    return std::string(utf8);
}

std::string FormatReportTable(const LabReport& report) {
    std::vector<std::size_t> columns = ShownColumns(report);
    std::vector<Row> rows{Headings()};
    for (const ReportEntry& entry : report.entries) rows.push_back(ShownRowOf(entry));
    std::array<std::size_t, kColumnCount> widths{};
    for (const Row& row : rows)
        for (std::size_t column : columns) widths[column] = std::max(widths[column], DisplayWidth(row[column]));

    std::string table;
    for (const Row& row : rows) {
        for (std::size_t column : columns) {
            const std::string& cell = row[column];
            if (column == columns.back()) {
                table += cell;
                break;
            }
            std::string padding(widths[column] - DisplayWidth(cell), ' ');
            table += kColumns[column].number ? padding + cell : cell + padding;
            table += "  ";
        }
        table += '\n';
    }
    return table + FormatReportSummary(report);
}

std::string FormatReportSummary(const LabReport& report) {
    std::string text = HeadlineText(report) + "\n";
    for (const SummaryNote& note : SummaryNotes(report)) text += note.text + "\n";
    return text;
}

std::string FormatReportCsv(const LabReport& report) {
    // UTF-8 with a byte-order mark: without one, the spreadsheet most labs have reads the
    // file as the Windows code page and shows "läuft" garbled; tools read --json instead.
    std::string csv(kCsvByteOrderMark);
    for (std::size_t column = 0; column < kColumnCount; ++column)
        csv += std::string(kColumns[column].csvHeading) + (column + 1 < kColumnCount ? "," : "\n");
    for (const ReportEntry& entry : report.entries) {
        Row row = RowOf(entry);
        if (!entry.isStatusLine)
            for (std::size_t column = 0; column < kColumnCount; ++column)
                if (kColumns[column].fromLine) row[column].clear();
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            if (IsSpreadsheetText(column, row[column])) row[column] = DefusedForSpreadsheet(row[column]);
            csv += CsvField(row[column]) + (column + 1 < kColumnCount ? "," : "\n");
        }
    }
    return csv;
}

std::string FormatReportJson(const LabReport& report, std::string_view directory) {
    std::string json = "{\n\"made\": " + JsonString(IsoMoment(report.clock.localSeconds)) + ",\n";
    json += "\"clock\": " + JsonString(report.clock.fromServer ? "server" : "this machine") + ",\n";
    if (!report.clock.fromServer) json += "\"clock_note\": " + JsonString(report.clock.why) + ",\n";
    json += "\"directory\": " + JsonString(EscapeFileName(directory)) + ",\n";
    json += "\"summary\": {\"stations\": " + std::to_string(CountStations(report)) +
            ", \"flagged\": " + std::to_string(CountFlagged(report)) + ", \"verdicts\": {";
    for (std::size_t i = 0; i < kVerdicts.size(); ++i) {
        Verdict verdict = kVerdicts[i];
        auto count = std::count_if(report.entries.begin(), report.entries.end(),
                                   [&](const ReportEntry& e) { return e.stationName && e.verdict == verdict; });
        json += (i > 0 ? ", " : "") + JsonString(VerdictText(verdict)) + ": " + std::to_string(count);
    }
    json += "}, \"other_names\": " + std::to_string(report.otherNames) +
            ", \"other_names_not_read\": " + std::to_string(report.otherNamesNotRead) +
            ", \"stations_not_read\": " + std::to_string(report.stationsNotRead) +
            ", \"expected\": " + (report.expected > 0 ? std::to_string(report.expected) : std::string("null")) +
            ", \"missing\": " + std::to_string(CountMissing(report)) +
            ", \"stopped\": " + (report.stopped ? "true" : "false") +
            ", \"stale_minutes\": " + std::to_string(report.staleMinutes) +
            ", \"cut_short\": " + (IsCutShort(report) ? "true" : "false") +
            ", \"needs_a_look\": " + (NeedsALook(report) ? "true" : "false") + "},\n";
    std::string stations, others;
    for (const ReportEntry& entry : report.entries) {
        std::string& list = entry.stationName ? stations : others;
        list += (list.empty() ? "  " : ",\n  ") + JsonEntry(entry);
    }
    json += "\"stations\": [\n" + stations + (stations.empty() ? "" : "\n") + "],\n";
    json += "\"other_names\": [\n" + others + (others.empty() ? "" : "\n") + "]\n}\n";
    return json;
}

std::string FormatReportHtml(const LabReport& report, std::string_view directory) {
    bool flagged = NeedsALook(report) || IsCutShort(report);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>KELDO lab report</title>\n<style>\n" + std::string(kHtmlStyle) + VerdictStyle() +
            "</style>\n</head>\n<body>\n";
    page += "<h1>KELDO lab report</h1>\n";
    page += "<p class=\"where\">" + HtmlEscaped(EscapeFileName(directory)) + "/status</p>\n";
    page += std::string("<p class=\"summary ") + (flagged ? "summary-flagged" : "summary-clean") + "\">" +
            HtmlEscaped(HeadlineText(report)) + "</p>\n";
    page += "<p class=\"made\">made " + HtmlEscaped(ClockText(report.clock)) + "</p>\n";
    AppendLabWall(page, report);
    std::vector<std::size_t> columns = ShownColumns(report);
    page += "<h2>Stations</h2>\n<table class=\"stations\">\n<tr>";
    for (std::size_t column : columns) page += "<th>" + std::string(kColumns[column].heading) + "</th>";
    page += "</tr>\n";
    for (const ReportEntry& entry : report.entries) AppendHtmlTableRow(page, columns, ShownRowOf(entry), entry.verdict);
    page += "</table>\n";
    AppendSpeedBars(page, report);
    page += "</body>\n</html>\n";
    return page;
}
