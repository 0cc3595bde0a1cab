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
#include "formats/claim_text.h"
#include "formats/history_line.h"
#include "formats/status_line.h"

// ok first; the rest are flags. A station whose line says it still runs is kUnended when
// the caller says the lab has stopped; kClock when its line is dated ahead of the server;
// kAdapter when its line is fine but its adapter record shows errors grown (the driver's
// and AER's too), the carrier lost, a link slower or at half duplex, or the driver's
// self-test failed; kDuplicate when two live machines have the station's node address
// (its line says so, or its files show two writers at once), a fault of the lab and
// never of the board.
enum class Verdict { kOk, kFailed, kStale, kUnreadable, kUnended, kClock, kAdapter, kDuplicate };
inline constexpr std::array<Verdict, 8> kVerdicts = {Verdict::kOk,      Verdict::kFailed,  Verdict::kStale,
                                                     Verdict::kUnreadable, Verdict::kUnended, Verdict::kClock,
                                                     Verdict::kAdapter,  Verdict::kDuplicate};

// What the report keeps of a station's history file: the bytes it moved over time, and
// the moments worth a mark. Times are seconds as LineSeconds counts them.
struct HistoryPoint {
    long long at = 0;  // the line's time: the end of the minutes it covers
    std::uint32_t spanMinutes = 0;
    std::uint64_t bytes = 0;
};

struct HistoryRunSpan {
    std::uint64_t runId = 0;  // 0: a run of the first version
    long long first = 0, last = 0;
    bool ended = false;  // its last line is an end line
};

// The first line of a run whose outcome is a failure.
struct HistoryFailure {
    long long at = 0;
    StatusCode outcome = kStatusCycleComplete;
    std::size_t run = 0;  // its index among the runs
};

struct HistoryStop {
    long long at = 0, until = 0;  // from its start for as long as it lasted
    HistoryStopReason reason;
    bool inLabEvent = false;  // shared with other stations; set by the judging
};

struct StationHistory {
    std::vector<HistoryPoint> points;  // every line of every run that moved bytes, as written
    std::vector<HistoryRunSpan> runSpans;
    std::vector<HistoryFailure> recordedFailures;  // one a run at most
    std::vector<HistoryStop> recordedStops;
    std::vector<HistoryFailure> failures;  // of those, the ones in the window, once judged
    std::vector<HistoryStop> stops;
    std::size_t runs = 0;
    std::size_t lines = 0;
    std::size_t damaged = 0;     // torn or no line of the format; a last line in the making not counted
    std::size_t outOfOrder = 0;  // doubled or reordered
    // Lines of a run that went on, numbers still growing, after another run began in the
    // file: two machines writing one history. A plain late copy repeats a number instead.
    std::size_t interleaved = 0;
    bool lastLineInTheMaking = false;
    std::optional<long long> firstLine, lastLine;
    // The newest failure, of the newest run that failed: of those in the report's window
    // once the judging has narrowed it.
    std::optional<long long> failedAt;
    StatusCode failure = kStatusCycleComplete;
    bool failedInAnEarlierRun = false;
    std::size_t runsFailed = 0;  // in the window, once judged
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
    bool historyOnly = false;               // a history whose station has no status file
    std::string duplicate;  // why another live machine seems to have this node address; set by the judging
    // A claim of this station held by another run than its history's: a second machine,
    // or a restart whose first line is still owed; said, never a verdict on its own.
    std::string claimElsewhere;
    // Its line says the test runs and is recent by its own folder's clock; set by the judging.
    bool runsNow = false;
    // The label of its test directory as shown, in a lab of several; empty in a lab of one.
    std::string folder;
};

// A connection claim in .keldo-stations/, as read.
struct ReportClaim {
    std::string fileName;  // connection.NNN
    ClaimIdentity identity;
    long long modified = 0;  // the server's local time of its last touch, counted as LineSeconds
};

