// What every output of the lab report is made of: one row of named columns for each name
// in status/, and the texts the outputs share (moments, stops, lab events, the summary's
// notes). The rows hold names as EscapeFileName shows them; each renderer escapes them
// again for its own reader.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "report/lab_report.h"

// The CSV's order; the history's columns came last, so that a sheet's columns stay put.
enum Column : std::size_t {
    kStation, kFile, kDate, kTime, kRunTime, kSpeed, kAdapterName, kLink, kErrors, kCarrier, kOutcome, kVerdict,
    kFailedAt, kStaleSince, kAdapterEvent, kFindings, kDriver, kFirmware, kDriverErrors, kSelfTest, kAer, kColumnCount
};

struct ColumnSpec {
    std::string_view heading;     // in the table and the page
    std::string_view csvHeading;  // in the CSV's header line
    bool number;                  // right-aligned
    bool fromLine;                // empty in the CSV (and "-" elsewhere) for a name without a line
    bool fromAdapter;             // in the table and the page only where a station has an adapter file
    bool fromHistory = false;     // in the table and the page only where a station has a history file
    bool fromFindings = false;    // in the table and the page only where a station has such a finding
    bool fromDriver = false;      // in the table and the page only where a record holds the driver's facts
    bool fromSelfTest = false;    // in the table and the page only where a record says more of the self-test than "not run"
    bool fromAer = false;         // in the table and the page only where a record holds AER totals
};

inline constexpr std::array<ColumnSpec, kColumnCount> kColumns = {{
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
    {"failed at", "failed at (DD.MM.YY hh:mm:ss)", false, false, false, true},
    {"stale since", "stale since (DD.MM.YY hh:mm:ss)", false, false, false, true},
    {"adapter event", "first adapter event (DD.MM.YY hh:mm:ss)", false, false, false, true},
    {"found", "found (duplicated node address, failure of an earlier run, stops)", false, false, false, false, true},
    {"driver", "driver (name version)", false, true, true, false, false, true},
    {"firmware", "firmware", false, true, true, false, false, true},
    {"driver errors", "driver error counters grown", false, true, true, false, false, true},
    {"self-test", "self-test (passed, failed, error, none, not run)", false, true, true, false, false, false, true},
    {"AER", "AER errors grown (correctable, nonfatal, fatal)", false, true, true, false, false, false, false, true},
}};

// The table's order: the verdict stays last, where a reader's eye (and awk's $NF) looks.
inline constexpr std::array<Column, kColumnCount> kShownOrder = {
    kStation,  kFile,         kDate,     kTime, kRunTime,  kSpeed,      kAdapterName,  kLink,     kErrors,  kCarrier, kDriver,
    kFirmware, kDriverErrors, kSelfTest, kAer,  kFailedAt, kStaleSince, kAdapterEvent, kFindings, kOutcome, kVerdict};

// Named at the top of the page and in the summary per verdict or finding; the wall and
// the table show them all.
inline constexpr std::size_t kMostNamesAtTheTop = 40;

using Row = std::array<std::string, kColumnCount>;

template <typename... Values>
std::string Formatted(const char* format, Values... values) {
    std::array<char, 64> text{};
    int length = std::snprintf(text.data(), text.size(), format, values...);
    if (length <= 0) return {};
    return std::string(text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1));
}

Row RowOf(const ReportEntry& entry);
// The self-test's state as every output words it: passed, failed, error, none, not run.
std::string_view SelfTestText(AdapterSelfTest test);
// The columns the table and the page show: the adapter's and the history's only where
// there are such files.
std::vector<std::size_t> ShownColumns(const LabReport& report, const std::array<Column, kColumnCount>& order = kShownOrder);
// A row as the table and the page show it: the adapter's name cut to fit.
Row ShownRowOf(const ReportEntry& entry);
Row Headings();
std::size_t DisplayWidth(std::string_view utf8);
// A batch of one driver and firmware as the summary and the page name it:
// "0.13-4 (e1000e): 5 of 40 flagged".
std::string DriverBatchText(const DriverBatch& batch);
// "1 name", "2 names".
std::string Counted(std::size_t count, std::string_view one, std::string_view many);

struct LocalMoment {
    int year;
    unsigned month, day;
    long long hour, minute, second;
};

// Seconds of a local clock split into its calendar date and time of day.
LocalMoment SplitLocalSeconds(long long localSeconds);
// As the status line writes its date and time.
std::string HistoryMomentText(long long localSeconds);
// ISO 8601 of a local date and time, without a zone: the server's wall clock.
std::string IsoMoment(long long localSeconds);
// A history's outcome; the duplicated address is the lab's fault, and said so.
std::string FailureOutcomeText(StatusCode code);
std::string StopText(const HistoryStop& stop);
// "server away 21.03.95 14:31:00-14:32:00, 3 of 3 stations"
std::string LabEventText(const LabEvent& event, std::size_t stations);
// The stations that could have written a stop: those with a history, in `folder` (by its
// label; empty in a lab of one).
std::size_t StationsWithHistories(const LabReport& report, std::string_view folder = {});
// What a station is called in its folder: its number, or its file's name.
std::string StationNameOf(const ReportEntry& entry);
// And in the lab, at the top and in titles: the same, in a lab of several with its folder.
std::string StationLabelOf(const ReportEntry& entry);
// What the verdict alone does not say: a second machine on the address, a failure the
// status line no longer says, and the stops of this station alone.
std::string FindingsText(const ReportEntry& entry);
std::string FailureTitle(const ReportEntry& entry);

struct SummaryNote {
    std::string text;
    bool flag;            // something to look at, not only to know
    bool onPage = true;   // the page names a station's adapter finding beside its name instead
};

std::string ClockText(const ReportClock& clock);

// A folder of a lab of several: its stations, those flagged, and whether any has a history file.
struct FolderCounts {
    std::size_t stations = 0, flagged = 0;
    bool histories = false;
};
FolderCounts CountsOfFolder(const LabReport& report, std::string_view folder);
// "lab2: 250 stations, 3 flagged"
std::string FolderHeadlineText(const ReportFolder& folder, const FolderCounts& counts);
// The summary's lines after the first: what else was found, what was not read, the time.
std::vector<SummaryNote> SummaryNotes(const LabReport& report);
std::string HeadlineText(const LabReport& report);
