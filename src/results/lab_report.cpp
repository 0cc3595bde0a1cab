// The lab report's reading, judging and output. What may come from a planted file is
// its name only, and that is escaped wherever it is written; the line's fields reach
// the output only after the line has parsed as exactly what a station writes.
#include "results/lab_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "screen/toolbox/cp437.h"

const std::string_view kReportUsage =
    "One table of all stations from a test directory's status files: what a lab technician\n"
    "otherwise reads file by file. Flags failures, stations whose \"Test l\xC3\xA4uft\" line is\n"
    "much older than the newest line (a station that stopped without a verdict), and every\n"
    "name in status/ that holds no status line.\n"
    "\n"
    "  keldo-report [--csv FILE] [--html FILE] [--stale MINUTES] DIRECTORY\n"
    "\n"
    "DIRECTORY is the shared test directory (the one holding status/). --stale sets how\n"
    "much older than the newest line a running station's line may be (default 10 minutes).\n"
    "--csv and --html also write the table as CSV and as a web page.\n"
    "Exit code: 0 when no station is flagged, 1 when one is, 2 for bad usage.\n";

namespace {

constexpr std::string_view kProgram = "keldo-report";

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string ErrnoText(int error) { return std::strerror(error); }

template <typename... Values>
std::string Formatted(const char* format, Values... values) {
    std::array<char, 64> text{};
    int length = std::snprintf(text.data(), text.size(), format, values...);
    if (length <= 0) return {};
    return std::string(text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1));
}

// What a name that is not a regular file is; empty for a regular file.
std::string_view DescribeFileKind(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISLNK(mode)) return "symbolic link, not followed";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO, not opened";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "device, not opened";
    if (S_ISSOCK(mode)) return "socket, not opened";
    return "not a regular file, not opened";
}

ReportEntry Unreadable(ReportEntry entry, std::string problem) {
    entry.isStatusLine = false;
    entry.problem = std::move(problem);
    entry.verdict = Verdict::kUnreadable;
    return entry;
}

