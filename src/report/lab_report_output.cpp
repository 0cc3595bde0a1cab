// The lab report's table, CSV, web page, JSON and JUnit XML. Every output is built from
// the same rows of named columns; each writer escapes for its own reader: names for the
// terminal, quotes and formulas for a spreadsheet, markup for the page, XML 1.0 for CI.
// The page's charts are drawn from the same series the JSON carries.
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

// The CSV's order; the history's columns came last, so that a sheet's columns stay put.
enum Column : std::size_t {
    // These values index kColumns as well as a Row, so a new column goes before kColumnCount and
    // needs its entry in kColumns at the same position. It must also be added to kShownOrder and
    // kPageOrder: both are arrays of kColumnCount elements, and an element left out would be zero,
    // which is kStation a second time.
    kStation, kFile, kDate, kTime, kRunTime, kSpeed, kAdapterName, kLink, kErrors, kCarrier, kOutcome, kVerdict,
    kFailedAt, kStaleSince, kAdapterEvent, kFindings, kColumnCount
};

// The flags steer three places. RowOf and the CSV writer blank the fromLine columns of a name
// without a status line, ShownColumns drops the adapter, history and findings columns that no
// station fills, and `number` both aligns a cell and exempts it from the spreadsheet defusing. The
// last two flags have defaults, so entries that do not need them can end early.
struct ColumnSpec {
    std::string_view heading;     // in the table and the page
    std::string_view csvHeading;  // in the CSV's header line
    bool number;                  // right-aligned
    bool fromLine;                // empty in the CSV (and "-" elsewhere) for a name without a line
    bool fromAdapter;             // in the table and the page only where a station has an adapter file
    bool fromHistory = false;     // in the table and the page only where a station has a history file
    bool fromFindings = false;    // in the table and the page only where a station has such a finding
};

// Entries stand in the order of Column, since they are looked up by its values. File, outcome and
// verdict are not fromLine because RowOf fills them for a name without a status line too. The
// history columns are not either: a station can have a history and no status file, and its moments
// must survive the blanking.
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
    {"failed at", "failed at (DD.MM.YY hh:mm:ss)", false, false, false, true},
    {"stale since", "stale since (DD.MM.YY hh:mm:ss)", false, false, false, true},
    {"adapter event", "first adapter event (DD.MM.YY hh:mm:ss)", false, false, false, true},
    {"found", "found (duplicated node address, failure of an earlier run, stops)", false, false, false, false, true},
}};

// The table's order: the verdict stays last, where a reader's eye (and awk's $NF) looks.
constexpr std::array<Column, kColumnCount> kShownOrder = {kStation, kFile, kDate, kTime, kRunTime, kSpeed,
                                                          kAdapterName, kLink, kErrors, kCarrier, kFailedAt,
                                                          kStaleSince, kAdapterEvent, kFindings, kOutcome, kVerdict};
// The page's: a browser window narrower than the table scrolls it, so the verdict stands
// beside the station, where the first screen always shows it.
constexpr std::array<Column, kColumnCount> kPageOrder = {kStation, kVerdict, kFile, kDate, kTime, kRunTime, kSpeed,
                                                         kAdapterName, kLink, kErrors, kCarrier, kFailedAt,
                                                         kStaleSince, kAdapterEvent, kFindings, kOutcome};

// Named at the top of the page and in the summary per verdict or finding; the wall and
// the table show them all.
constexpr std::size_t kMostNamesAtTheTop = 40;
// The adapter's name in the table and on the page; the CSV and JSON hold it whole.
constexpr std::size_t kAdapterNameShown = 32;
// A tile holds a station's file name: six digits, a dot and three characters.
constexpr std::size_t kTileLabelShown = 10;

using Row = std::array<std::string, kColumnCount>;

// The buffer holds 63 characters and the closing zero. snprintf returns the length the whole text
// would have had, so the minimum keeps the copy inside the buffer, and longer text comes back cut
// to its first 63 characters. A failed or empty formatting gives an empty string. The values go
// through C varargs: their types must match the format exactly, and a std::string cannot be
// passed.
template <typename... Values>
std::string Formatted(const char* format, Values... values) {
    std::array<char, 64> text{};
    int length = std::snprintf(text.data(), text.size(), format, values...);
    if (length <= 0) return {};
    return std::string(text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1));
}

// Hours and minutes are joined into one total before the sign is taken, so that a negative time
// below an hour keeps its sign: 0 hours and -5 minutes give -5 and print as "-0:05". Hours are not
// folded into days, so 25 hours and 7 minutes print as "25:07".
std::string RunTimeText(const StatusLine& line) {
    int total = line.runHours * 60 + line.runMinutes;
    int magnitude = total < 0 ? -total : total;
    return (total < 0 ? "-" : "") + Formatted("%d:%02d", magnitude / 60, magnitude % 60);
}

// The carrier is optional, and comparing it with false is true only when it is known and false. An
// unknown carrier therefore does not make the link "down"; it falls through to the speed and
// duplex, where each unknown part shows as "?". Speed 1000 with full duplex reads "1000 full",
// nothing known reads "? ?".
std::string LinkText(const AdapterLink& link) {
    if (link.carrier == false || link.state == "down") return "down";
    std::string speed = link.speed ? std::to_string(*link.speed) : "?";
    std::string_view duplex = link.duplex == AdapterDuplex::kFull ? "full" : link.duplex == AdapterDuplex::kHalf ? "half" : "?";
    return speed + " " + std::string(duplex);
}

// The two texts are compared, not the two records, so only what the cell can show counts as a
// change. A link that went from 1000 full to 100 half reads "1000 full -> 100 half"; one whose mtu
// alone changed still shows a single state.
std::string LinkChangeText(const AdapterRecord& record) {
    std::string start = LinkText(record.linkAtStart), now = LinkText(record.linkNow);
    return start == now ? now : start + " -> " + now;
}

// A file that could not be used comes first, and its reason takes the name cell, so that it is not
// mistaken for a station without an adapter file, which has "-" in all four cells. RowOf calls
// this only for an entry with a status line; other entries get their "-" from the fromLine flag.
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
    // The record holds the name in code page 437. It has to be UTF-8 from here on, because the
    // column widths, the cutting and the writers all work on UTF-8 cells.
    row[kAdapterName] = cp437::ToUtf8(record.adapter);
    row[kLink] = LinkChangeText(record);
    // The plus sign marks growth, not a total. It reaches the CSV unchanged because this column
    // and the carrier column are marked as numbers; as text, a leading plus would be given an
    // apostrophe.
    row[kErrors] = "+" + std::to_string(AdapterErrorGrowth(record.counters));
    row[kCarrier] = "+" + std::to_string(record.counters[kCounterCarrierChanges].growth);
}

std::string HistoryMomentText(long long localSeconds);

// All three cells start as "-" and are then overwritten, so the order matters: a failure found in
// the history replaces the note on a file problem in the same cell. This runs for entries without
// a status line as well, since a history may be all that such a station has left.
void FillHistoryCells(Row& row, const ReportEntry& entry) {
    row[kFailedAt] = row[kStaleSince] = row[kAdapterEvent] = "-";
    if (!entry.historyProblem.empty()) row[kFailedAt] = "(history file: " + entry.historyProblem + ")";
    if (!entry.history) return;
    const StationHistory& history = *entry.history;
    if (history.failedAt) row[kFailedAt] = HistoryMomentText(*history.failedAt);
    // The last line's time is shown only under the stale verdict. For any other station it would
    // merely be the newest line, and under this heading it would read as the moment the station
    // fell silent. JsonHistory applies the same condition.
    if (entry.verdict == Verdict::kStale && history.lastLine) row[kStaleSince] = HistoryMomentText(*history.lastLine);
    if (history.firstAdapterEvent)
        row[kAdapterEvent] = HistoryMomentText(*history.firstAdapterEvent) + " (" + history.adapterEvent + ")";
}

std::string FailureOutcomeText(StatusCode code);
std::string StopText(const HistoryStop& stop);

// Stops shown one by one; the rest are counted.
constexpr std::size_t kMostStopsNamed = 3;

// What the verdict alone does not say: a second machine on the address, a failure the
// status line no longer says, and the stops of this station alone.
std::string FindingsText(const ReportEntry& entry) {
    // An empty result has a meaning: ShownColumns shows the column only when some entry's text is
    // not empty, and the page's tile title leaves the part out. RowOf is the one that turns it
    // into "-", so this must not return a placeholder itself.
    std::string text = entry.duplicate;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (!entry.claimElsewhere.empty()) add(entry.claimElsewhere);
    if (!entry.history) return text;
    const StationHistory& history = *entry.history;
    // Reading failedAt without a check relies on FailedBeyondItsLine being true only where the
    // history has a failure. The same reliance returns in SummaryNotes, TileNote and
    // JunitFailures.
    if (FailedBeyondItsLine(entry))
        add(std::string(history.failedInAnEarlierRun ? "an earlier run" : "its run") + " failed at " +
            HistoryMomentText(*history.failedAt) + " (" + FailureOutcomeText(history.failure) + ")");
    // The count goes up in the condition itself, and only for stops that are no part of a lab
    // event, so it runs on past the limit while the naming ends there. Five own stops give three
    // named ones and "and 2 stops more". Stops shared by the lab are left out here, as they are
    // reported once as a lab event.
    std::size_t own = 0;
    for (const HistoryStop& stop : history.stops)
        if (!stop.inLabEvent && ++own <= kMostStopsNamed) add("stopped: " + StopText(stop));
    if (own > kMostStopsNamed) add("and " + std::to_string(own - kMostStopsNamed) + " stops more");
    return text;
}

