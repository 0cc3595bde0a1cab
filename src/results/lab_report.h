// The lab report: one table of every station's status line, read from a status/ folder
// that every station can write into, on the server, often as root. So nothing there is
// trusted: a name is never followed, only regular files are opened, no more than one
// line's bytes are read, and nothing of a file that is not a status line is ever shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "results/status_line.h"

enum class Verdict { kOk, kFailed, kStale, kUnreadable };

struct ReportEntry {
    std::string fileName;  // as the directory holds it: any bytes but '/' and NUL
    bool isStatusLine = false;
    StatusLine line;        // only when isStatusLine
    std::string problem;    // why it is no status line, in the report's own words
    Verdict verdict = Verdict::kUnreadable;
};

struct LabReport {
    std::vector<ReportEntry> entries;
    bool cutShort = false;  // the folder held more names than the report reads
};

struct ReportOptions {
    std::string directory;
    std::string csvPath;
    std::string htmlPath;
    long long staleMinutes = 10;
    bool help = false;
};

// A few bytes past the longest line, so that a longer file shows as too long.
inline constexpr std::size_t kStatusReadLimit = kLongestStatusLine + 8;
// A lab has up to 250 stations; a folder flooded with names must not hold the report up.
inline constexpr std::size_t kMostStatusEntries = 10000;
inline constexpr long long kMostStaleMinutes = 1000000000;

extern const std::string_view kReportUsage;

bool ParseReportArguments(const std::vector<std::string>& arguments, ReportOptions& options, std::string& error);
// One name of the open status folder: looked at without following it, opened only when
// it is a regular file, and read no further than kStatusReadLimit bytes.
ReportEntry ReadStatusEntry(int directory, const std::string& name);
// Every name of the folder but those beginning with a dot: the stations' lines in the
// making (a hidden file renamed over the status file) and "." and "..".
bool ReadStatusDirectory(int directory, LabReport& report, std::string& error);
void JudgeEntries(LabReport& report, long long staleMinutes);
void SortEntries(LabReport& report);
int CountFlagged(const LabReport& report);

// A name from the folder as text that is safe on a terminal and in a table: control and
// formatting characters and bytes that are not UTF-8 become \xNN or \u{NNNN}.
std::string EscapeFileName(std::string_view name);
std::string_view VerdictText(Verdict verdict);

std::string FormatReportTable(const LabReport& report);
std::string FormatReportCsv(const LabReport& report);
std::string FormatReportHtml(const LabReport& report, std::string_view directory);

// Written to a new file beside `path` and renamed over it, so a link planted under the
// name is replaced, never followed.
bool WriteReportFile(const std::string& path, std::string_view contents, std::string& error);

// The whole command: the table in `out`, messages in `error`; the exit code: 0 nothing
// flagged, 1 something flagged, 2 bad usage or no report made.
int RunLabReport(const ReportOptions& options, std::string& out, std::string& error);