// Stops of one cause whose times overlap (or nearly) across stations: one event of the
// lab, such as the server gone for all of them at once.
struct LabEvent {
    StopCause cause = StopCause::kAway;
    long long start = 0, end = 0;
    std::vector<std::string> stations;  // their labels, each once
    std::string folder;  // the label of the test directory it happened in, in a lab of several
};

// The server's time now, as the date and time its clock shows, in seconds since 1970
// counted as if that local time were UTC (the way a line's date and time are counted).
struct ReportClock {
    long long localSeconds = 0;
    bool fromServer = false;  // false: this machine's own clock, since the share took no file
    bool fromCopy = false;    // the server's time when the folder was copied (kServerTimeFileName)
    std::string why;          // why not from the server
};

// What a lab of several test directories keeps of each beyond its entries: the facts that
// LabReport holds for a lab of one.
struct ReportFolder {
    std::string label;      // the last component of its path, as shown
    std::string directory;  // its path, as shown
    ReportClock clock;
    long long windowStart = 0;
    std::size_t stationsNotRead = 0, otherNames = 0, otherNamesNotRead = 0;
    bool listingCut = false;
    // As LabReport's, each named with the folder's label ("lab2/adapter/: ...").
    std::string adapterFolderProblem, historyFolderProblem, claimFolderProblem;
};