// A name without a line has "-" in the columns a line would fill.
Row RowOf(const ReportEntry& entry) {
    // The cells that need no status line are filled first, then the function splits. Without a
    // line, the fromLine columns get "-" and the outcome cell carries the problem in brackets;
    // with one, the line and the adapter record fill the rest. Writers get finished text from here
    // and add only the escaping of their own format.
    Row row;
    // A file name comes from the folder and may hold control characters. Escaping it here keeps
    // them out of the terminal table; the CSV, page and XML writers still apply their own escaping
    // on top.
    row[kFile] = EscapeFileName(entry.fileName);
    row[kVerdict] = std::string(VerdictText(entry.verdict));
    FillHistoryCells(row, entry);
    row[kFindings] = FindingsText(entry);
    if (row[kFindings].empty()) row[kFindings] = "-";
    if (!entry.isStatusLine) {
        // This loop goes by the flag and not by a list of columns, so a new column that is filled
        // from the status line only needs fromLine set. History and findings cells written above
        // keep their text because their flag is false.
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

// The columns the table and the page show: the adapter's and the history's only where
// there are such files.
std::vector<std::size_t> ShownColumns(const LabReport& report, const std::array<Column, kColumnCount>& order = kShownOrder) {
    // The result holds Column values in the order of `order`, so the caller must use each one as
    // an index into a Row and not as a position on the screen. A findings column appears as soon
    // as one entry has text for it, and then the other rows show "-" there.
    bool adapters = HasAdapterRecords(report), histories = HasHistories(report);
    bool findings = std::any_of(report.entries.begin(), report.entries.end(),
                                [](const ReportEntry& entry) { return !FindingsText(entry).empty(); });
    std::vector<std::size_t> shown;
    for (std::size_t column : order)
        if ((adapters || !kColumns[column].fromAdapter) && (histories || !kColumns[column].fromHistory) &&
            (findings || !kColumns[column].fromFindings))
            shown.push_back(column);
    return shown;
}

// A row as the table and the page show it: the adapter's name cut to fit.
Row ShownRowOf(const ReportEntry& entry) {
    // Only a name from a real adapter record is cut. When the cell holds the reason why an adapter
    // file was not used, it stays whole, since the end of that text may be what explains the
    // problem.
    Row row = RowOf(entry);
    if (entry.adapter) row[kAdapterName] = CutToWidth(row[kAdapterName], kAdapterNameShown);
    return row;
}

Row Headings() {
    Row row;
    for (std::size_t column = 0; column < kColumnCount; ++column) row[column] = std::string(kColumns[column].heading);
    return row;
}

// Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts characters:
// "läuft" is six bytes and five wide. Padding by size() would push the columns out of line in each
// row with an umlaut. One character is taken as one screen column.
std::size_t DisplayWidth(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "1 name", "2 names".
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The field types are tied to the format strings of the functions that print a moment: %u for
// month and day, %lld for the time of day, %d for the year. Changing a type here means changing
// those formats, as the values pass through varargs.
struct LocalMoment {
    int year;
    unsigned month, day;
    long long hour, minute, second;
};

// Seconds of a local clock split into its calendar date and time of day.
LocalMoment SplitLocalSeconds(long long localSeconds) {
    using namespace std::chrono;
    // Integer division rounds toward zero, which would put moments before 1970 on the wrong day,
    // so negative values are rounded down by hand. For -1 this gives day -1, and the remainder
    // becomes 86399, that is 23:59:59 on the last day of 1969. The remainder thus stays between 0
    // and 86399.
    long long days = localSeconds >= 0 ? localSeconds / 86400 : -((-localSeconds + 86399) / 86400);
    long long second = localSeconds - days * 86400;
    // The chrono types serve only as a calendar here. The seconds are already those of a local
    // clock, so no time zone is applied, and none may be added.
    year_month_day date{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            second / 3600, second / 60 % 60, second % 60};
}

// The year has four digits here, unlike in HistoryMomentText, as this text gives the clock by
// which the report was judged.
std::string MomentText(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u.%04d %02lld:%02lld:%02lld", m.day, m.month, m.year, m.hour, m.minute, m.second);
}

// As the status line writes its date and time.
std::string HistoryMomentText(long long localSeconds) {
    // Two digits of the year are kept to match the status line, so a moment in 1995 reads
    // "21.03.95 14:31:00" and can be compared by eye with the date column.
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u.%02d %02lld:%02lld:%02lld", m.day, m.month, m.year % 100, m.hour, m.minute, m.second);
}

// A history's outcome; the duplicated address is the lab's fault, and said so.
std::string FailureOutcomeText(StatusCode code) {
    std::string text = cp437::ToUtf8(OutcomeText(code));
    return code == kStatusDuplicateAddress ? text + ", a duplicated node address" : text;
}

std::string ClockOfDay(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02lld:%02lld:%02lld", m.hour, m.minute, m.second);
}

std::string StopText(const HistoryStop& stop) {
    // What explains a stop depends on its cause: a hold names the connection that holds, any other
    // cause shows its error text. The server is added only where the reason names one, so a hold
    // can read "(by connection 12 on SRV1)" or just "(by connection 12)".
    std::string detail = stop.reason.cause == StopCause::kHold ? "by connection " + std::to_string(stop.reason.holder)
                                                               : stop.reason.error;
    if (!stop.reason.server.empty()) detail += " on " + stop.reason.server;
    return std::string(StopCauseText(stop.reason.cause)) + " " + HistoryMomentText(stop.at) + "-" + ClockOfDay(stop.until) +
           " (" + detail + ")";
}

// "server away 21.03.95 14:31:00-14:32:00, 3 of 3 stations"
std::string LabEventText(const LabEvent& event, std::size_t stations) {
    return std::string(StopCauseText(event.cause)) + " " + HistoryMomentText(event.start) + "-" + ClockOfDay(event.end) +
           ", " + std::to_string(event.stations.size()) + " of " + std::to_string(stations) + " stations";
}

// The stations that could have written a stop: those with a history.
std::size_t StationsWithHistories(const LabReport& report) {
    // Stations without a status file count as well, as long as their history was read. This number
    // is the "of" in a lab event; counting stations without a history would make an event look
    // less complete than the histories can show.
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(),
                                                  [](const ReportEntry& e) { return e.stationName && e.history; }));
}

// What a station is called on its tile and at the top: its number, or its file's name.
std::string StationLabelOf(const ReportEntry& entry) {
    return entry.isStatusLine ? entry.line.station : EscapeFileName(entry.fileName);
}

// The two readers take different parts. The text summary prints all notes, while the page's wall
// prints only those with both `flag` and `onPage` set. The flag has no effect on the counts or on
// the colour of the page's headline, which come from the report itself.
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
    // The order of the pushes is the order of the lines in the text summary and of the notices on
    // the page. The last note, on the clock, is added unconditionally, so the list is never empty.
    std::vector<SummaryNote> notes;
    std::size_t stations = CountStations(report);
    // Station names beyond the reading limit are added in, because a folder that has them is not
    // empty even if none of them was read.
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
        // With an expected number set, the note is written even when nothing is missing, so that
        // the reader sees the check was made; only the flag depends on the result. Without one,
        // the summary is silent on the matter.
        int missing = CountMissing(report);
        notes.push_back({"expected " + Counted(static_cast<std::size_t>(report.expected), "station", "stations") + ": " +
                             (missing > 0 ? std::to_string(missing) + " missing, flagged" : std::string("none missing")),
                         missing > 0});
    }
    // A folder that could not be opened and single files that could not be used are separate
    // notes. A folder that simply does not exist leaves its problem text empty and so causes no
    // note.
    if (!report.adapterFolderProblem.empty()) notes.push_back({report.adapterFolderProblem + ": no adapter file read", true});
    if (std::size_t problems = CountAdapterProblems(report); problems > 0)
        notes.push_back({Counted(problems, "adapter file", "adapter files") + " in adapter/ no station's record: flagged", true});
    if (!report.historyFolderProblem.empty()) notes.push_back({report.historyFolderProblem + ": no history file read", true});
    if (std::size_t problems = CountHistoryProblems(report); problems > 0)
        notes.push_back({Counted(problems, "history file", "history files") + " in history/ no station's history: flagged", true});
    // `earlier` is shared by both kinds of failure reported in the loop below, so together they
    // fill at most kMostNamesAtTheTop lines before the closing "and N histories more". The two
    // other counters are sums over the dropped history lines.
    std::size_t earlier = 0, damaged = 0, reordered = 0;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.history) continue;
        // These sums come before the tests that skip an entry. Placed after them, damaged lines in
        // the history of a station without a failure would go uncounted.
        damaged += entry.history->damaged;
        reordered += entry.history->outOfOrder;
        if (!entry.stationName || !entry.history->failedAt) continue;
        // Without a status file there is no line to compare the failure with, so any failure in
        // such a history is reported. Entries that do have a status file must pass
        // FailedBeyondItsLine below, or each failure the table already shows would be repeated
        // here.
        if (entry.historyOnly) {
            if (++earlier <= kMostNamesAtTheTop)
                notes.push_back({"history of " + StationLabelOf(entry) + ": failed at " +
                                     HistoryMomentText(*entry.history->failedAt) + " (" +
                                     FailureOutcomeText(entry.history->failure) + "), and no status file: flagged",
                                 true});
            continue;
        }
        if (!FailedBeyondItsLine(entry)) continue;
        if (++earlier <= kMostNamesAtTheTop)
            notes.push_back({"history of " + StationLabelOf(entry) + ": failed at " + HistoryMomentText(*entry.history->failedAt) +
                                 " (" + FailureOutcomeText(entry.history->failure) + ")" +
                                 (entry.history->failedInAnEarlierRun ? " in an earlier run" : "") +
                                 ", which its status line no longer says: flagged",
                             true});
    }
    if (earlier > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(earlier - kMostNamesAtTheTop, "history more", "histories more"), true});
    std::size_t duplicates = 0;
    for (const ReportEntry& entry : report.entries) {
        // A station counts when another machine was found on its address or when its own verdict
        // says so; the first case can occur under another verdict. Where only the verdict speaks,
        // there is no text naming the other side, and the general wording takes its place.
        if (!entry.stationName || (entry.duplicate.empty() && entry.verdict != Verdict::kDuplicate)) continue;
        std::string why = entry.duplicate.empty() ? "duplicated node address" : entry.duplicate;
        if (++duplicates <= kMostNamesAtTheTop)
            notes.push_back({"station " + StationLabelOf(entry) + " (" + EscapeFileName(entry.fileName) + "): " + why +
                                 ", no fault of its board: flagged",
                             true});
    }
    if (duplicates > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(duplicates - kMostNamesAtTheTop, "station more", "stations more"), true});
    // Lab events are not flagged, so they do not become notices on the page; there they appear as
    // grey areas in the lab's chart. The text summary and the JSON carry them in words.
    for (const LabEvent& event : report.labEvents)
        notes.push_back({"LAB EVENT: " + LabEventText(event, StationsWithHistories(report)), false});
    // The line is written when either number is above zero and gives both, so one damaged and two
    // reordered lines read "1 damaged and 2 doubled or reordered history lines dropped, never
    // shown". The closing noun follows the sum, not the second number.
    if (damaged + reordered > 0)
        notes.push_back({Counted(damaged, "damaged", "damaged") + " and " + Counted(reordered, "doubled or reordered", "doubled or reordered") +
                             " history " + (damaged + reordered == 1 ? "line" : "lines") + " dropped, never shown",
                         false});
    // These notes have `onPage` off because AppendLabWall writes the finding in brackets beside
    // the station's name. Setting it would show the finding twice on the page.
    std::size_t findings = 0;
    for (const ReportEntry& entry : report.entries) {
        if (entry.adapterFinding.empty() || !entry.stationName) continue;
        if (++findings <= kMostNamesAtTheTop)
            notes.push_back({"adapter of " + entry.line.station + ": " + entry.adapterFinding, true, false});
    }
    if (findings > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(findings - kMostNamesAtTheTop, "adapter more", "adapters more"), true, false});
    if (!report.claimFolderProblem.empty()) notes.push_back({report.claimFolderProblem + ": no claim read", true});
    if (HasHistories(report))
        notes.push_back({"failures and stops of the histories since " + HistoryMomentText(WindowStart(report)), false});
    notes.push_back({"judged at " + ClockText(report.clock), false});
    return notes;
}

