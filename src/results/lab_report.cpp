// The lab report's command and its judging: the arguments, each name's contents taken
// for a status line or not, the verdict of every line, and the order of the table. The
// folder itself is read in lab_report_files.cpp, the outputs made in lab_report_output.cpp.
#include "results/lab_report.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "results/lab_report_files.h"
#include "results/lab_report_output.h"
#include "screen/toolbox/cp437.h"

// Takes the command from its arguments to an exit code. RunLabReport has the functions of
// lab_report_files.h open and list status/; for each file read there, EntryOfContents turns the
// bytes into an entry. JudgeEntries then sets the verdicts in the shared LabReport, SortEntries
// orders it, and the output functions make text of it. The verdicts have to be set before the
// table is formatted or CountFlagged is asked, since an entry starts out as kUnreadable.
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
    "Exit code: 0 when no station is flagged, 1 when one is, 2 for bad usage, 3 when the\n"
    "status folder cannot be read, 4 when an output cannot be written, 5 when status/ holds\n"
    "more names than the report reads.\n";

namespace {

// A line that fails only because a station (or an editor) wrote it in UTF-8: worth its
// own word, since the fix is on the station's side.
bool IsStatusLineInUtf8(std::string_view contents) {
    // Text of bytes below 0x80 alone reads the same in both encodings and would fail again, so
    // only contents with a wider byte are converted and parsed a second time.
    bool wide = std::any_of(contents.begin(), contents.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!wide || !cp437::IsStrictUtf8(contents)) return false;
    StatusLine ignored;
    return ParseStatusLine(cp437::FromUtf8(contents), ignored) == StatusLineProblem::kNone;
}

// Minutes since 1970 of the line's server date and time, when they name a real moment.
// Two-digit years below 70 are 20xx, as the server's year wraps.
std::optional<long long> LineMinutes(const StatusLine& line) {
    using namespace std::chrono;
    if (line.year < 0 || line.hour < 0 || line.hour > 23 || line.minute < 0 || line.minute > 59 || line.second < 0 ||
        line.second > 59)
        return std::nullopt;
    int fullYear = line.year < 70 ? 2000 + line.year : 1900 + line.year;
    // A negative month or day is raised to 0, which no calendar date has, so date.ok() refuses it;
    // cast as it is, it would turn into a large unsigned number.
    year_month_day date{year(fullYear), month(static_cast<unsigned>(std::max(line.month, 0))),
                        day(static_cast<unsigned>(std::max(line.day, 0)))};
    if (!date.ok()) return std::nullopt;
    long long days = sys_days(date).time_since_epoch().count();
    // 2 January 1970 at 00:10 gives 1 * 1440 + 0 * 60 + 10 = 1450. The seconds are checked but not
    // counted, so ages come in whole minutes.
    return days * 1440 + line.hour * 60 + line.minute;
}

}  // namespace

// Walks the arguments once and stops at the first mistake, with `error` set and `options` possibly
// half filled. Help returns true at once, before a DIRECTORY is asked for, so the caller has to
// look at options.help first. An option given twice keeps its last value.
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
                // from_chars alone would take a minus sign and would stop without failure at the x
                // of 10x; this test refuses both. A number too large for long long comes back as a
                // failure, and the limit keeps out 1000000001.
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

ReportEntry UnreadableEntry(std::string name, std::string problem) {
    ReportEntry entry;
    entry.fileName = std::move(name);
    entry.problem = std::move(problem);
    entry.verdict = Verdict::kUnreadable;
    return entry;
}

// Even for a good line the verdict stays kUnreadable here; JudgeEntries, which sees the other
// lines too, sets it.
ReportEntry EntryOfContents(std::string name, std::string_view contents) {
    ReportEntry entry;
    entry.fileName = std::move(name);
    StatusLineProblem problem = ParseStatusLine(contents, entry.line);
    if (problem == StatusLineProblem::kNone) {
        entry.isStatusLine = true;
        return entry;
    }
    // Asked before the length: an ä is one byte in code page 437 and two in UTF-8, so a full line
    // in UTF-8 can run past kLongestStatusLine and would be called too long. UnreadableEntry
    // builds a new entry, which drops whatever the failed parse left in entry.line.
    if (IsStatusLineInUtf8(contents)) return UnreadableEntry(std::move(entry.fileName), "UTF-8 text, not code page 437");
    if (contents.size() > kLongestStatusLine) return UnreadableEntry(std::move(entry.fileName), "too long for a status line");
    return UnreadableEntry(std::move(entry.fileName), std::string(DescribeStatusLineProblem(problem)));
}

// Works in two passes, as the age of a running line is measured against the newest line of the
// whole folder, finished and failed ones included. With the newest at 12:00 and staleMinutes 10, a
// running line of 11:50 is ok and one of 11:49 is stale.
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
            // `newest` is read only when this line has a moment, and then the first pass has set
            // it from this line or a later one.
            entry.verdict = at && *newest - *at <= staleMinutes ? Verdict::kOk : Verdict::kStale;
        } else if (entry.line.outcome == kStatusTestEnd) {
            entry.verdict = Verdict::kOk;
        } else {
            entry.verdict = Verdict::kFailed;
        }
    }
}

// Names without a status line go to the end, ordered by file name. Two files with the same station
// are ordered by file name too, so the order does not hang on how the folder listed them.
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

// lab_report_output.cpp also builds CSS class names from these words, such as mark-FAILED, so a
// changed word needs the same change in its style sheet.
std::string_view VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::kOk: return "ok";
    case Verdict::kFailed: return "FAILED";
    case Verdict::kStale: return "STALE";
    case Verdict::kUnreadable: return "UNREADABLE";
    }
    return "UNREADABLE";
}

int RunLabReport(const ReportOptions& options, std::string& out, std::string& error) {
    constexpr std::string_view kProgram = "keldo-report";
    UniqueDescriptor status = OpenStatusFolder(options.directory, error);
    if (!status.isOpen()) return kReportFolderUnreadable;

    LabReport report;
    std::string failure;
    if (!ReadStatusDirectory(status.get(), report, failure)) {
        error = std::string(kProgram) + ": cannot list " + EscapeFileName(options.directory) + "/status: " + failure + "\n";
        return kReportFolderUnreadable;
    }
    JudgeEntries(report, options.staleMinutes);
    SortEntries(report);
    // Set before any file is written, so the caller has the table even when an output fails.
    out = FormatReportTable(report);

    if (!options.csvPath.empty() && !WriteReportFile(options.csvPath, FormatReportCsv(report), failure)) {
        error = std::string(kProgram) + ": " + failure + "\n";
        return kReportOutputUnwritable;
    }
    if (!options.htmlPath.empty() &&
        !WriteReportFile(options.htmlPath, FormatReportHtml(report, options.directory), failure)) {
        error = std::string(kProgram) + ": " + failure + "\n";
        return kReportOutputUnwritable;
    }
    // Comes before the flags: with names left unread, neither 0 nor 1 would speak for the whole
    // folder.
    if (report.cutShort) return kReportCutShort;
    return CountFlagged(report) > 0 ? kReportFlagged : kReportClean;
}