struct LabReport {
    // The stations' names first, then the other names; in a lab of several, so for each
    // folder in the order given.
    std::vector<ReportEntry> entries;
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
    std::optional<long long> since;    // the window's start the caller gave; else a day before the clock
    std::vector<ReportClaim> claims;
    std::string claimFolderProblem;    // .keldo-stations/ is there but cannot be read
    std::vector<LabEvent> labEvents;   // found by the judging, in the window
    // A lab of several test directories, each judged by itself and joined by
    // JoinFolderReport: then the counts above are the lab's sums, the problems each
    // folder's joined, the clock the latest of theirs. Empty for a lab of one.
    std::vector<ReportFolder> folders;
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
// A copy of a test directory holds at its top the server's time when it was taken
// ("YYYY-MM-DDTHH:MM:SS\n"), since a probe there would read the copying machine's clock.
inline constexpr std::string_view kServerTimeFileName = ".keldo-server-time";
inline constexpr std::size_t kServerTimeFileSize = 20;
// Without --since the report looks back a day for failures and stops.
inline constexpr long long kDefaultWindowSeconds = 24LL * 3600;
// Stations see the server go at different moments of their cycles: stops this close
// belong to one event.
inline constexpr long long kStopJoinSeconds = 60;
// A live station touches its claim at least every ten minutes, waits included.
inline constexpr long long kLiveClaimSeconds = 15LL * 60;
// Claims go to 250; the folder also holds the index, the locks and names moved aside.
inline constexpr std::size_t kMostClaimNamesLooked = 4096;
// Connection numbers, and so the stations of one test directory, go to 250.
inline constexpr int kMostExpectedStations = 250;
// The most folders an --expect is bounded for before the folders are counted.
inline constexpr int kMostExpectedFolders = 64;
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
// The driver's own counters that count errors (IsDriverErrorCounter), in the record's
// order; and of those the ones that grew.
std::vector<const DriverCounter*> DriverErrorCounters(const AdapterRecord& record);
std::vector<const DriverCounter*> GrownDriverErrors(const AdapterRecord& record);
// Those as the report names them ("rx_crc_errors +412, tx_timeout +1"), the rest past a
// few counted; empty when none grew.
std::string DriverErrorsText(const AdapterRecord& record);
// The driver's online self-test failed, or ended in error; and the finding's words for
// it ("self-test failed: Link_test"), empty for a test that passed, was not run or that
// the driver does not offer.
bool SelfTestFailed(const AdapterRecord& record);
std::string SelfTestFindingText(const AdapterRecord& record);
// The device gives AER totals; and those that grew as the report names them
// ("correctable +3, fatal +1"), empty when none grew.
bool HasAer(const AdapterRecord& record);
std::string AerGrowthText(const AdapterRecord& record);
// A record that says more of the self-test than that it was not run; one with AER totals.
bool HasSelfTestRecords(const LabReport& report);
bool HasAerRecords(const LabReport& report);
// What the driver said of itself, or its counters: a record of the first version, or of
// a driver that answered nothing, holds neither.
bool HasDriverFacts(const AdapterRecord& record);
bool HasDriverRecords(const LabReport& report);
// The driver name and firmware of a station's record, for the grouping of the summary.
struct DriverBatch {
    std::string driver, firmware;
    std::size_t stations = 0, flagged = 0;
};
// The stations with driver facts, one batch for each driver and firmware, in the order
// of driver and firmware; flagged counts stations of any verdict but ok.
std::vector<DriverBatch> DriverBatches(const LabReport& report);
// The station's history file's contents joined to its entry: what of it the strict
// parser takes, or the reason it is no history file.
void JoinHistory(ReportEntry& entry, std::string_view contents);
bool HasHistories(const LabReport& report);
// Six lower-case hexadecimal digits, then nothing or a dot and one to three characters of
// an extension, as a station forms its status file's name.
bool IsStationFileName(std::string_view name);
// Seconds since 1970 of the line's date and time counted as UTC, when they name a real
// moment. Two-digit years below 70 are 20xx, as the server's year wraps.
std::optional<long long> LineSeconds(const StatusLine& line);

// "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a blank for the T), the server's local
// time as a history's at= fields, into seconds as HistorySeconds counts them.
bool ParseReportTime(std::string_view text, long long& seconds);
// The contents of kServerTimeFileName: exactly one date and time with its T and seconds,
// then a newline, into seconds as HistorySeconds counts them.
bool ParseServerTimeFile(std::string_view contents, long long& seconds);
// The start of the window in which failures and stops of a history are reported.
long long WindowStart(const LabReport& report);
std::string_view StopCauseText(StopCause cause);
// The stops of all stations in the window, merged per cause where their times overlap or
// lie kStopJoinSeconds apart; an event of one station is no lab event and is left out.
std::vector<LabEvent> FindLabEvents(const LabReport& report);

// Every entry's verdict, against the report's clock, staleness and stop; the window's
// failures, the duplicated node addresses and the lab's events.
void JudgeEntries(LabReport& report);
void SortEntries(LabReport& report);
// A folder judged and sorted by itself joined to the lab: its entries and events named
// with `label` (as shown), its counts added to the lab's.
void JoinFolderReport(LabReport& lab, LabReport folder, const std::string& label, const std::string& directory);
// Once every folder is joined: a node address whose lines run in two folders at once is
// flagged on both, as two running lines of one folder are.
void JudgeAcrossFolders(LabReport& lab);
// "lab2/" + name in a lab of several; the name alone in a lab of one.
std::string InFolder(const ReportEntry& entry, const std::string& name);
std::size_t CountStations(const LabReport& report);
// Stations flagged, other names apart.
int CountFlagged(const LabReport& report);
// A failure in the station's history that its status line does not say: the station
// was started again since, or its line was written over.
bool FailedBeyondItsLine(const ReportEntry& entry);
// The stations the caller expected and no station number stands for: a station with two
// files counts once.
int CountMissing(const LabReport& report);
// The lab of one test directory as one folder of a lab of several: its counts and
// problems, with no label.
ReportFolder FolderOfLab(const LabReport& report);
// Its status/ held more names than the report reads.
bool IsCutShort(const ReportFolder& folder);
bool IsCutShort(const LabReport& report);
// Stations whose adapter file is there but no record of theirs.
std::size_t CountAdapterProblems(const LabReport& report);
// Stations whose history file is there but none; and those whose history holds a
// failure that their status line, of a later run, no longer says.
std::size_t CountHistoryProblems(const LabReport& report);
std::size_t CountEarlierFailures(const LabReport& report);
// Stations that another live machine seems to share their node address with.
std::size_t CountDuplicates(const LabReport& report);
// Something for the technician to look at: a flagged station, a name that is no
// station's, a missing station, no station at all, or an adapter file that is no record.
bool NeedsALook(const LabReport& report);
std::string_view VerdictText(Verdict verdict);
