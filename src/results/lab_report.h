// The lab report: one table of every station's status line, read from a status/ folder
// that every station can write into, on the server, often as root. So nothing there is
// trusted: a name is never followed, only regular files are opened, no more than one
// line's bytes are read, and nothing of a file that is not a status line is ever shown.
//
// This header holds what the report knows of a folder and the judging of its lines into
// verdicts; lab_report_files.h reads the folder and writes the outputs (the only part
// that touches the OS), lab_report_output.h turns a judged report into table, CSV and page.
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

// The command's exit codes, each for one kind of end.
inline constexpr int kReportClean = 0;
inline constexpr int kReportFlagged = 1;
inline constexpr int kReportBadUsage = 2;
inline constexpr int kReportFolderUnreadable = 3;
inline constexpr int kReportOutputUnwritable = 4;
inline constexpr int kReportCutShort = 5;

extern const std::string_view kReportUsage;

bool ParseReportArguments(const std::vector<std::string>& arguments, ReportOptions& options, std::string& error);

// The entry of a name whose file held `contents`: a status line, or the reason it is none.
ReportEntry EntryOfContents(std::string name, std::string_view contents);
// The entry of a name that was never read, with the reason.
ReportEntry UnreadableEntry(std::string name, std::string problem);
void JudgeEntries(LabReport& report, long long staleMinutes);
void SortEntries(LabReport& report);
int CountFlagged(const LabReport& report);
std::string_view VerdictText(Verdict verdict);

// The whole command: the table in `out`, messages in `error`; one of the exit codes above.
int RunLabReport(const ReportOptions& options, std::string& out, std::string& error);