std::string HeadlineText(const LabReport& report) {
    return std::to_string(CountStations(report)) + " stations, " + std::to_string(CountFlagged(report)) + " flagged";
}

// Quoting all fields means that commas and line breaks inside a cell need no treatment of their
// own. Only the quote itself must be doubled: a"b becomes "a""b".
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
    // The signs are several bytes long in UTF-8, so they are compared as prefixes; rfind with
    // position 0 looks nowhere but at the start. A leading apostrophe makes the cell text, so
    // "=1+1" leaves as "'=1+1". A sign further inside the text is harmless and stays as it is.
    constexpr std::array<std::string_view, 4> kWideSigns = {"\uFF1D", "\uFF0B", "\uFF0D", "\uFF20"};
    bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    for (std::string_view sign : kWideSigns) formula = formula || text.rfind(sign, 0) == 0;
    if (formula) text.insert(0, "'");
    return text;
}

// Every cell but a number the report counted itself, and the "-" it writes for nothing.
bool IsSpreadsheetText(std::size_t column, const std::string& cell) { return !kColumns[column].number && cell != "-"; }

// Both kinds of quotes are replaced, so the result can stand in an attribute as well as in text.
// Bytes of UTF-8 characters pass through unchanged. It must be applied exactly once: a second pass
// would turn "&amp;" into "&amp;amp;" and show the reader the markup.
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
    // The word becomes the end of class names such as tile-FAILED, while the page's builders make
    // the same names from VerdictText. Both spellings have to agree, or a verdict loses its
    // colours without any error.
    std::string_view word;
    std::string_view colour;
    std::string_view text;
    std::string_view pale;
};

// A new verdict needs its row here and a larger array size. "ok" is treated apart by VerdictStyle,
// which looks for exactly that word, and "MISSING" belongs to no entry: it colours the count and
// the tiles of expected stations that have no status file.
constexpr std::array<VerdictLook, 9> kLooks = {{
    {"ok", "#00641e", "#fff", "#fff"},
    {"FAILED", "#b00000", "#fff", "#ffe2e2"},
    {"STALE", "#ffb000", "#000", "#fff1cc"},
    {"UNREADABLE", "#5b2a9e", "#fff", "#eee4fa"},
    {"UNENDED", "#c85000", "#fff", "#fde5d3"},
    {"CLOCK", "#006d77", "#fff", "#d7eef0"},
    {"ADAPTER", "#a0006e", "#fff", "#f8dcef"},
    {"DUPLICATE", "#1f3a93", "#fff", "#dde4f7"},
    {"MISSING", "#555", "#fff", "#e6e6e6"},
}};

constexpr std::string_view kMissingWord = "MISSING";