// One code point of strict UTF-8 at text[i]: its length, or 0 where the bytes are not
// UTF-8 (overlong forms and surrogates included).
std::size_t DecodeStrictUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4                 ? 4
                                                                         : 0;
    if (length == 0 || i + length > text.size()) return 0;
    cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool IsStrictUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t length = DecodeStrictUtf8(text, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Characters that move, hide or reorder text on a terminal or in a page.
bool IsControlOrFormatting(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// A line that fails only because a station (or an editor) wrote it in UTF-8: worth its
// own word, since the fix is on the station's side.
bool IsStatusLineInUtf8(std::string_view contents) {
    bool wide = std::any_of(contents.begin(), contents.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!wide || !IsStrictUtf8(contents)) return false;
    StatusLine ignored;
    return ParseStatusLine(cp437::FromUtf8(contents), ignored) == StatusLineProblem::kNone;
}

bool ReadAtMost(int fd, std::string& contents, std::size_t limit, int& error) {
    contents.assign(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        ssize_t got = ::read(fd, contents.data() + have, limit - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    contents.resize(have);
    return true;
}

// Minutes since 1970 of the line's server date and time, when they name a real moment.
// Two-digit years below 70 are 20xx, as the server's year wraps.
std::optional<long long> LineMinutes(const StatusLine& line) {
    using namespace std::chrono;
    if (line.year < 0 || line.hour < 0 || line.hour > 23 || line.minute < 0 || line.minute > 59 || line.second < 0 ||
        line.second > 59)
        return std::nullopt;
    int fullYear = line.year < 70 ? 2000 + line.year : 1900 + line.year;
    year_month_day date{year(fullYear), month(static_cast<unsigned>(std::max(line.month, 0))),
                        day(static_cast<unsigned>(std::max(line.day, 0)))};
    if (!date.ok()) return std::nullopt;
    long long days = sys_days(date).time_since_epoch().count();
    return days * 1440 + line.hour * 60 + line.minute;
}

struct Row {
    std::array<std::string, 8> cells;  // station, file, date, time, run time, KB/s, outcome, verdict
};

std::string RunTimeText(const StatusLine& line) {
    int total = line.runHours * 60 + line.runMinutes;
    int magnitude = total < 0 ? -total : total;
    return (total < 0 ? "-" : "") + Formatted("%d:%02d", magnitude / 60, magnitude % 60);
}

Row RowOf(const ReportEntry& entry) {
    Row row;
    std::string verdict(VerdictText(entry.verdict));
    if (!entry.isStatusLine) {
        row.cells = {"-", EscapeFileName(entry.fileName), "-", "-", "-", "-", "(" + entry.problem + ")", verdict};
        return row;
    }
    const StatusLine& line = entry.line;
    row.cells = {line.station,
                 EscapeFileName(entry.fileName),
                 Formatted("%02d.%02d.%02d", line.day, line.month, line.year),
                 Formatted("%02d:%02d:%02d", line.hour, line.minute, line.second),
                 RunTimeText(line),
                 std::to_string(line.speed),
                 cp437::ToUtf8(OutcomeText(line.outcome)),
                 verdict};
    return row;
}

std::size_t DisplayWidth(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string SummaryText(const LabReport& report) {
    std::string text = std::to_string(report.entries.size()) + " stations, " + std::to_string(CountFlagged(report)) +
                       " flagged\n";
    if (report.cutShort)
        text += "status/ holds more than " + std::to_string(kMostStatusEntries) + " names; the rest were not read\n";
    return text;
}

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
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) text.insert(0, "'");
    return text;
}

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

void AppendHtmlTableRow(std::string& page, const Row& row, Verdict verdict) {
    std::string flag(VerdictText(verdict));
    page += verdict == Verdict::kOk ? "<tr>" : "<tr class=\"flag-" + flag + "\">";
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::string_view cellClass = i == 4 || i == 5 ? " class=\"number\"" : "";
        if (i == 7) {
            page += "<td class=\"mark mark-" + flag + "\">" + HtmlEscaped(row.cells[i]) + "</td>";
            continue;
        }
        page += "<td" + std::string(cellClass) + ">" + HtmlEscaped(row.cells[i]) + "</td>";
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

}  // namespace

bool ParseReportArguments(const std::vector<std::string>& arguments, ReportOptions& options, std::string& error) {
    bool haveDirectory = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            return true;
        }
        if (argument == "--csv" || argument == "--html" || argument == "--stale") {
            if (i + 1 >= arguments.size()) {
                error = argument + " needs a value";
                return false;
            }
            const std::string& value = arguments[++i];
            if (argument == "--csv") options.csvPath = value;
            if (argument == "--html") options.htmlPath = value;
            if (argument == "--stale") {
                long long minutes = -1;
                auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), minutes);
                bool digitsOnly = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (!digitsOnly || failure != std::errc() || end != value.data() + value.size() ||
                    minutes > kMostStaleMinutes) {
                    error = "--stale takes a number of minutes from 0 to " + std::to_string(kMostStaleMinutes);
                    return false;
                }
                options.staleMinutes = minutes;
            }
            if (value.empty()) {
                error = argument + " needs a value";
                return false;
            }
            continue;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option " + EscapeFileName(argument);
            return false;
        }
        if (haveDirectory) {
            error = "one DIRECTORY only";
            return false;
        }
        options.directory = argument;
        haveDirectory = true;
    }
    if (!haveDirectory || options.directory.empty()) {
        error = "no DIRECTORY given";
        return false;
    }
    return true;
}

ReportEntry ReadStatusEntry(int directory, const std::string& name) {
    ReportEntry entry;
    entry.fileName = name;
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Unreadable(std::move(entry), "cannot be examined: " + ErrnoText(errno));
    if (std::string_view kind = DescribeFileKind(info.st_mode); !kind.empty())
        return Unreadable(std::move(entry), std::string(kind));

    UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ELOOP) return Unreadable(std::move(entry), std::string(DescribeFileKind(S_IFLNK)));
        return Unreadable(std::move(entry), "cannot be opened: " + ErrnoText(errno));
    }
    // Swapped for something else since the look: what was opened is what counts.
    if (::fstat(file.get(), &info) != 0) return Unreadable(std::move(entry), "cannot be examined: " + ErrnoText(errno));
    if (std::string_view kind = DescribeFileKind(info.st_mode); !kind.empty())
        return Unreadable(std::move(entry), std::string(kind));

    std::string contents;
    int error = 0;
    if (!ReadAtMost(file.get(), contents, kStatusReadLimit, error))
        return Unreadable(std::move(entry), "cannot be read: " + ErrnoText(error));
    StatusLineProblem problem = ParseStatusLine(contents, entry.line);
    if (problem == StatusLineProblem::kNone) {
        entry.isStatusLine = true;
        entry.problem.clear();
        return entry;
    }
    if (IsStatusLineInUtf8(contents)) return Unreadable(std::move(entry), "UTF-8 text, not code page 437");
    if (contents.size() > kLongestStatusLine) return Unreadable(std::move(entry), "too long for a status line");
    return Unreadable(std::move(entry), std::string(DescribeStatusLineProblem(problem)));
}

