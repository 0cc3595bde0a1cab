// The lab report: one table of every station's status line, with its adapter record and
// its history beside it, read from folders that every station can write into, on the
// server, often as root. So nothing there is trusted: a name is never followed, only
// regular files are opened, no more of each is read than its bound, and nothing of a
// file that its strict parser refuses is ever shown.
//
// This header holds what the report knows of a folder and the judging of its lines into
// verdicts; lab_report_files.h reads the folder and writes the outputs (with the watch of
// report_watch.h, the only parts that touch the OS), lab_report_output.h turns a judged
// report into table, CSV, page, JSON and JUnit XML, and report_command.h is the command
// over the three.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/adapter_record.h"
#include "formats/history_line.h"
#include "formats/status_line.h"

// ok first; the rest are flags. A station whose line says it still runs is kUnended when
// the caller says the lab has stopped; kClock when its line is dated ahead of the server;
// kAdapter when its line is fine but its adapter record shows errors grown, the carrier
// lost, or a link slower or at half duplex.
enum class Verdict { kOk, kFailed, kStale, kUnreadable, kUnended, kClock, kAdapter };
inline constexpr std::array<Verdict, 7> kVerdicts = {Verdict::kOk,      Verdict::kFailed, Verdict::kStale,
                                                     Verdict::kUnreadable, Verdict::kUnended, Verdict::kClock,
                                                     Verdict::kAdapter};

// What the report keeps of a station's history file: the bytes it moved over time, and
// the moments worth a mark. Times are seconds as LineSeconds counts them.
struct HistoryPoint {
    long long at = 0;  // the line's time: the end of the minutes it covers
    std::uint32_t spanMinutes = 0;
    std::uint64_t bytes = 0;
};

struct StationHistory {
    std::vector<HistoryPoint> points;  // every line of every run that moved bytes, as written
    std::size_t runs = 0;
    std::size_t lines = 0;
    std::size_t damaged = 0;     // torn or no line of the format; a last line in the making not counted
    std::size_t outOfOrder = 0;  // doubled or reordered
    bool lastLineInTheMaking = false;
    std::optional<long long> firstLine, lastLine;
    std::optional<long long> failedAt;  // the first line whose outcome is a failure
    StatusCode failure = kStatusCycleComplete;
    bool failedInAnEarlierRun = false;
    std::optional<long long> firstAdapterEvent;  // the first line whose errors or carrier changes grew
    std::string adapterEvent;                    // what grew there
};

struct ReportEntry {
    std::string fileName;  // as the directory holds it: any bytes but '/' and NUL
    bool stationName = true;  // named as a station names its status file
    bool isStatusLine = false;
    StatusLine line;        // only when isStatusLine
    std::string problem;    // why it is no status line, in the report's own words
    Verdict verdict = Verdict::kUnreadable;
    std::optional<AdapterRecord> adapter;  // the station's adapter record, when it has one
    std::string adapterProblem;            // why its adapter file is no record of it
    std::string adapterFinding;            // what of the record is worth a flag; set by the judging
    std::optional<StationHistory> history;  // the station's history file, when it has one
    std::string historyProblem;             // why its history file is none
};

// The server's time now, as the date and time its clock shows, in seconds since 1970
// counted as if that local time were UTC (the way a line's date and time are counted).
struct ReportClock {
    long long localSeconds = 0;
    bool fromServer = false;  // false: this machine's own clock, since the share took no file
    std::string why;          // why not from the server
};

struct LabReport {
    std::vector<ReportEntry> entries;  // the stations' names first, then the other names
    std::size_t stationsNotRead = 0;   // station names past kMostStatusEntries
    std::size_t otherNames = 0;        // every other name, listed or not
    std::size_t otherNamesNotRead = 0; // other names past kMostOtherNamesListed
    bool listingCut = false;           // the folder held more than kMostNamesLooked names
    int expected = 0;                  // stations the caller expects; 0: not said
    ReportClock clock;
    std::string adapterFolderProblem;  // adapter/ is there but cannot be read
    std::string historyFolderProblem;  // history/ is there but cannot be read
    bool stopped = false;              // the caller says the lab has stopped
    long long staleMinutes = 0;
};

