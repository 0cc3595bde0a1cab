// The lab report's table, CSV and web page. Every output is built from the same rows of
// named columns; each writer escapes for its own reader: names for the terminal, quotes
// and formulas for a spreadsheet, markup for the page.
#include "results/lab_report_output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "screen/toolbox/cp437.h"

namespace {

// Lays a judged report out as a text table, a CSV and a web page. RowOf turns each entry into one
// row of strings, indexed by these columns, and all three writers start from it, so a change there
// shows in every output. Entries come out in the order they stand in, so the report has to be
// judged and sorted before. HeadlineText and SummaryNotes give the table and the page the same
// summary, while the CSV has none.
enum Column : std::size_t { kStation, kFile, kDate, kTime, kRunTime, kSpeed, kOutcome, kVerdict, kColumnCount };

struct ColumnSpec {
    std::string_view heading;     // in the table and the page
    std::string_view csvHeading;  // in the CSV's header line
    bool number;                  // right-aligned
    bool fromLine;                // empty in the CSV (and "-" elsewhere) for a name without a line
};

// Stands in the order of Column, which indexes this array and every Row alike; a column added to
// one has to be added at the same place in the other. The CSV's header line is written without
// quotes, so a csvHeading must hold no comma or quote.
constexpr std::array<ColumnSpec, kColumnCount> kColumns = {{
    {"station", "station", false, true},
    {"file", "file", false, false},
    {"date", "date (DD.MM.YY)", false, true},
    {"time", "time (hh:mm:ss)", false, true},
    {"run time", "run time (H:MM)", true, true},
    {"KB/s", "speed (KB/s)", true, true},
    {"outcome", "outcome", false, false},
    {"verdict", "verdict", false, false},
}};

using Row = std::array<std::string, kColumnCount>;

// Holds up to 63 characters. snprintf returns the length it wanted, not what it wrote, so a 70 has
// to be cut to 63 before it is used. The caller must match the format to the types of the values.
template <typename... Values>
std::string Formatted(const char* format, Values... values) {
    std::array<char, 64> text{};
    int length = std::snprintf(text.data(), text.size(), format, values...);
    if (length <= 0) return {};
    return std::string(text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1));
}