bool ReadStatusDirectory(int directory, LabReport& report, std::string& error) {
    int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = ErrnoText(errno);
        return false;
    }
    std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(copy));
    if (!listing) {
        error = ErrnoText(errno);
        ::close(copy);
        return false;
    }
    ::rewinddir(listing.get());
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(listing.get());
        if (found == nullptr) break;
        std::string name = found->d_name;
        if (name.empty() || name.front() == '.') continue;
        if (report.entries.size() == kMostStatusEntries) {
            report.cutShort = true;
            return true;
        }
        report.entries.push_back(ReadStatusEntry(directory, name));
    }
    if (errno != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

void JudgeEntries(LabReport& report, long long staleMinutes) {
    std::optional<long long> newest;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.isStatusLine) continue;
        std::optional<long long> at = LineMinutes(entry.line);
        if (at && (!newest || *at > *newest)) newest = at;
    }
    for (ReportEntry& entry : report.entries) {
        if (!entry.isStatusLine) {
            entry.verdict = Verdict::kUnreadable;
        } else if (entry.line.outcome == kStatusCycleComplete) {
            // A running line without a real moment cannot show that it is recent.
            std::optional<long long> at = LineMinutes(entry.line);
            entry.verdict = at && *newest - *at <= staleMinutes ? Verdict::kOk : Verdict::kStale;
        } else if (entry.line.outcome == kStatusTestEnd) {
            entry.verdict = Verdict::kOk;
        } else {
            entry.verdict = Verdict::kFailed;
        }
    }
}

void SortEntries(LabReport& report) {
    std::stable_sort(report.entries.begin(), report.entries.end(), [](const ReportEntry& a, const ReportEntry& b) {
        if (a.isStatusLine != b.isStatusLine) return a.isStatusLine;
        if (a.isStatusLine && a.line.station != b.line.station) return a.line.station < b.line.station;
        return a.fileName < b.fileName;
    });
}

int CountFlagged(const LabReport& report) {
    return static_cast<int>(std::count_if(report.entries.begin(), report.entries.end(),
                                          [](const ReportEntry& entry) { return entry.verdict != Verdict::kOk; }));
}

std::string EscapeFileName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        std::size_t length = DecodeStrictUtf8(name, i, cp);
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
            out += "\\\\";
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string_view VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::kOk: return "ok";
    case Verdict::kFailed: return "FAILED";
    case Verdict::kStale: return "STALE";
    case Verdict::kUnreadable: return "UNREADABLE";
    }
    return "UNREADABLE";
}

std::string FormatReportTable(const LabReport& report) {
    std::vector<Row> rows;
    rows.push_back({{"station", "file", "date", "time", "run time", "KB/s", "outcome", "verdict"}});
    for (const ReportEntry& entry : report.entries) rows.push_back(RowOf(entry));
    std::array<std::size_t, 8> widths{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row.cells[i]));

    std::string table;
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            const std::string& cell = row.cells[i];
            std::string padding(widths[i] - DisplayWidth(cell), ' ');
            bool rightAligned = i == 4 || i == 5;
            if (i + 1 == row.cells.size()) {
                table += cell;
                break;
            }
            table += rightAligned ? padding + cell : cell + padding;
            table += "  ";
        }
        table += '\n';
    }
    return table + SummaryText(report);
}