// The output path that means standard output.
inline constexpr std::string_view kStandardOutput = "-";
// A few bytes past the longest line, so that a longer file shows as too long.
inline constexpr std::size_t kStatusReadLimit = kLongestStatusLine + 8;
// A history line is about 140 bytes: a day of minutes is 200 KB, and the station thins
// old minutes so that a week stays a few hundred KB. Four times that leaves the thinning
// room and still bounds what a planted file costs: 250 stations at most 250 MB.
inline constexpr std::size_t kHistoryReadLimit = 1 << 20;
// The chart of the run covers the last week and a day of it at most, so that a line
// dated long ago does not squeeze the run into a corner.
inline constexpr long long kLongestChartSeconds = 8LL * 24 * 3600;
// A lab has up to 250 stations; a folder flooded with names must not hold the report up.
// Names are looked at before any cap, so that junk never crowds out a station's line.
inline constexpr std::size_t kMostStatusEntries = 10000;
inline constexpr std::size_t kMostOtherNamesListed = 100;
inline constexpr std::size_t kMostNamesLooked = 1000000;
inline constexpr long long kMostStaleMinutes = 1000000000;
// Connection numbers, and so the stations of one test directory, go to 250.
inline constexpr int kMostExpectedStations = 250;
// A station stamps its line with the server's own time, so a line ahead of the server's
// clock by more than rounding and a file system's timestamp granularity is a wrong clock
// (a station that converts with another time zone, a forged line).
inline constexpr long long kMostSecondsAhead = 120;

// The entry of a name whose file held `contents`: a status line, or the reason it is none.
ReportEntry EntryOfContents(std::string name, std::string_view contents);
// The entry of a name that was never read, with the reason.
ReportEntry UnreadableEntry(std::string name, std::string problem);
// The station's adapter file's contents joined to its entry: a record of this very
// station, or the reason it is none.
void JoinAdapterRecord(ReportEntry& entry, std::string_view contents);
// What of a record is worth a flag, in a few words; empty when nothing is. A link slower
// than `usualSpeed` (the speed most of the lab's links came up at; 0: unknown) counts.
std::string AdapterFinding(const AdapterRecord& record, std::int64_t usualSpeed);
bool HasAdapterRecords(const LabReport& report);
// The station's history file's contents joined to its entry: what of it the strict
// parser takes, or the reason it is no history file.
void JoinHistory(ReportEntry& entry, std::string_view contents);
bool HasHistories(const LabReport& report);
// Seconds since 1970 of a history line's date and time counted as UTC, as LineSeconds.
long long HistorySeconds(const HistoryTime& at);
// Six lower-case hexadecimal digits, then nothing or a dot and one to three characters of
// an extension, as a station forms its status file's name.
bool IsStationFileName(std::string_view name);
// Seconds since 1970 of the line's date and time counted as UTC, when they name a real
// moment. Two-digit years below 70 are 20xx, as the server's year wraps.
std::optional<long long> LineSeconds(const StatusLine& line);

// Every entry's verdict, against the report's clock, staleness and stop.
void JudgeEntries(LabReport& report);
void SortEntries(LabReport& report);
std::size_t CountStations(const LabReport& report);
// Stations flagged, other names apart.
int CountFlagged(const LabReport& report);
// The stations the caller expected and no name stands for.
int CountMissing(const LabReport& report);
bool IsCutShort(const LabReport& report);
// Stations whose adapter file is there but no record of theirs.
std::size_t CountAdapterProblems(const LabReport& report);
// Stations whose history file is there but none; and those whose history holds a
// failure that their status line, of a later run, no longer says.
std::size_t CountHistoryProblems(const LabReport& report);
std::size_t CountEarlierFailures(const LabReport& report);
// Something for the technician to look at: a flagged station, a name that is no
// station's, a missing station, no station at all, or an adapter file that is no record.
bool NeedsALook(const LabReport& report);
std::string_view VerdictText(Verdict verdict);