// Characters that move, hide or reorder text on a terminal or in a page.
bool IsControlOrFormatting(char32_t cp) {
    // The first range holds the line feed, so an escaped file name cannot begin a new line in the
    // table.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// Hours and minutes are added up first, so 1 h 65 min reads 2:05. The sign is written apart,
// because -5 minutes has a whole hour count of 0, which would lose it; here it reads -0:05.
std::string RunTimeText(const StatusLine& line) {
    int total = line.runHours * 60 + line.runMinutes;
    int magnitude = total < 0 ? -total : total;
    return (total < 0 ? "-" : "") + Formatted("%d:%02d", magnitude / 60, magnitude % 60);
}

// A name without a line has "-" in the columns a line would fill.
Row RowOf(const ReportEntry& entry) {
    Row row;
    row[kFile] = EscapeFileName(entry.fileName);
    row[kVerdict] = std::string(VerdictText(entry.verdict));
    if (!entry.isStatusLine) {
        for (std::size_t column = 0; column < kColumnCount; ++column)
            if (kColumns[column].fromLine) row[column] = "-";
        // The outcome column is not fromLine, so the loop above leaves it free for the reason the
        // name was refused.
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
    return row;
}

Row Headings() {
    Row row;
    for (std::size_t column = 0; column < kColumnCount; ++column) row[column] = std::string(kColumns[column].heading);
    return row;
}

// Counts the bytes that are not UTF-8 continuation bytes, one column for each code point: läuft
// has 6 bytes and counts 5. Padding by size() would shift the columns behind such a cell.
std::size_t DisplayWidth(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "1 name", "2 names".
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string MomentText(long long localSeconds) {
    using namespace std::chrono;
    // Rounds down before 1970 too, where plain division rounds towards zero: -1 gives -(86400 /
    // 86400) = day -1, and the seconds come to -1 + 86400 = 86399, so 31.12.1969 23:59:59.
    long long days = localSeconds >= 0 ? localSeconds / 86400 : -((-localSeconds + 86399) / 86400);
    long long second = localSeconds - days * 86400;
    year_month_day date{sys_days{std::chrono::days{days}}};
    return Formatted("%02u.%02u.%04d %02lld:%02lld:%02lld", static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(date.month()), static_cast<int>(date.year()), second / 3600,
                     second / 60 % 60, second % 60);
}

// The summary's lines after the first: what else was found, what was not read, the time.
std::vector<std::string> SummaryNotes(const LabReport& report) {
    std::vector<std::string> notes;
    std::size_t stations = CountStations(report);
    // Stations left unread count too, so a folder that holds some is not called empty.
    if (stations + report.stationsNotRead == 0) notes.push_back("no station's status file in status/: flagged");
    if (report.stationsNotRead > 0)
        notes.push_back("status/ holds " + Counted(report.stationsNotRead, "station's name", "stations' names") +
                        " more than the " + std::to_string(kMostStatusEntries) + " the report reads; not read");
    if (report.otherNames > 0) {
        std::string note = Counted(report.otherNames, "other name", "other names") +
                           " in status/, no station's file name: flagged";
        if (report.otherNamesNotRead > 0)
            note += "; the first " + std::to_string(kMostOtherNamesListed) + " are listed, " +
                    std::to_string(report.otherNamesNotRead) + " not read";
        notes.push_back(note);
    }
    if (report.listingCut)
        notes.push_back("status/ holds more than " + std::to_string(kMostNamesLooked) +
                        " names; the rest were not looked at");
    if (report.expected > 0) {
        int missing = CountMissing(report);
        notes.push_back("expected " + Counted(static_cast<std::size_t>(report.expected), "station", "stations") + ": " +
                        (missing > 0 ? std::to_string(missing) + " missing, flagged" : std::string("none missing")));
    }
    // One of the two is always added, so the notes are never empty and end with the time.
    if (report.clock.fromServer)
        notes.push_back("judged at " + MomentText(report.clock.localSeconds) + ", the server's time");
    else
        notes.push_back("judged at " + MomentText(report.clock.localSeconds) + ", this machine's clock (" +
                        report.clock.why + ")");
    return notes;
}

std::string HeadlineText(const LabReport& report) {
    return std::to_string(CountStations(report)) + " stations, " + std::to_string(CountFlagged(report)) + " flagged";
}

// Every field is quoted, so commas and line breaks inside need no care; only a quote is doubled,
// and a"b is written as "a""b".
std::string CsvField(std::string_view value) {
    std::string field = "\"";
    for (char c : value) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

// A spreadsheet would take a cell beginning like this for a formula.
std::string DefusedForSpreadsheet(std::string text) {
    // Only the first character decides: =1+2 becomes '=1+2, and a=b stays as it is.
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) text.insert(0, "'");
    return text;
}

// Goes over the text once, so the & of an entity just written is not escaped again. Both kinds of
// quote are covered, which lets the result stand in an attribute too. Bytes from 0x80 up match no
// case, so UTF-8 passes through whole.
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

// The endings of the mark-, flag- and bar- classes are the words of VerdictText. The tr.flag-
// rules for td.mark look like repeats but are needed: the pale tint of tr.flag-FAILED td is more
// specific than td.mark-FAILED and would cover the strong colour of the verdict cell. There is no
// bar-ok, so such a bar keeps the colour of .bar, and no bar-UNREADABLE, as names without a line
// get no bar.
constexpr std::string_view kHtmlStyle = R"(body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 24px; color: #111; background: #fff; }
h1 { font-size: 34px; margin: 0 0 6px; }
h2 { font-size: 26px; margin: 28px 0 10px; }
.where { font-size: 18px; color: #333; margin: 0 0 18px; }
.summary { display: inline-block; font-size: 40px; font-weight: bold; padding: 10px 24px; margin: 0 0 22px; border-radius: 8px; }
.summary-flagged { background: #b00000; color: #fff; }
.summary-clean { background: #00641e; color: #fff; }
table { border-collapse: collapse; }
.stations th, .stations td { border: 1px solid #999; padding: 6px 12px; text-align: left; white-space: nowrap; font-size: 20px; }
.stations th { background: #2b2b2b; color: #fff; }
td.number { text-align: right; }
td.mark { font-size: 30px; font-weight: bold; letter-spacing: 1px; }
td.mark-ok { color: #00641e; }
td.mark-FAILED { background: #b00000; color: #fff; }
td.mark-STALE { background: #ffb000; color: #000; }
td.mark-UNREADABLE { background: #5b2a9e; color: #fff; }
tr.flag-FAILED td { background-color: #ffe2e2; }
tr.flag-STALE td { background-color: #fff1cc; }
tr.flag-UNREADABLE td { background-color: #eee4fa; }
tr.flag-FAILED td.mark { background: #b00000; }
tr.flag-STALE td.mark { background: #ffb000; }
tr.flag-UNREADABLE td.mark { background: #5b2a9e; }
.stations td:first-child { border-left: 14px solid #00641e; }
.stations th:first-child { border-left: 14px solid #2b2b2b; }
tr.flag-FAILED td:first-child { border-left: 14px solid #b00000; }
tr.flag-STALE td:first-child { border-left: 14px solid #ffb000; }
tr.flag-UNREADABLE td:first-child { border-left: 14px solid #5b2a9e; }
.speeds th, .speeds td { padding: 5px 10px; font-size: 20px; text-align: left; white-space: nowrap; }
.speeds td.track { width: 640px; background: #e8e8e8; padding: 0; }
.bar { height: 30px; background: #2357b5; }
.bar-FAILED { background: #b00000; }
.bar-STALE { background: #ffb000; }
.speeds .word { font-weight: bold; }
.notice { font-size: 22px; font-weight: bold; color: #b00000; }
)";

// The verdict comes beside the row because it chooses the classes; the row holds it only as text
// for the cell. An ok row has no flag class and keeps the plain background.
void AppendHtmlTableRow(std::string& page, const Row& row, Verdict verdict) {
    std::string flag(VerdictText(verdict));
    page += verdict == Verdict::kOk ? "<tr>" : "<tr class=\"flag-" + flag + "\">";
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        std::string cellClass = column == kVerdict          ? " class=\"mark mark-" + flag + "\""
                                : kColumns[column].number ? " class=\"number\""
                                                          : "";
        page += "<td" + cellClass + ">" + HtmlEscaped(row[column]) + "</td>";
    }
    page += "</tr>\n";
}

void AppendSpeedBars(std::string& page, const LabReport& report) {
    // Starting from 0 keeps negative speeds out of the scale. With no speed above 0 it stays 0,
    // which the division below has to avoid.
    std::int32_t fastest = 0;
    for (const ReportEntry& entry : report.entries)
        if (entry.isStatusLine) fastest = std::max(fastest, entry.line.speed);
    page += "<h2>Measured speed</h2>\n<table class=\"speeds\">\n";
    for (const ReportEntry& entry : report.entries) {
        if (!entry.isStatusLine) continue;
        std::int32_t speed = std::max<std::int32_t>(entry.line.speed, 0);
        // 100.0 comes first, so the sum is done in floating point: 300 of a fastest 400 is 75.0,
        // where 300 / 400 in integers would be 0.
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

}  // namespace

// Walks the name by code points and escapes so that two different names do not come out alike.
std::string EscapeFileName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        // 0 means that no valid UTF-8 begins here. One byte is shown and the walk goes on with the
        // next, so a stray byte costs only itself: a, 0xFF, b gives a\xffb.
        std::size_t length = cp437::DecodeStrictUtf8(name, i, cp);
        if (length == 0) {
            out += Formatted("\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(name[i])));
            ++i;
            continue;
        }
        if (cp < 0x80 && IsControlOrFormatting(cp)) {
            out += Formatted("\\x%02x", static_cast<unsigned>(cp));
        } else if (IsControlOrFormatting(cp)) {
            out += Formatted("\\u{%04x}", static_cast<unsigned>(cp));
        } else if (cp == '\\') {
            // Without the doubling, a name that spells out \x0a could not be told from one holding
            // a line feed.
            out += "\\\\";
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string FormatReportTable(const LabReport& report) {
    std::vector<Row> rows{Headings()};
    for (const ReportEntry& entry : report.entries) rows.push_back(RowOf(entry));
    std::array<std::size_t, kColumnCount> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < kColumnCount; ++column)
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));

    std::string table;
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            const std::string& cell = row[column];
            // The last column gets no padding, so the verdict ends its line without blanks.
            if (column + 1 == kColumnCount) {
                table += cell;
                break;
            }
            // Cannot go below zero, which would wrap: the width is the largest over these very
            // rows, headings included.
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
    for (const std::string& note : SummaryNotes(report)) text += note + "\n";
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
        // RowOf has put - in these cells for the eye; a program reading the CSV gets an empty
        // field instead.
        if (!entry.isStatusLine)
            for (std::size_t column = 0; column < kColumnCount; ++column)
                if (kColumns[column].fromLine) row[column].clear();
        // Done after the escaping in RowOf, which leaves a leading = or + as it is, and before
        // CsvField, so that the apostrophe lands inside the quotes.
        row[kFile] = DefusedForSpreadsheet(row[kFile]);
        for (std::size_t column = 0; column < kColumnCount; ++column)
            csv += CsvField(row[column]) + (column + 1 < kColumnCount ? "," : "\n");
    }
    return csv;
}

std::string FormatReportHtml(const LabReport& report, std::string_view directory) {
    // The headline turns green only when both are false; its colour is not taken from the count it
    // shows.
    bool flagged = NeedsALook(report) || IsCutShort(report);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>KELDO lab report</title>\n<style>\n" + std::string(kHtmlStyle) + "</style>\n</head>\n<body>\n";
    page += "<h1>KELDO lab report</h1>\n";
    page += "<p class=\"where\">" + HtmlEscaped(EscapeFileName(directory)) + "/status</p>\n";
    page += std::string("<p class=\"summary ") + (flagged ? "summary-flagged" : "summary-clean") + "\">" +
            HtmlEscaped(HeadlineText(report)) + "</p>\n";
    for (const std::string& note : SummaryNotes(report))
        page += "<p class=\"notice\">" + HtmlEscaped(note) + "</p>\n";
    page += "<table class=\"stations\">\n<tr>";
    for (const ColumnSpec& column : kColumns) page += "<th>" + std::string(column.heading) + "</th>";
    page += "</tr>\n";
    for (const ReportEntry& entry : report.entries) AppendHtmlTableRow(page, RowOf(entry), entry.verdict);
    page += "</table>\n";
    // Skips names without a line, so it can have fewer rows than the table above.
    AppendSpeedBars(page, report);
    page += "</body>\n</html>\n";
    return page;
}