// The style is part of the page, so the report stays a single file. The charts are stretched to
// their box with preserveAspectRatio set to none; the non-scaling strokes keep their lines from
// being stretched with them. Class names used here are written by the functions below, and the
// verdict's colours follow from VerdictStyle.
constexpr std::string_view kHtmlStyle = R"(body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 16px 24px; color: #111; background: #fff; }
h1 { font-size: 28px; margin: 0 0 4px; }
h2 { font-size: 24px; margin: 28px 0 10px; }
.where { font-size: 16px; color: #333; margin: 0 0 10px; overflow-wrap: anywhere; }
svg, img, table { max-width: 100%; }
.scroll { max-width: 100%; overflow-x: auto; }
.run { margin: 6px 0 10px; }
.run-title { font-size: 17px; margin: 0 0 4px; }
.key { display: inline-block; font-size: 14px; padding: 0 6px; margin-left: 8px; border-left: 4px solid; }
.key-failed { border-color: #b00000; }
.key-adapter { border-color: #a0006e; border-left-style: dashed; }
.lab-chart { display: block; width: 100%; height: 110px; background: #f2f2f2; }
.lab-chart .rate { fill: none; stroke: #2357b5; stroke-width: 2; vector-effect: non-scaling-stroke; }
.lab-chart .area { fill: #c9d8f2; stroke: none; }
.lab-chart .mark-failed { stroke: #b00000; stroke-width: 2; vector-effect: non-scaling-stroke; }
.lab-chart .mark-adapter { stroke: #a0006e; stroke-width: 2; stroke-dasharray: 4 3; vector-effect: non-scaling-stroke; }
.axis { display: flex; justify-content: space-between; font-size: 13px; color: #333; }
.spark { display: block; width: 100%; height: 14px; }
.spark polyline { fill: none; stroke: currentColor; stroke-width: 1.5; vector-effect: non-scaling-stroke; }
.spark .mark-failed { stroke: currentColor; stroke-width: 3; vector-effect: non-scaling-stroke; }
.spark .mark-adapter { stroke: currentColor; stroke-width: 1; stroke-dasharray: 2 2; vector-effect: non-scaling-stroke; }
.spark .mark-stop { stroke: currentColor; stroke-width: 1; stroke-dasharray: 1 1; vector-effect: non-scaling-stroke; }
.spark .run-start { stroke: currentColor; stroke-width: 2; opacity: 0.6; vector-effect: non-scaling-stroke; }
.lab-chart .lab-event { fill: #7a7a7a; opacity: 0.35; }
.key-event { border-color: #7a7a7a; }
.tile em { display: block; font-size: 10px; line-height: 12px; font-style: normal; overflow: hidden; text-overflow: ellipsis; }
.summary { display: inline-block; font-size: 34px; font-weight: bold; padding: 6px 20px; margin: 0 16px 8px 0; border-radius: 8px; vertical-align: middle; }
.summary-flagged { background: #b00000; color: #fff; }
.summary-clean { background: #00641e; color: #fff; }
.made { display: inline-block; font-size: 18px; vertical-align: middle; margin: 0 0 8px; }
.counts { list-style: none; padding: 0; margin: 4px 0 8px; }
.counts li { display: inline-block; font-size: 20px; font-weight: bold; padding: 3px 12px; margin: 0 6px 4px 0; border-radius: 6px; }
.named { font-size: 17px; margin: 2px 0; overflow-wrap: anywhere; }
.named strong { display: inline-block; min-width: 120px; }
.notice { font-size: 18px; font-weight: bold; color: #b00000; margin: 2px 0; overflow-wrap: anywhere; }
.wall { display: grid; grid-template-columns: repeat(auto-fill, minmax(88px, 1fr)); gap: 4px; margin: 10px 0 0; }
.tile { min-height: 38px; padding-bottom: 2px; border-radius: 4px; text-align: center; overflow: hidden; white-space: nowrap; }
.tile strong { display: block; font-size: 14px; line-height: 17px; }
.tile span { display: block; font-size: 11px; line-height: 13px; font-weight: bold; letter-spacing: 1px; }
table { border-collapse: collapse; }
.stations { table-layout: auto; }
.stations th, .stations td { border: 1px solid #999; padding: 6px 12px; text-align: left; white-space: nowrap; font-size: 20px; }
.stations td.wrap { white-space: normal; overflow-wrap: anywhere; min-width: 8em; max-width: 22em; font-size: 17px; }
.stations th { background: #2b2b2b; color: #fff; }
td.number { text-align: right; }
td.mark { font-size: 30px; font-weight: bold; letter-spacing: 1px; }
.stations th:first-child { border-left: 14px solid #2b2b2b; }
.speeds th, .speeds td { padding: 5px 10px; font-size: 20px; text-align: left; white-space: nowrap; }
.speeds td.track { width: min(640px, 40vw); background: #e8e8e8; padding: 0; }
.bar { height: 30px; background: #2357b5; }
.speeds .word { font-weight: bold; }
)";

// The rules that differ only by verdict, one set per verdict.
std::string VerdictStyle() {
    // "ok" gets fewer rules than the rest: its mark is coloured text instead of a filled cell, its
    // row has no pale ground, and its speed bar keeps the plain blue of .bar. Its border rule
    // covers the first cell of each row in the table and acts as the default that a flagged row's
    // more specific rule replaces.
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
        // This repeats the mark's colour on purpose. The row rule just above is more specific than
        // td.mark-WORD and would paint the verdict cell in the pale ground as well; two classes in
        // this selector win over it.
        css += "tr.flag-" + w + " td.mark { background: " + c + "; }\n";
        css += ".bar-" + w + " { background: " + c + "; }\n";
    }
    return css;
}

// The time the charts cover and how finely: one point per step of the page's width.
struct ChartWindow {
    // The moments are seconds of the server's local clock. With no points, start and end are both
    // 0 and mean nothing, so a user has to test `points` before dividing by their difference.
    long long start = 0, end = 0;
    std::size_t points = 0;  // 0: no history to draw
};

// The lab's chart is drawn one point per two of its 960 units, a tile's one per two of 80
// pixels: more would only make the page heavier at 250 stations.
constexpr std::size_t kLabChartPoints = 480;
constexpr std::size_t kTileChartPoints = 40;
// KELDO's KB are 1000 bytes; so are its MB.
constexpr double kBytesPerMegabyte = 1e6;

// The window runs from the earliest to the latest history line of all stations. It is shared by
// the lab's chart and the tiles, which is what makes a moment fall at the same relative place on
// each of them. Entries that are no stations, or whose history has no line, do not widen it.
ChartWindow ChartWindowOf(const LabReport& report) {
    ChartWindow window;
    bool any = false;
    long long latest = report.clock.localSeconds + kMostSecondsAhead;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.stationName || !entry.history || !entry.history->lastLine) continue;
        // A line dated ahead of the server is the station's clock, not the run's time.
        long long last = std::min(*entry.history->lastLine, latest);
        // The first moment is limited to the last one because `last` may just have been moved back
        // to the clock's limit. Without this, a station with all its lines dated ahead would yield
        // a window that ends before it begins.
        long long first = std::min(*entry.history->firstLine, last);
        // A history line tells of the minutes before it, so the window has to open where the
        // earliest line's span began: a line at 10:05 that covers 5 minutes opens it at 10:00.
        // Points dated too far ahead are not looked at.
        for (const HistoryPoint& point : entry.history->points)
            if (point.at <= latest) first = std::min(first, point.at - 60LL * point.spanMinutes);
        window.start = any ? std::min(window.start, first) : first;
        window.end = any ? std::max(window.end, last) : last;
        any = true;
    }
    if (!any) return window;
    // A very long run keeps its end and loses its beginning, since the latest hours matter most to
    // someone judging the lab now. StationRates and ChartX leave out whatever falls before the new
    // start.
    window.start = std::max(window.start, window.end - kLongestChartSeconds);
    // A window of no length would cause a division by zero in ChartX, so it becomes one minute.
    // The number of points is then the length in minutes rounded up, between 1 and 480: 90 seconds
    // give 2 points, while ten hours would be 600 and are held at 480 steps of 75 seconds.
    if (window.end <= window.start) window.end = window.start + 60;
    // One point a minute at most: a short run is drawn as its minutes.
    window.points = static_cast<std::size_t>(std::clamp<long long>((window.end - window.start + 59) / 60, 1, kLabChartPoints));
    return window;
}

// Bytes a second of one station in each of `points` equal steps of the window; the bytes
// of a line are spread over the minutes it covers.
std::vector<double> StationRates(const StationHistory& history, const ChartWindow& window, std::size_t points) {
    // Take a window of 600 seconds in 10 steps and a point at second 300 with 12,000,000 bytes
    // over 2 minutes. It covers seconds 180 to 300 at 100,000 bytes a second, so steps 3 and 4 get
    // 6,000,000 bytes each, and the last division by 60 seconds gives a rate of 100,000 in both.
    std::vector<double> bytes(points, 0.0);
    if (points == 0) return bytes;
    double step = static_cast<double>(window.end - window.start) / static_cast<double>(points);
    for (const HistoryPoint& point : history.points) {
        double to = static_cast<double>(point.at - window.start);
        double from = to - 60.0 * point.spanMinutes;
        if (to < 0 || from > static_cast<double>(window.end - window.start)) continue;
        // A point without a span has no time to spread its bytes over, and the division below
        // would be by zero. All its bytes go into the step it falls in. A point exactly at the
        // window's end computes an index one past the last step, which the minimum brings back.
        if (point.spanMinutes == 0) {
            bytes[std::min(points - 1, static_cast<std::size_t>(to / step))] += static_cast<double>(point.bytes);
            continue;
        }
        // The rate is taken over the full span, even where part of it lies before the window. The
        // bytes of that part are then left out and not pressed into the first step, where they
        // would show a peak that never was.
        double perSecond = static_cast<double>(point.bytes) / (to - from);
        auto first = static_cast<std::size_t>(std::max(0.0, from / step));
        // The loop begins at the step holding the start of the span and stops at its end, and each
        // step gets only the seconds it shares with the span. The test for a positive overlap
        // drops steps that rounding has brought in at the edge.
        for (std::size_t i = first; i < points && static_cast<double>(i) * step < to; ++i) {
            double overlap = std::min(to, (i + 1) * step) - std::max(from, i * step);
            if (overlap > 0) bytes[i] += perSecond * overlap;
        }
    }
    for (double& b : bytes) b /= step;
    return bytes;
}

// The pointers refer to entries inside the report, so a LabSeries must not outlive it, and the
// entries must not be added to or moved meanwhile. JsonEntry also depends on these addresses to
// find a station's rates.
struct LabSeries {
    ChartWindow window;
    std::vector<double> lab;                             // bytes a second, all stations
    std::vector<std::pair<const ReportEntry*, std::vector<double>>> stations;  // at the lab's points
    double fastestStation = 0;                           // bytes a second, at a tile's points
};

// Each station is computed twice. The rates at the lab's points are summed for the lab's line and
// kept for the JSON; those at a tile's points serve only to find the fastest station. A coarse
// step averages a short peak away, so a scale taken from the fine rates would leave the tiles'
// lines too low.
LabSeries LabSeriesOf(const LabReport& report) {
    LabSeries series;
    series.window = ChartWindowOf(report);
    series.lab.assign(series.window.points, 0.0);
    for (const ReportEntry& entry : report.entries) {
        if (!entry.stationName || !entry.history) continue;
        std::vector<double> rates = StationRates(*entry.history, series.window, series.window.points);
        for (std::size_t i = 0; i < rates.size(); ++i) series.lab[i] += rates[i];
        for (double rate : StationRates(*entry.history, series.window, std::min(kTileChartPoints, series.window.points)))
            series.fastestStation = std::max(series.fastestStation, rate);
        series.stations.emplace_back(&entry, std::move(rates));
    }
    return series;
}

// Where a moment falls on a chart of `width` units, or nothing when outside it.
std::optional<double> ChartX(const ChartWindow& window, long long at, double width) {
    // Both ends belong to the chart: the start falls at 0 and the end at the full width. In a
    // window of 600 seconds, a moment 150 seconds in lands at 240 on a width of 960. The marks
    // rely on the empty result to leave out what lies outside, where a clamped value would draw a
    // false mark at the edge.
    if (window.points == 0 || at < window.start || at > window.end) return std::nullopt;
    return width * static_cast<double>(at - window.start) / static_cast<double>(window.end - window.start);
}

// A line through the points, scaled to the box: `width` wide, `height` high, `top` the rate at its top.
std::string ChartLine(const std::vector<double>& rates, double width, double height, double top) {
    // Each value is set at the middle of its step, so 480 points on 960 units run from 1.0 to
    // 959.0. SVG counts downward, which is why the height is turned round: a rate equal to `top`
    // lands at 0 and a rate of 0 at the bottom. With no positive top, the line lies flat on the
    // bottom.
    std::string points;
    double step = rates.empty() ? 0 : width / static_cast<double>(rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) {
        double y = top > 0 ? height - height * std::min(rates[i] / top, 1.0) : height;
        points += Formatted("%s%.1f,%.1f", i > 0 ? " " : "", step * (static_cast<double>(i) + 0.5), y);
    }
    return points;
}

// The entry must have a history with a failure in it; the callers test this first. The text is
// plain and still has to be escaped for the page or the XML. AdapterEventTitle works by the same
// rule for the first adapter event.
std::string FailureTitle(const ReportEntry& entry) {
    return StationLabelOf(entry) + " failed at " + HistoryMomentText(*entry.history->failedAt) + ": " +
           FailureOutcomeText(entry.history->failure);
}

std::string AdapterEventTitle(const ReportEntry& entry) {
    return StationLabelOf(entry) + " adapter at " + HistoryMomentText(*entry.history->firstAdapterEvent) + ": " +
           entry.history->adapterEvent;
}

// The title is escaped here, so callers pass plain text; a browser shows it when the pointer rests
// on the mark. `kind` goes in as it is and must be one of the class names the style knows.
std::string MarkLine(std::string_view kind, double x, double height, const std::string& title) {
    return "<line class=\"" + std::string(kind) + "\"" + Formatted(" x1=\"%.1f\" x2=\"%.1f\" y1=\"0\" ", x, x) +
           Formatted("y2=\"%.0f\">", height) + "<title>" + HtmlEscaped(title) + "</title></line>";
}

// The marks of a station's failures and first adapter event on a chart of `width` x
// `height`; on its own tile (`tile`) also its stops and where a new run began.
std::string ChartMarks(const ReportEntry& entry, const ChartWindow& window, double width, double height, bool tile = false) {
    // The entry must have a history. The lab's series holds only such entries, and TileChart
    // returns before calling for any other. Marks are made one by one, and those outside the
    // window simply drop out through ChartX.
    std::string marks;
    const StationHistory& history = *entry.history;
    for (const HistoryFailure& failure : history.failures) {
        // The failure that the report gives as the station's own takes its title from
        // FailureTitle, so that the mark and the tile's tooltip say the same. Any other failure of
        // the history is titled with its own time and outcome.
        bool shown = history.failedAt && failure.at == *history.failedAt;
        std::string title = shown ? FailureTitle(entry)
                                  : StationLabelOf(entry) + " failed at " + HistoryMomentText(failure.at) + ": " +
                                        FailureOutcomeText(failure.outcome);
        if (std::optional<double> x = ChartX(window, failure.at, width)) marks += MarkLine("mark-failed", *x, height, title);
    }
    if (tile) {
        // Counting starts at 1 because the first run did not start "again". These marks and the
        // stops are for the tile alone; with the marks of a whole room, the lab's chart could not
        // be read.
        for (std::size_t run = 1; run < history.runSpans.size(); ++run)
            if (std::optional<double> x = ChartX(window, history.runSpans[run].first, width))
                marks += MarkLine("run-start", *x, height,
                                  StationLabelOf(entry) + " started again at " + HistoryMomentText(history.runSpans[run].first));
        for (const HistoryStop& stop : history.stops)
            if (std::optional<double> x = ChartX(window, stop.at, width))
                marks += MarkLine("mark-stop", *x, height, StationLabelOf(entry) + " " + StopText(stop));
    }
    if (history.firstAdapterEvent)
        if (std::optional<double> x = ChartX(window, *history.firstAdapterEvent, width))
            marks += Formatted("<line class=\"mark-adapter\" x1=\"%.1f\" x2=\"%.1f\" y1=\"0\" ", *x, *x) +
                     Formatted("y2=\"%.0f\">", height) + "<title>" + HtmlEscaped(AdapterEventTitle(entry)) + "</title></line>";
    return marks;
}

std::string ShortMoment(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u. %02lld:%02lld", m.day, m.month, m.hour, m.minute);
}

// The lab's throughput over the run: one line of all stations' bytes, the failures and
// adapter events marked; drawn in the page itself, stretched to its width.
void AppendLabChart(std::string& page, const LabReport& report, const LabSeries& series) {
    // The two sizes are repeated as plain numbers in the viewBox and in the corners of the filled
    // area below, so they have to be changed together.
    constexpr double kWidth = 960, kHeight = 100;
    // Besides leaving the chart out where there is no history, this return protects the next
    // statement, which reads through max_element and needs at least one value.
    if (series.window.points == 0) return;
    double peak = *std::max_element(series.lab.begin(), series.lab.end());
    // The tenth added above the peak keeps the highest point clear of the upper edge: at 100 units
    // of height, the peak is drawn at 9.1. A run without any bytes gets a scale of 1 and a flat
    // line.
    double top = peak > 0 ? peak * 1.1 : 1;
    std::string line = ChartLine(series.lab, kWidth, kHeight, top);
    page += "<div class=\"run\">\n<p class=\"run-title\"><strong>Throughput of the lab</strong> " +
            Formatted("peak %.1f MB/s", peak / kBytesPerMegabyte) + ", from " +
            HtmlEscaped(HistoryMomentText(series.window.start)) + " to " + HtmlEscaped(HistoryMomentText(series.window.end)) +
            " <span class=\"key key-failed\">failure</span> <span class=\"key key-adapter\">adapter event</span>"
            " <span class=\"key key-event\">lab event</span></p>\n";
    page += "<svg class=\"lab-chart\" viewBox=\"0 0 960 100\" preserveAspectRatio=\"none\" role=\"img\" "
            "aria-label=\"the lab's throughput over the run\">\n";
    // The area is the same line closed along the bottom, from the lower left corner through all
    // points to the lower right one. It is written before the line and the marks, since SVG paints
    // in the order of the elements and would otherwise cover them.
    page += "<polygon class=\"area\" points=\"0,100 " + line + " 960,100\"/>";
    page += "<polyline class=\"rate\" points=\"" + line + "\"/>\n";
    for (const LabEvent& event : report.labEvents) {
        // An event is trimmed to the window before it is placed, so one that began earlier still
        // shows its remaining part. One wholly outside stays outside after the trimming, at one
        // end or the other, and is skipped.
        std::optional<double> from = ChartX(series.window, std::max(event.start, series.window.start), kWidth);
        std::optional<double> to = ChartX(series.window, std::min(event.end, series.window.end), kWidth);
        if (!from || !to) continue;
        page += Formatted("<rect class=\"lab-event\" x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"100\">", *from,
                          std::max(*to - *from, 1.0)) +
                "<title>LAB EVENT: " + HtmlEscaped(LabEventText(event, StationsWithHistories(report))) + "</title></rect>";
    }
    for (const auto& [entry, rates] : series.stations) page += ChartMarks(*entry, series.window, kWidth, kHeight);
    page += "\n</svg>\n<div class=\"axis\">";
    // Five labels divide the window into quarters, both ends included: three hours are labelled
    // every 45 minutes. Multiplying before dividing keeps the last label exactly on the window's
    // end.
    for (int i = 0; i <= 4; ++i)
        page += "<span>" + ShortMoment(series.window.start + (series.window.end - series.window.start) * i / 4) + "</span>";
    page += "</div>\n</div>\n";
}

// A station's throughput on its tile, on the scale of the fastest station, so that a slow one shows low.
std::string TileChart(const ReportEntry& entry, const LabSeries& series) {
    // A station without a history gets an empty string, and its tile then has just the texts. The
    // number of points is the same as in the search for the fastest station in LabSeriesOf; the
    // two must stay equal for the fastest line to reach exactly the top.
    constexpr double kWidth = 80, kHeight = 20;
    if (!entry.history || series.window.points == 0) return {};
    std::vector<double> rates = StationRates(*entry.history, series.window, std::min(kTileChartPoints, series.window.points));
    return "<svg class=\"spark\" viewBox=\"0 0 80 20\" preserveAspectRatio=\"none\">"
           "<polyline points=\"" + ChartLine(rates, kWidth, kHeight, series.fastestStation) + "\"/>" +
           ChartMarks(entry, series.window, kWidth, kHeight, true) + "</svg>";
}

void AppendHtmlTableRow(std::string& page, const std::vector<std::size_t>& columns, const Row& row, Verdict verdict) {
    std::string flag(VerdictText(verdict));
    page += verdict == Verdict::kOk ? "<tr>" : "<tr class=\"flag-" + flag + "\">";
    for (std::size_t column : columns) {
        // These columns can hold whole sentences, such as an outcome or a file problem, and are
        // allowed to break over lines. The other cells stay on one line so that dates and numbers
        // remain readable, and the table scrolls sideways when it gets too wide.
        bool wraps = column == kFindings || column == kOutcome || column == kAdapterName || column == kFailedAt ||
                     column == kAdapterEvent;
        std::string cellClass = column == kVerdict          ? " class=\"mark mark-" + flag + "\""
                                : kColumns[column].number ? " class=\"number\""
                                : wraps                   ? " class=\"wrap\""
                                                          : "";
        page += "<td" + cellClass + ">" + HtmlEscaped(row[column]) + "</td>";
    }
    page += "</tr>\n";
}

void AppendSpeedBars(std::string& page, const LabReport& report) {
    // Starting from 0 keeps negative speeds out of the scale. When no station has a positive
    // speed, this stays 0 and the percentage below is set to 0 without dividing.
    std::int32_t fastest = 0;
    for (const ReportEntry& entry : report.entries)
        if (entry.isStatusLine) fastest = std::max(fastest, entry.line.speed);
    page += "<h2>Measured speed</h2>\n<div class=\"scroll\">\n<table class=\"speeds\">\n";
    for (const ReportEntry& entry : report.entries) {
        if (!entry.isStatusLine) continue;
        // A speed of zero or less gives an empty bar and the words "not measured". Otherwise the
        // bar is a share of the fastest station: 1000 against 4000 KB/s is 25.0 percent wide.
        std::int32_t speed = std::max<std::int32_t>(entry.line.speed, 0);
        double percent = fastest > 0 ? 100.0 * speed / fastest : 0.0;
        std::string flag(VerdictText(entry.verdict));
        std::string value = speed > 0 ? std::to_string(entry.line.speed) + " KB/s" : "not measured";
        page += "<tr><th>" + HtmlEscaped(entry.line.station) + "</th><td class=\"track\"><div class=\"bar bar-" + flag +
                "\" style=\"width:" + Formatted("%.1f", percent) + "%\"></div></td><td>" + value;
        if (entry.verdict != Verdict::kOk) page += " <span class=\"word\">" + flag + "</span>";
        page += "</td></tr>\n";
    }
    page += "</table>\n</div>\n";
}

// The stations in the wall's order: flagged ones first, by verdict, then the rest.
std::vector<const ReportEntry*> WallOrder(const LabReport& report) {
    // The result points into the report's entries, so it is valid only while the report stays
    // unchanged. Names that belong to no station get no tile, and they are missing from the counts
    // above the wall too.
    std::vector<const ReportEntry*> stations;
    for (const ReportEntry& entry : report.entries)
        if (entry.stationName) stations.push_back(&entry);
    // The sort must be a stable one: stations with the same verdict keep the report's order and
    // can be found again at the same relative place. Flagged verdicts follow the order of their
    // enumeration, and the 1000 puts "ok" behind them all.
    std::stable_sort(stations.begin(), stations.end(), [](const ReportEntry* a, const ReportEntry* b) {
        auto rank = [](Verdict v) { return v == Verdict::kOk ? 1000 : static_cast<int>(v); };
        return rank(a->verdict) < rank(b->verdict);
    });
    return stations;
}

// Label, title and note are plain text and are escaped here, whereas `chart` is finished markup
// and `word` a class name, so both go in as they are. The label is cut before it is escaped; the
// other way round, the cut could fall inside an entity and leave broken markup.
void AppendTile(std::string& page, std::string_view word, const std::string& label, const std::string& title,
                const std::string& chart = "", const std::string& note = "") {
    page += "<div class=\"tile tile-" + std::string(word) + "\" title=\"" + HtmlEscaped(title) + "\"><strong>" +
            HtmlEscaped(CutToWidth(label, kTileLabelShown)) + "</strong><span>" + std::string(word) + "</span>" +
            (note.empty() ? "" : "<em>" + HtmlEscaped(note) + "</em>") + chart + "</div>\n";
}

// A word or two under the verdict for what it does not say.
std::string TileNote(const ReportEntry& entry) {
    // A tile has room for one note, so the first match wins: a doubled address, then a failure the
    // status line no longer shows, then the station's own stops. Stops within a lab event do not
    // count, or a single server failure would put a note on many tiles at once.
    if (!entry.duplicate.empty() || entry.verdict == Verdict::kDuplicate) return "address twice";
    if (!entry.history) return {};
    const StationHistory& history = *entry.history;
    if (FailedBeyondItsLine(entry)) return "failed " + ShortMoment(*history.failedAt);
    std::size_t own = static_cast<std::size_t>(
        std::count_if(history.stops.begin(), history.stops.end(), [](const HistoryStop& stop) { return !stop.inLabEvent; }));
    if (own > 0) return own == 1 ? "stopped once" : "stopped " + std::to_string(own) + "x";
    return {};
}

// One screen for the whole lab: the counts, the flagged stations by name, one tile each.
void AppendLabWall(std::string& page, const LabReport& report, const LabSeries& series) {
    std::vector<const ReportEntry*> stations = WallOrder(report);
    int missing = CountMissing(report);
    page += "<ul class=\"counts\">";
    // Counts follow the order of kVerdicts, and a verdict without stations is left out. Missing
    // stations have no entry to count, so their number is added separately after the loop.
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
            // Counting goes on after the last name that fits, so the rest can be given as a
            // number: 43 stale stations show as 40 names and "and 3 more".
            if (++count > kMostNamesAtTheTop) continue;
            names += " " + HtmlEscaped(StationLabelOf(*entry));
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
        // The title collects in plain text what the tile is too small for, among it the full file
        // name when the label had to be cut. AppendTile escapes it as a whole, so no part may be
        // escaped before.
        std::string title = EscapeFileName(entry->fileName) + ": " +
                            (entry->isStatusLine ? cp437::ToUtf8(OutcomeText(entry->line.outcome)) : entry->problem) +
                            (entry->adapterFinding.empty() ? "" : "; adapter: " + entry->adapterFinding);
        if (entry->history && entry->history->failedAt) title += "; " + FailureTitle(*entry);
        if (entry->history && entry->history->firstAdapterEvent) title += "; " + AdapterEventTitle(*entry);
        if (std::string found = FindingsText(*entry); !found.empty()) title += "; " + found;
        AppendTile(page, word, StationLabelOf(*entry), title, TileChart(*entry, series), TileNote(*entry));
    }
    // Nothing tells which stations are missing, only how many, so their tiles bear a question mark
    // and stand at the end of the wall.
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

// An unset value becomes null and not 0, so a program reading the JSON can tell a counter that was
// not known from one that stood at zero.
template <typename Number>
std::string JsonNumber(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : "null";
}

// State and carrier are given separately and unjudged here, where LinkText folds them into "down".
// The carrier has three values: true, false, and null for unknown.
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
    // Counters are named by position, so kAdapterCounterNames and the record's array must keep the
    // same order. The growth is taken as the record has it and is not worked out again from the
    // two readings, either of which may be null.
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        const AdapterCounter& counter = record.counters[i];
        json += (i > 0 ? ", " : "") + JsonString(kAdapterCounterNames[i]) + ": {\"start\": " + JsonNumber(counter.start) +
                ", \"now\": " + JsonNumber(counter.now) + ", \"growth\": " + std::to_string(counter.growth) + "}";
    }
    json += "}, \"written\": " +
            JsonString(Formatted("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
    return json + ", \"finding\": " + (finding.empty() ? std::string("null") : JsonString(finding)) + "}";
}

std::string JsonMoment(const std::optional<long long>& at) { return at ? JsonString(IsoMoment(*at)) : "null"; }

// Megabytes a second, two places: finer says nothing a technician reads.
std::string JsonRates(const std::vector<double>& rates) {
    std::string json = "[";
    for (std::size_t i = 0; i < rates.size(); ++i) json += (i > 0 ? ", " : "") + Formatted("%.2f", rates[i] / kBytesPerMegabyte);
    return json + "]";
}

// The entry must have a history. Without rates the list is written empty, not left out, so a
// reader finds the same members each time.
std::string JsonHistory(const ReportEntry& entry, const std::vector<double>* rates) {
    const StationHistory& h = *entry.history;
    std::string json = "{\"runs\": " + std::to_string(h.runs) + ", \"lines\": " + std::to_string(h.lines) +
                       ", \"damaged_lines\": " + std::to_string(h.damaged) +
                       ", \"reordered_lines\": " + std::to_string(h.outOfOrder) +
                       ", \"last_line_in_the_making\": " + (h.lastLineInTheMaking ? "true" : "false") +
                       ", \"first_line\": " + JsonMoment(h.firstLine) + ", \"last_line\": " + JsonMoment(h.lastLine) +
                       ", \"failed_at\": " + JsonMoment(h.failedAt);
    // The failure code is read only together with failedAt, since without a failure the field says
    // nothing. The adapter event's text below depends on its moment in the same way.
    json += ", \"failure\": " + (h.failedAt ? JsonString(cp437::ToUtf8(OutcomeText(h.failure))) : std::string("null"));
    json += ", \"failed_in_an_earlier_run\": " + std::string(h.failedInAnEarlierRun ? "true" : "false");
    json += ", \"stale_since\": " + JsonMoment(entry.verdict == Verdict::kStale ? h.lastLine : std::nullopt);
    json += ", \"first_adapter_event\": " + JsonMoment(h.firstAdapterEvent);
    json += ", \"adapter_event\": " + (h.firstAdapterEvent ? JsonString(h.adapterEvent) : std::string("null"));
    json += ", \"mb_per_s\": " + (rates ? JsonRates(*rates) : std::string("[]"));
    json += ", \"runs_failed\": " + std::to_string(h.runsFailed) + ", \"failures\": [";
    for (std::size_t i = 0; i < h.failures.size(); ++i)
        json += std::string(i > 0 ? ", " : "") + "{\"at\": " + JsonString(IsoMoment(h.failures[i].at)) +
                ", \"outcome_code\": " + std::to_string(h.failures[i].outcome) +
                ", \"outcome\": " + JsonString(FailureOutcomeText(h.failures[i].outcome)) + "}";
    json += "], \"run_starts\": [";
    // The first run is included, unlike in the marks on a tile, because this list gives the start
    // of each run and not only the restarts.
    for (std::size_t i = 0; i < h.runSpans.size(); ++i)
        json += std::string(i > 0 ? ", " : "") + JsonString(IsoMoment(h.runSpans[i].first));
    json += "], \"interleaved_lines\": " + std::to_string(h.interleaved) + ", \"stops\": [";
    // All stops are listed here, those of a lab event too, each with a mark saying which it is.
    // The findings column and the tile's note show just the station's own, so their numbers can be
    // lower.
    for (std::size_t i = 0; i < h.stops.size(); ++i) {
        const HistoryStop& stop = h.stops[i];
        json += std::string(i > 0 ? ", " : "") + "{\"start\": " + JsonString(IsoMoment(stop.at)) +
                ", \"end\": " + JsonString(IsoMoment(stop.until)) +
                ", \"cause\": " + JsonString(StopCauseText(stop.reason.cause)) +
                ", \"why\": " + JsonString(FormatStopReason(stop.reason)) +
                ", \"lab_event\": " + (stop.inLabEvent ? "true" : "false") + "}";
    }
    json += "]";
    return json + "}";
}

// `series` is null where no station has a history file: then no history is said, as before there were any.
std::string JsonEntry(const ReportEntry& entry, const LabSeries* series) {
    std::string json = "{\"file\": " + JsonString(EscapeFileName(entry.fileName));
    if (entry.isStatusLine) {
        const StatusLine& line = entry.line;
        // The conversion can fail for a line that was read but whose date and time make no moment.
        // The value is then null, while the date and time members below still give the fields as
        // the line has them.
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
    // The member is written for each entry with a status line, null where no adapter record
    // exists, and left out for other names. A file that was there but could not be used is told
    // apart by adapter_problem.
    if (entry.isStatusLine)
        json += ", \"adapter\": " + (entry.adapter ? JsonAdapter(*entry.adapter, entry.adapterFinding) : std::string("null"));
    if (!entry.adapterProblem.empty()) json += ", \"adapter_problem\": " + JsonString(entry.adapterProblem);
    if (entry.stationName && series) {
        // The station is found by the address of its entry, so `entry` must be the element of the
        // very report the series was made from; a copy would match nothing and its rate list would
        // come out empty.
        const std::vector<double>* rates = nullptr;
        for (const auto& [station, stationRates] : series->stations)
            if (station == &entry) rates = &stationRates;
        json += ", \"history\": " + (entry.history ? JsonHistory(entry, rates) : std::string("null"));
    }
    if (!entry.historyProblem.empty()) json += ", \"history_problem\": " + JsonString(entry.historyProblem);
    if (!entry.duplicate.empty()) json += ", \"duplicate\": " + JsonString(entry.duplicate);
    return json + ", \"verdict\": " + JsonString(VerdictText(entry.verdict)) + "}";
}

// Text for XML 1.0, in content and in attributes alike: markup escaped, line ends and
// tabs as references (an attribute would fold them into blanks), and every character
// XML 1.0 does not allow shown as \u{NNNN}, as EscapeFileName shows a control character.
std::string XmlEscaped(std::string_view utf8) {
    std::string out;
    // The loop has no step of its own because DecodeUtf8 moves `i` past the character it reads.
    // `at` keeps the beginning, so an allowed character is copied with its original bytes and not
    // encoded anew.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t at = i;
        char32_t cp = cp437::DecodeUtf8(utf8, i);
        bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (allowed) out.append(utf8.substr(at, i - at));
            else out += Formatted("\\u{%04x}", static_cast<unsigned>(cp));
        }
    }
    return out;
}

// Why a station's test case fails, in a line each; none for a station that passes.
std::vector<std::string> JunitFailures(const ReportEntry& entry) {
    // Each text begins with a kind in capitals and a colon or the verdict and a colon, and
    // AppendJunitCase takes the failure's type from that beginning. An "ok" station can still get
    // entries here, for a file that could not be used or for a failure its line no longer shows.
    std::vector<std::string> why;
    if (entry.verdict != Verdict::kOk) {
        // `said` is built up in steps whose order counts: first the outcome or the problem, then
        // the adapter's finding or the doubled address, and only then is it wrapped as what the
        // status line says beside an earlier failure.
        std::string said = entry.isStatusLine ? cp437::ToUtf8(OutcomeText(entry.line.outcome)) : entry.problem;
        // A name that is no station's may still contain a readable status line. Its outcome is not
        // what is wrong with it, so the problem is given instead.
        if (!entry.stationName && entry.isStatusLine) said = entry.problem;
        if (entry.verdict == Verdict::kAdapter) said += "; adapter: " + entry.adapterFinding;
        if (entry.verdict == Verdict::kDuplicate) said += entry.duplicate.empty() ? "; duplicated node address" : "; " + entry.duplicate;
        // Failed in the night and started again since: the failure is the verdict's reason.
        if (entry.stationName && FailedBeyondItsLine(entry))
            said = FailureTitle(entry) + ", which the status line no longer says (it says: " + said + ")";
        why.push_back(std::string(VerdictText(entry.verdict)) + ": " + said);
    }
    if (!entry.adapterProblem.empty()) why.push_back("ADAPTER FILE: " + entry.adapterProblem);
    if (!entry.historyProblem.empty()) why.push_back("HISTORY FILE: " + entry.historyProblem);
    // This covers the "ok" stations only; for any other verdict the same failure is already part
    // of the first text and would be told twice.
    if (entry.stationName && FailedBeyondItsLine(entry) && entry.verdict == Verdict::kOk)
        why.push_back("HISTORY: " + FailureTitle(entry) + ", which the status line no longer says");
    if (entry.verdict == Verdict::kFailed && !entry.duplicate.empty()) why.push_back("DUPLICATE: " + entry.duplicate);
    return why;
}

// `failed` goes up once for a case, however many reasons it has, because it counts failed tests. A
// case without reasons is closed at once, and its details are then not written at all.
void AppendJunitCase(std::string& xml, std::string_view className, const std::string& name,
                     const std::vector<std::string>& failures, const std::string& details, std::size_t& failed) {
    xml += "<testcase classname=\"" + XmlEscaped(className) + "\" name=\"" + XmlEscaped(name) + "\" time=\"0\"";
    if (failures.empty()) {
        xml += "/>\n";
        return;
    }
    ++failed;
    std::string message;
    for (const std::string& failure : failures) message += (message.empty() ? "" : "; ") + failure;
    // The type is what stands before the first colon of the first reason, so "STALE: ..." gives
    // "STALE". Putting another reason first would change the type under which a CI server groups
    // the case.
    std::string type = failures.front().substr(0, failures.front().find(':'));
    xml += ">\n<failure type=\"" + XmlEscaped(type) + "\" message=\"" + XmlEscaped(message) + "\">" + XmlEscaped(details) +
           "</failure>\n</testcase>\n";
}

}  // namespace

std::string FormatReportJunit(const LabReport& report, std::string_view directory) {
    // The test cases are collected in a string of their own, since the elements around them carry
    // the totals and these are known only at the end.
    std::vector<std::size_t> columns = ShownColumns(report);
    std::string cases;
    std::size_t count = 0, failed = 0;
    for (const ReportEntry& entry : report.entries) {
        Row row = ShownRowOf(entry);
        std::string details;
        for (std::size_t column : columns)
            details += std::string(kColumns[column].heading) + ": " + row[column] + "\n";
        AppendJunitCase(cases, entry.stationName ? "keldo.station" : "keldo.other-name", EscapeFileName(entry.fileName),
                        JunitFailures(entry), details, failed);
        ++count;
    }
    // Each missing station becomes a failed case, so the number of tests does not shrink when
    // stations stay away. They are numbered from 1 merely to have distinct names; the number is
    // not a station's. The loop's step also keeps `count` in line with the cases added.
    for (int i = 1; i <= CountMissing(report); ++i, ++count)
        AppendJunitCase(cases, "keldo.station", "missing station " + std::to_string(i),
                        {"MISSING: expected " + std::to_string(report.expected) + " stations, no status file for this one"},
                        "", failed);
    // What is wrong with the folder itself, not with one name in it.
    std::vector<std::string> lab;
    if (CountStations(report) + report.stationsNotRead == 0) lab.push_back("EMPTY: no station's status file in status/");
    if (IsCutShort(report)) lab.push_back("CUT SHORT: status/ holds more names than the report reads");
    if (!report.adapterFolderProblem.empty()) lab.push_back("ADAPTER FOLDER: " + report.adapterFolderProblem);
    if (!report.historyFolderProblem.empty()) lab.push_back("HISTORY FOLDER: " + report.historyFolderProblem);
    if (!report.claimFolderProblem.empty()) lab.push_back("CLAIM FOLDER: " + report.claimFolderProblem);
    // This case is written even when nothing is wrong, so the suite contains at least one test for
    // an empty folder too. The summary handed over as details appears in the XML only if the case
    // fails.
    AppendJunitCase(cases, "keldo.lab", "test directory", lab, FormatReportSummary(report), failed);
    ++count;

    std::string suite = "KELDO lab " + EscapeFileName(directory);
    std::string totals = "tests=\"" + std::to_string(count) + "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"" + XmlEscaped(suite) + "\" " + totals + " time=\"0\">\n";
    xml += "<testsuite name=\"" + XmlEscaped(suite) + "\" " + totals + " skipped=\"0\" time=\"0\" timestamp=\"" +
           IsoMoment(report.clock.localSeconds) + "\">\n";
    xml += "<properties>\n<property name=\"clock\" value=\"" + XmlEscaped(ClockText(report.clock)) + "\"/>\n";
    for (const LabEvent& event : report.labEvents)
        xml += "<property name=\"lab_event\" value=\"" + XmlEscaped(LabEventText(event, StationsWithHistories(report))) + "\"/>\n";
    xml += "</properties>\n";
    return xml + cases + "</testsuite>\n</testsuites>\n";
}

std::string CutToWidth(std::string_view utf8, std::size_t most) {
    // The text is cut between whole characters, never within one. With room for 10, a name of 10
    // characters returns unchanged, while one of 12 keeps its first 9 and gets the ellipsis as the
    // tenth. With room for 1, `keep` is never set and just the ellipsis is left.
    if (most == 0) return {};
    std::size_t characters = 0, keep = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        cp437::DecodeUtf8(utf8, i);
        // The cutting place is noted while passing it, because only the character after the last
        // one that fits proves that a cut is needed. By then the byte position could not be found
        // by counting back.
        if (++characters == most - 1) keep = i;
        if (characters > most) return std::string(utf8.substr(0, keep)) + "\u2026";
    }
    return std::string(utf8);
}

std::string FormatReportTable(const LabReport& report) {
    std::vector<std::size_t> columns = ShownColumns(report);
    std::vector<Row> rows{Headings()};
    for (const ReportEntry& entry : report.entries) rows.push_back(ShownRowOf(entry));
    // Headings take part as the first row, so a column is at least as wide as its heading. Columns
    // that are not shown keep the width 0 and are not used below.
    std::array<std::size_t, kColumnCount> widths{};
    for (const Row& row : rows)
        for (std::size_t column : columns) widths[column] = std::max(widths[column], DisplayWidth(row[column]));

    std::string table;
    for (const Row& row : rows) {
        for (std::size_t column : columns) {
            const std::string& cell = row[column];
            // The last column is written without padding, so lines do not end in blanks. The list
            // is not empty here, as several columns, the verdict among them, are shown in any
            // case.
            if (column == columns.back()) {
                table += cell;
                break;
            }
            // The subtraction is unsigned and cannot fall below zero because the width is the
            // largest of the very same rows. Numbers are padded on the left and text on the right.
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
        // The row comes from RowOf and not from ShownRowOf, so the adapter's name is whole. All
        // columns are written, whether or not any station has such files, so a sheet's columns
        // keep their places from one report to the next.
        Row row = RowOf(entry);
        // RowOf has put "-" into these cells; here they are emptied for a name without a status
        // line. A station with a line but without an adapter file keeps its "-", so the two cases
        // differ in the sheet.
        if (!entry.isStatusLine)
            for (std::size_t column = 0; column < kColumnCount; ++column)
                if (kColumns[column].fromLine) row[column].clear();
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            // Defusing must come before CsvField: it judges by the first character, and after
            // quoting that would be a quote in each cell. Cells of the number columns and a lone
            // "-" are left as they are, so a growth of "+3" remains a number.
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
    // All verdicts are listed, those with a count of 0 as well, so a program can read them without
    // testing for presence. Names that are no station's are not counted, though their entries
    // further down carry a verdict too.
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
            ", \"duplicates\": " + std::to_string(CountDuplicates(report)) +
            ", \"needs_a_look\": " + (NeedsALook(report) ? "true" : "false") + "},\n";
    // Window and lab events are left out entirely where there is no history. An empty event list
    // therefore means that histories were read and showed no event.
    if (HasHistories(report)) {
        json += "\"window_start\": " + JsonString(IsoMoment(WindowStart(report))) + ",\n\"lab_events\": [";
        for (std::size_t i = 0; i < report.labEvents.size(); ++i) {
            const LabEvent& event = report.labEvents[i];
            std::string names;
            for (const std::string& station : event.stations) names += (names.empty() ? "" : ", ") + JsonString(station);
            json += std::string(i > 0 ? ", " : "") + "{\"cause\": " + JsonString(StopCauseText(event.cause)) +
                    ", \"start\": " + JsonString(IsoMoment(event.start)) + ", \"end\": " + JsonString(IsoMoment(event.end)) +
                    ", \"stations\": [" + names + "], \"of\": " + std::to_string(StationsWithHistories(report)) +
                    ", \"text\": " + JsonString(LabEventText(event, StationsWithHistories(report))) + "}";
        }
        json += "],\n";
    }
    LabSeries series = LabSeriesOf(report);
    bool histories = HasHistories(report);
    // A reader can meet three cases: the object with the series, null where histories exist but
    // give nothing to draw, and no "run" at all without histories. The seconds per point are the
    // window divided by its points, 75.0 for ten hours in 480 points.
    if (series.window.points > 0)
        json += "\"run\": {\"start\": " + JsonString(IsoMoment(series.window.start)) +
                ", \"end\": " + JsonString(IsoMoment(series.window.end)) + ", \"seconds_per_point\": " +
                Formatted("%.1f", static_cast<double>(series.window.end - series.window.start) / series.window.points) +
                ", \"lab_mb_per_s\": " + JsonRates(series.lab) + "},\n";
    else if (histories)
        json += "\"run\": null,\n";
    // Stations and other names are gathered in one pass into two lists, each in the report's
    // order. The separator is put before an element and not after it, so no comma is left at the
    // end, which JSON would not allow.
    std::string stations, others;
    for (const ReportEntry& entry : report.entries) {
        std::string& list = entry.stationName ? stations : others;
        list += (list.empty() ? "  " : ",\n  ") + JsonEntry(entry, histories ? &series : nullptr);
    }
    json += "\"stations\": [\n" + stations + (stations.empty() ? "" : "\n") + "],\n";
    json += "\"other_names\": [\n" + others + (others.empty() ? "" : "\n") + "]\n}\n";
    return json;
}

std::string FormatReportHtml(const LabReport& report, std::string_view directory, long long refreshSeconds) {
    // A folder with more names than were read is flagged here too: a green headline must not stand
    // above a list that is known to be incomplete.
    bool flagged = NeedsALook(report) || IsCutShort(report);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The browser reloads the page itself: no script, and nothing but this same file is fetched.
    if (refreshSeconds > 0) page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">\n";
    page += "<title>KELDO lab report</title>\n<style>\n" + std::string(kHtmlStyle) + VerdictStyle() +
            "</style>\n</head>\n<body>\n";
    page += "<h1>KELDO lab report</h1>\n";
    // The directory needs both escapes: EscapeFileName makes control characters visible, and
    // HtmlEscaped then keeps the result from being read as markup.
    page += "<p class=\"where\">" + HtmlEscaped(EscapeFileName(directory)) + "/status</p>\n";
    page += std::string("<p class=\"summary ") + (flagged ? "summary-flagged" : "summary-clean") + "\">" +
            HtmlEscaped(HeadlineText(report)) + "</p>\n";
    page += "<p class=\"made\">made " + HtmlEscaped(ClockText(report.clock));
    // The sentence is written only for a page that reloads itself. It is the reader's one sign
    // that the report has stopped, since the browser would go on loading the same old file without
    // an error.
    if (refreshSeconds > 0)
        page += "; made again every " + Counted(static_cast<std::size_t>(refreshSeconds), "second", "seconds") +
                " and reloaded by itself: a time far behind the server's clock means the report stopped";
    page += "</p>\n";
    // The series is computed once and handed to both the lab's chart and the wall, so they share
    // one window, and the tiles share one scale. It points into `report`, which outlives it here.
    LabSeries series = LabSeriesOf(report);
    AppendLabChart(page, report, series);
    AppendLabWall(page, report, series);
    std::vector<std::size_t> columns = ShownColumns(report, kPageOrder);
    page += "<h2>Stations</h2>\n<div class=\"scroll\">\n<table class=\"stations\">\n<tr>";
    for (std::size_t column : columns) page += "<th>" + std::string(kColumns[column].heading) + "</th>";
    page += "</tr>\n";
    for (const ReportEntry& entry : report.entries) AppendHtmlTableRow(page, columns, ShownRowOf(entry), entry.verdict);
    page += "</table>\n</div>\n";
    AppendSpeedBars(page, report);
    page += "</body>\n</html>\n";
    return page;
}
