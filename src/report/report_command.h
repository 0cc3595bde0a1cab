// The keldo-report command: its arguments, and the one run that reads the folder, judges
// it and writes the outputs asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ReportOptions {
    std::string directory;  // the first DIRECTORY: the lab's one, as a rule
    // Every DIRECTORY in the order given, when there are several; empty for one. Each is
    // judged by itself, and its stations named with its label, the last component of its path.
    std::vector<std::string> directories;
    std::string csvPath;
    std::string htmlPath;
    std::string jsonPath;
    std::string junitPath;
    std::string metricsPath;
    long long watchSeconds = 0;  // 0: one report; else made again on this period until a signal
    // A line is up to two cycles old, and a cycle that waits at each of its 16 looks at
    // the light for a measurement over a slow link takes about ten minutes.
    long long staleMinutes = 20;
    int expected = 0;
    std::optional<long long> since;  // --since, as HistorySeconds counts; none: a day before the clock
    bool stopped = false;
    bool help = false;
};

// The command's exit codes, each for one kind of end.
inline constexpr int kReportClean = 0;
inline constexpr int kReportFlagged = 1;
inline constexpr int kReportBadUsage = 2;
inline constexpr int kReportFolderUnreadable = 3;
inline constexpr int kReportOutputUnwritable = 4;
inline constexpr int kReportCutShort = 5;

extern const std::string_view kReportUsage;
// A day: a board made more rarely than that is no watch.
inline constexpr long long kLongestWatchSeconds = 86400;

// The label of a test directory in a lab of several: the last component of its path,
// slashes at its end left off; empty for a path that has none ("/", ".", "..").
std::string FolderLabel(std::string_view directory);

bool ParseReportArguments(const std::vector<std::string>& arguments, ReportOptions& options, std::string& error);

// No two outputs name one file, however spelled: else only the one renamed last would
// be left. False with the two named in `error`.
bool CheckOutputsApart(const ReportOptions& options, std::string& error);

// No DIRECTORY is given twice, however spelled: else its stations would each count twice.
bool CheckFoldersApart(const ReportOptions& options, std::string& error);

// The whole command: the table in `out` (the summary alone when watching, since a table
// each round would scroll the terminal away), messages in `error`; one of the exit codes above.
// The outputs are put into place together or, for kReportFolderUnreadable and
// kReportOutputUnwritable, not at all.
int RunLabReport(const ReportOptions& options, std::string& out, std::string& error);