std::string FormatReportCsv(const LabReport& report) {
    std::string csv = "station,file,date,time,hours,speed_kbs,outcome,verdict\n";
    for (const ReportEntry& entry : report.entries) {
        Row row = RowOf(entry);
        if (!entry.isStatusLine)
            for (std::size_t i : {0, 2, 3, 4, 5}) row.cells[i].clear();
        row.cells[1] = DefusedForSpreadsheet(row.cells[1]);
        for (std::size_t i = 0; i < row.cells.size(); ++i) csv += CsvField(row.cells[i]) + (i + 1 < row.cells.size() ? "," : "\n");
    }
    return csv;
}

std::string FormatReportHtml(const LabReport& report, std::string_view directory) {
    int flagged = CountFlagged(report) + (report.cutShort ? 1 : 0);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>KELDO lab report</title>\n<style>\n" + std::string(kHtmlStyle) + "</style>\n</head>\n<body>\n";
    page += "<h1>KELDO lab report</h1>\n";
    page += "<p class=\"where\">" + HtmlEscaped(EscapeFileName(directory)) + "/status</p>\n";
    std::string summary = SummaryText(report);
    summary = summary.substr(0, summary.find('\n'));
    page += std::string("<p class=\"summary ") + (flagged > 0 ? "summary-flagged" : "summary-clean") + "\">" +
            HtmlEscaped(summary) + "</p>\n";
    if (report.cutShort)
        page += "<p class=\"notice\">status/ holds more than " + std::to_string(kMostStatusEntries) +
                " names; the rest were not read.</p>\n";
    page += "<table class=\"stations\">\n<tr><th>station</th><th>file</th><th>date</th><th>time</th>"
            "<th>run time</th><th>KB/s</th><th>outcome</th><th>verdict</th></tr>\n";
    for (const ReportEntry& entry : report.entries) AppendHtmlTableRow(page, RowOf(entry), entry.verdict);
    page += "</table>\n";
    AppendSpeedBars(page, report);
    page += "</body>\n</html>\n";
    return page;
}

bool WriteReportFile(const std::string& path, std::string_view contents, std::string& error) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        error = EscapeFileName(path) + ": not a file name";
        return false;
    }
    std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    UniqueFd file(::mkstemp(temporary.data()));
    if (file.get() < 0) {
        error = EscapeFileName(path) + ": " + ErrnoText(errno);
        return false;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool written = ::fchmod(file.get(), 0666 & ~mask) == 0;
    for (std::string_view rest = contents; written && !rest.empty();) {
        ssize_t put = ::write(file.get(), rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    int failure = written ? 0 : errno;
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        error = EscapeFileName(path) + ": " + ErrnoText(failure);
    }
    return written;
}

int RunLabReport(const ReportOptions& options, std::string& out, std::string& error) {
    std::string shown = EscapeFileName(options.directory);
    UniqueFd top(::open(options.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        error = std::string(kProgram) + ": " + shown + ": " + ErrnoText(errno) + "\n";
        return 2;
    }
    UniqueFd status(::openat(top.get(), "status", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (status.get() < 0) {
        int failure = errno;
        struct stat info {};
        if (failure == ENOENT)
            error = std::string(kProgram) + ": no status directory in " + shown + "\n";
        else if (::fstatat(top.get(), "status", &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            error = std::string(kProgram) + ": " + shown + "/status is no directory (" +
                    std::string(DescribeFileKind(info.st_mode)) + ")\n";
        else
            error = std::string(kProgram) + ": " + shown + "/status: " + ErrnoText(failure) + "\n";
        return 2;
    }

    LabReport report;
    std::string failure;
    if (!ReadStatusDirectory(status.get(), report, failure)) {
        error = std::string(kProgram) + ": cannot list " + shown + "/status: " + failure + "\n";
        return 2;
    }
    JudgeEntries(report, options.staleMinutes);
    SortEntries(report);
    out = FormatReportTable(report);

    if (!options.csvPath.empty() && !WriteReportFile(options.csvPath, FormatReportCsv(report), failure)) {
        error = std::string(kProgram) + ": " + failure + "\n";
        return 2;
    }
    if (!options.htmlPath.empty() &&
        !WriteReportFile(options.htmlPath, FormatReportHtml(report, options.directory), failure)) {
        error = std::string(kProgram) + ": " + failure + "\n";
        return 2;
    }
    return CountFlagged(report) > 0 || report.cutShort ? 1 : 0;
}
