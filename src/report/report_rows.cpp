// The rows and texts every output of the lab report is built from. A station's row says
// what its status line, adapter record and history say, in the report's own words; the
// renderers only arrange and escape it.
#include "report/report_rows.h"


#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/lab_report_output.h"

namespace {

// The adapter's name in the table and on the page; the CSV and JSON hold it whole.
constexpr std::size_t kAdapterNameShown = 32;

// Sign and magnitude are split before dividing, because C++ division and remainder of a negative
// total would put a minus in both parts. A total of 125 minutes gives "2:05", -65 gives "-1:05".
// The hours are not wrapped at 24, so 1500 minutes reads "25:00".
std::string RunTimeText(const StatusLine& line) {
    int total = line.runHours * 60 + line.runMinutes;
    int magnitude = total < 0 ? -total : total;
    return (total < 0 ? "-" : "") + Formatted("%d:%02d", magnitude / 60, magnitude % 60);
}

// Being down wins over speed and duplex, so stale numbers beside a dead link are not printed.
// Otherwise an unknown part becomes "?": a speed of 100 with no known duplex reads "100 ?".
std::string LinkText(const AdapterLink& link) {
    if (link.carrier == false || link.state == "down") return "down";
    std::string speed = link.speed ? std::to_string(*link.speed) : "?";
    std::string_view duplex = link.duplex == AdapterDuplex::kFull ? "full" : link.duplex == AdapterDuplex::kHalf ? "half" : "?";
    return speed + " " + std::string(duplex);
}

// The two links are compared as texts, not field by field, so a difference that LinkText does not
// print counts as no change. A drop from 1000 to 100 reads "1000 full -> 100 full".
std::string LinkChangeText(const AdapterRecord& record) {
    std::string start = LinkText(record.linkAtStart), now = LinkText(record.linkNow);
    return start == now ? now : start + " -> " + now;
}

// Fills the adapter columns in one of three ways: the problem in the name cell with "-" elsewhere,
// "-" throughout when there is no record, or the record's values. The problem is tested first, so
// it wins even if a record is there too. A new adapter column needs a value in all three branches.
void FillAdapterCells(Row& row, const ReportEntry& entry) {
    if (!entry.adapterProblem.empty()) {
        row[kAdapterName] = "(adapter file: " + entry.adapterProblem + ")";
        row[kLink] = row[kErrors] = row[kCarrier] = row[kDriver] = row[kFirmware] = row[kDriverErrors] = row[kSelfTest] =
            row[kAer] = "-";
        return;
    }
    if (!entry.adapter) {
        row[kAdapterName] = row[kLink] = row[kErrors] = row[kCarrier] = row[kDriver] = row[kFirmware] =
            row[kDriverErrors] = row[kSelfTest] = row[kAer] = "-";
        return;
    }
    const AdapterRecord& record = *entry.adapter;
    // The record holds the name as code page 437 bytes; the row holds UTF-8, which ShownRowOf
    // needs later to cut the name by characters.
    row[kAdapterName] = cp437::ToUtf8(record.adapter);
    row[kLink] = LinkChangeText(record);
    row[kErrors] = "+" + std::to_string(AdapterErrorGrowth(record.counters));
    row[kCarrier] = "+" + std::to_string(record.counters[kCounterCarrierChanges].growth);
    // A record of the first version says nothing of the driver: "-" as for no record.
    const DriverFacts& facts = record.facts;
    // A version of "-" stands for none known and is left off, so the cell reads just the driver's
    // name and not the name followed by a dash.
    row[kDriver] = facts.driver + (facts.version != "-" ? " " + facts.version : "");
    row[kFirmware] = facts.firmware;
    // Keeps two cases apart when no error text comes back: "none" if the driver offered counters
    // or some were recorded, "-" if nothing was counted. Printing "none" for both would claim a
    // count that never took place. The AER cell below makes the same distinction through HasAer.
    bool counted = record.driverCountersOffered || !record.driverCounters.empty();
    std::string grown = DriverErrorsText(record);
    row[kDriverErrors] = !grown.empty() ? grown : counted ? "none" : "-";
    // Self tests are only reported from version 2 records on; an earlier one gets "-", which
    // differs from the "not run" and "none" that SelfTestText can return.
    row[kSelfTest] = record.version >= 2 ? std::string(SelfTestText(facts.selfTest)) : "-";
    std::string aer = AerGrowthText(record);
    row[kAer] = !aer.empty() ? aer : HasAer(record) ? "none" : "-";
}

// The three cells start as "-" and are overwritten only where there is something to say. A history
// problem is put in the failure cell, but a failure moment from a history that is present replaces
// it, since that is written later.
void FillHistoryCells(Row& row, const ReportEntry& entry) {
    row[kFailedAt] = row[kStaleSince] = row[kAdapterEvent] = "-";
    if (!entry.historyProblem.empty()) row[kFailedAt] = "(history file: " + entry.historyProblem + ")";
    if (!entry.history) return;
    const StationHistory& history = *entry.history;
    if (history.failedAt) row[kFailedAt] = HistoryMomentText(*history.failedAt);
    // The last history line is shown only under a stale verdict; for other verdicts the cell stays
    // "-" even though the history has a last line.
    if (entry.verdict == Verdict::kStale && history.lastLine) row[kStaleSince] = HistoryMomentText(*history.lastLine);
    if (history.firstAdapterEvent)
        row[kAdapterEvent] = HistoryMomentText(*history.firstAdapterEvent) + " (" + history.adapterEvent + ")";
}

// Stops shown one by one; the rest are counted.
constexpr std::size_t kMostStopsNamed = 3;

// Writes the year with four digits, as the clock lines need; HistoryMomentText is the two-digit
// form used for events in cells and notes.
std::string MomentText(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u.%04d %02lld:%02lld:%02lld", m.day, m.month, m.year, m.hour, m.minute, m.second);
}

std::string ClockOfDay(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02lld:%02lld:%02lld", m.hour, m.minute, m.second);
}

}  // namespace

// Joins the findings with "; " in a fixed order: duplicate, claim elsewhere, a failure the status
// line does not tell, then stops. The result is empty when there are none, and ShownColumns relies
// on that to hide the column; the "-" is put in by RowOf.
std::string FindingsText(const ReportEntry& entry) {
    std::string text = entry.duplicate;
    // Captures the text by reference and writes the separator only when something is already
    // there, so the first part never gets a leading "; ".
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (!entry.claimElsewhere.empty()) add(entry.claimElsewhere);
    if (!entry.history) return text;
    const StationHistory& history = *entry.history;
    // The failure moment is dereferenced without a test here, so FailedBeyondItsLine must only be
    // true for a history that has one.
    if (FailedBeyondItsLine(entry))
        add(std::string(history.failedInAnEarlierRun ? "an earlier run" : "its run") + " failed at " +
            HistoryMomentText(*history.failedAt) + " (" + FailureOutcomeText(history.failure) + ")");
    // Counts stops outside a lab event; those inside one are left to the event's own note. The
    // count goes on after the naming ends, which gives the remainder: with five such stops three
    // are named and "and 2 stops more" follows.
    std::size_t own = 0;
    for (const HistoryStop& stop : history.stops)
        if (!stop.inLabEvent && ++own <= kMostStopsNamed) add("stopped: " + StopText(stop));
    if (own > kMostStopsNamed) add("and " + std::to_string(own - kMostStopsNamed) + " stops more");
    return text;
}

// A name without a line has "-" in the columns a line would fill.
Row RowOf(const ReportEntry& entry) {
    Row row;
    row[kFile] = EscapeFileName(entry.fileName);
    row[kVerdict] = std::string(VerdictText(entry.verdict));
    FillHistoryCells(row, entry);
    row[kFindings] = FindingsText(entry);
    if (row[kFindings].empty()) row[kFindings] = "-";
    // This runs after the history and findings cells are filled, so a column marked fromLine is
    // reset whatever it held. The outcome is written after the loop, or the loop could wipe the
    // problem text. The early return also keeps the default line fields from being printed as real
    // values.
    if (!entry.isStatusLine) {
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
    // Outcome texts come as code page 437 and are converted, as the adapter's name is, so the row
    // is UTF-8 for its renderers.
    row[kOutcome] = cp437::ToUtf8(OutcomeText(line.outcome));
    FillAdapterCells(row, entry);
    return row;
}

// Returns views of string literals, so the result stays valid without an owner. The switch has no
// default, which lets a compiler warn about an enumerator left out; a value outside the
// enumeration falls through to "-".
std::string_view SelfTestText(AdapterSelfTest test) {
    switch (test) {
    case AdapterSelfTest::kNotRun: return "not run";
    case AdapterSelfTest::kNone: return "none";
    case AdapterSelfTest::kPassed: return "passed";
    case AdapterSelfTest::kFailed: return "failed";
    case AdapterSelfTest::kError: return "error";
    }
    return "-";
}

// Keeps the caller's order and drops a column when a group it belongs to has no data in the whole
// report. A column marked with several groups needs all of them: one that is both fromAdapter and
// fromSelfTest goes away if no record has a self test. Columns with no mark always stay.
std::vector<std::size_t> ShownColumns(const LabReport& report, const std::array<Column, kColumnCount>& order) {
    bool adapters = HasAdapterRecords(report), histories = HasHistories(report), drivers = HasDriverRecords(report);
    bool selfTests = HasSelfTestRecords(report), aer = HasAerRecords(report);
    // Asks FindingsText itself instead of testing fields, so the column appears exactly when some
    // entry would have text in it. The search ends at the first such entry.
    bool findings = std::any_of(report.entries.begin(), report.entries.end(),
                                [](const ReportEntry& entry) { return !FindingsText(entry).empty(); });
    std::vector<std::size_t> shown;
    for (std::size_t column : order)
        if ((adapters || !kColumns[column].fromAdapter) && (histories || !kColumns[column].fromHistory) &&
            (findings || !kColumns[column].fromFindings) && (drivers || !kColumns[column].fromDriver) &&
            (selfTests || !kColumns[column].fromSelfTest) && (aer || !kColumns[column].fromAer))
            shown.push_back(column);
    return shown;
}

// Starts from the full row and changes only what is meant for display: the name is shortened, and
// station and file get their folder through InFolder. Outputs that need whole values take RowOf.
Row ShownRowOf(const ReportEntry& entry) {
    Row row = RowOf(entry);
    // Cut only when there is a record, so a problem text standing in the name cell without one is
    // shown whole.
    if (entry.adapter) row[kAdapterName] = CutToWidth(row[kAdapterName], kAdapterNameShown);
    // A "-" is left alone, or a name without a status line would show a folder in front of a dash.
    if (row[kStation] != "-") row[kStation] = InFolder(entry, row[kStation]);
    row[kFile] = InFolder(entry, row[kFile]);
    return row;
}

// Indexed like the rows from RowOf, so one list from ShownColumns picks matching headings and
// cells.
Row Headings() {
    Row row;
    for (std::size_t column = 0; column < kColumnCount; ++column) row[column] = std::string(kColumns[column].heading);
    return row;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
// character: "é" is two bytes and counts as one. Padding by size() would misalign such names. A
// double-width character also counts as one.
std::size_t DisplayWidth(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string DriverBatchText(const DriverBatch& batch) {
    return batch.firmware + " (" + batch.driver + "): " + std::to_string(batch.flagged) + " of " +
           std::to_string(batch.stations) + " flagged";
}

// Only exactly one takes the singular, so zero reads "0 stations". Both forms are passed in
// because some callers put the plural inside a phrase, as in "history more" and "histories more".
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The one place where seconds become a calendar moment for the texts here. Month and day are cast
// to unsigned to match the %u formats, and the time parts are printed with %lld; changing a type
// in LocalMoment means changing those formats too.
LocalMoment SplitLocalSeconds(long long localSeconds) {
    const HistoryTime t = HistoryTimeOfSeconds(localSeconds);
    return {t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), t.hour, t.minute, t.second};
}

// The year is reduced to two digits, so 2031 is written "31". IsoMoment keeps the full year and
// sorts as text.
std::string HistoryMomentText(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%02u.%02u.%02d %02lld:%02lld:%02lld", m.day, m.month, m.year % 100, m.hour, m.minute, m.second);
}

std::string IsoMoment(long long localSeconds) {
    LocalMoment m = SplitLocalSeconds(localSeconds);
    return Formatted("%04d-%02u-%02uT%02lld:%02lld:%02lld", m.year, m.month, m.day, m.hour, m.minute, m.second);
}

// Adds to the duplicate address code what its outcome text alone leaves out; other codes pass
// through converted to UTF-8.
std::string FailureOutcomeText(StatusCode code) {
    std::string text = cp437::ToUtf8(OutcomeText(code));
    return code == kStatusDuplicateAddress ? text + ", a duplicated node address" : text;
}

// A hold is explained by the connection that holds, any other cause by its error text, and the
// server is added when known. The end is a time of day only, so a stop over midnight reads like
// "23:58:00-00:03:00" after the start's date.
std::string StopText(const HistoryStop& stop) {
    std::string detail = stop.reason.cause == StopCause::kHold ? "by connection " + std::to_string(stop.reason.holder)
                                                               : stop.reason.error;
    if (!stop.reason.server.empty()) detail += " on " + stop.reason.server;
    return std::string(StopCauseText(stop.reason.cause)) + " " + HistoryMomentText(stop.at) + "-" + ClockOfDay(stop.until) +
           " (" + detail + ")";
}

// The caller supplies the total for "of", and SummaryNotes passes the stations with histories in
// the event's folder. A station without a history could not have shown the event, so counting it
// would make the event look smaller.
std::string LabEventText(const LabEvent& event, std::size_t stations) {
    return (event.folder.empty() ? "" : event.folder + ": ") + std::string(StopCauseText(event.cause)) + " " + HistoryMomentText(event.start) + "-" + ClockOfDay(event.end) +
           ", " + std::to_string(event.stations.size()) + " of " + std::to_string(stations) + " stations";
}

// An entry counts only if its name is a station's and its history was read; the folder must match
// exactly, and an empty one matches entries that have no folder.
std::size_t StationsWithHistories(const LabReport& report, std::string_view folder) {
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(), [folder](const ReportEntry& e) {
        return e.stationName && e.history && e.folder == folder;
    }));
}

// Without a status line there is no station field to use, so the file name stands in, escaped
// because it comes from the disk as it is.
std::string StationNameOf(const ReportEntry& entry) {
    return entry.isStatusLine ? entry.line.station : EscapeFileName(entry.fileName);
}

std::string StationLabelOf(const ReportEntry& entry) { return InFolder(entry, StationNameOf(entry)); }

// Call it only for an entry whose history has a failure moment: both are dereferenced without a
// test.
std::string FailureTitle(const ReportEntry& entry) {
    return StationLabelOf(entry) + " failed at " + HistoryMomentText(*entry.history->failedAt) + ": " +
           FailureOutcomeText(entry.history->failure);
}

// A copied folder is tested first, so its wording wins even if fromServer is set too. The reason
// in clock.why is shown only when this machine's clock was used.
std::string ClockText(const ReportClock& clock) {
    if (clock.fromCopy) return MomentText(clock.localSeconds) + ", the server's time when the folder was copied";
    return MomentText(clock.localSeconds) +
           (clock.fromServer ? ", the server's time" : ", this machine's clock (" + clock.why + ")");
}

namespace {

// What one status/ held beyond the stations read, `status` naming it.
void AppendStatusNotes(std::vector<SummaryNote>& notes, const ReportFolder& folder, std::size_t stations,
                       const std::string& status) {
    // Names that were found but not read still count as stations here, so a folder over the
    // reading limit is not called empty.
    if (stations + folder.stationsNotRead == 0) notes.push_back({"no station's status file in " + status + ": flagged", true});
    if (folder.stationsNotRead > 0)
        notes.push_back({status + " holds " + Counted(folder.stationsNotRead, "station's name", "stations' names") +
                             " more than the " + std::to_string(kMostStatusEntries) + " the report reads; not read",
                         true});
    if (folder.otherNames > 0) {
        std::string note = Counted(folder.otherNames, "other name", "other names") + " in " + status +
                           ", no station's file name: flagged";
        // The count in the note covers all other names, and this part says how many of them lie
        // beyond the listed ones.
        if (folder.otherNamesNotRead > 0)
            note += "; the first " + std::to_string(kMostOtherNamesListed) + " are listed, " +
                    std::to_string(folder.otherNamesNotRead) + " not read";
        notes.push_back({note, true});
    }
    if (folder.listingCut)
        notes.push_back(
            {status + " holds more than " + std::to_string(kMostNamesLooked) + " names; the rest were not looked at", true});
}

}  // namespace

// The histories flag is set before the station test, so a history file under a name that is no
// station's still makes the folder mention its window. Stations and flagged count only station
// names, which keeps flagged from exceeding stations.
FolderCounts CountsOfFolder(const LabReport& report, std::string_view folder) {
    FolderCounts counts;
    for (const ReportEntry& entry : report.entries) {
        if (entry.folder != folder) continue;
        counts.histories = counts.histories || entry.history || !entry.historyProblem.empty();
        if (!entry.stationName) continue;
        ++counts.stations;
        if (entry.verdict != Verdict::kOk) ++counts.flagged;
    }
    return counts;
}

std::string FolderHeadlineText(const ReportFolder& folder, const FolderCounts& counts) {
    return folder.label + ": " + std::to_string(counts.stations) + " stations, " + std::to_string(counts.flagged) + " flagged";
}

// Builds the notes in reading order: folders and their status names, missing stations, unreadable
// files, failures, duplicates, lab events, adapters, firmware, claims and last the clock. The
// order of the pushes is the order of the notes. The lists by station share one pattern: count
// everything, name the first kMostNamesAtTheTop, then add one note with the rest.
std::vector<SummaryNote> SummaryNotes(const LabReport& report) {
    std::vector<SummaryNote> notes;
    // A report without folders is one lab: its status notes come here and its clock and window at
    // the very end. With folders, the loop below says all of that per folder instead.
    if (report.folders.empty()) AppendStatusNotes(notes, FolderOfLab(report), CountStations(report), "status/");
    // Each folder has its own clock and window: said with its counts, before what the lab found.
    for (const ReportFolder& folder : report.folders) {
        FolderCounts counts = CountsOfFolder(report, folder.label);
        std::string note = FolderHeadlineText(folder, counts) + " in " + folder.directory + ", judged at " + ClockText(folder.clock);
        if (counts.histories) note += "; failures and stops since " + HistoryMomentText(folder.windowStart);
        notes.push_back({note, false});
        AppendStatusNotes(notes, folder, counts.stations, folder.label + "/status/");
    }
    if (report.expected > 0) {
        int missing = CountMissing(report);
        notes.push_back({"expected " + Counted(static_cast<std::size_t>(report.expected), "station", "stations") + ": " +
                             (missing > 0 ? std::to_string(missing) + " missing, flagged" : std::string("none missing")),
                         missing > 0});
    }
    if (!report.adapterFolderProblem.empty()) notes.push_back({report.adapterFolderProblem + ": no adapter file read", true});
    if (std::size_t problems = CountAdapterProblems(report); problems > 0)
        notes.push_back({Counted(problems, "adapter file", "adapter files") + " in adapter/ no station's record: flagged", true});
    if (!report.historyFolderProblem.empty()) notes.push_back({report.historyFolderProblem + ": no history file read", true});
    if (std::size_t problems = CountHistoryProblems(report); problems > 0)
        notes.push_back({Counted(problems, "history file", "history files") + " in history/ no station's history: flagged", true});
    // One pass gathers the line counts and the failures. The counts are added before the station
    // test, so dropped lines are told even for a name that is no station's.
    std::size_t earlier = 0, damaged = 0, reordered = 0;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.history) continue;
        damaged += entry.history->damaged;
        reordered += entry.history->outOfOrder;
        if (!entry.stationName || !entry.history->failedAt) continue;
        // A history without a status file is told as such and skips the test below, which compares
        // a failure with a status line that this entry does not have.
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
        // Takes a station either for its duplicate text or for its verdict alone; in the second
        // case there is no text, so the fixed reason is used.
        if (!entry.stationName || (entry.duplicate.empty() && entry.verdict != Verdict::kDuplicate)) continue;
        std::string why = entry.duplicate.empty() ? "duplicated node address" : entry.duplicate;
        if (++duplicates <= kMostNamesAtTheTop)
            notes.push_back({"station " + StationLabelOf(entry) + " (" + EscapeFileName(entry.fileName) + "): " + why +
                                 ", no fault of its board: flagged",
                             true});
    }
    if (duplicates > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(duplicates - kMostNamesAtTheTop, "station more", "stations more"), true});
    for (const LabEvent& event : report.labEvents)
        notes.push_back({"LAB EVENT: " + LabEventText(event, StationsWithHistories(report, event.folder)), false});
    // Both counts are always given, so one damaged line reads "1 damaged and 0 doubled or
    // reordered history line dropped, never shown". The plural of "line" follows the sum, not
    // either count.
    if (damaged + reordered > 0)
        notes.push_back({Counted(damaged, "damaged", "damaged") + " and " + Counted(reordered, "doubled or reordered", "doubled or reordered") +
                             " history " + (damaged + reordered == 1 ? "line" : "lines") + " dropped, never shown",
                         false});
    std::size_t findings = 0;
    for (const ReportEntry& entry : report.entries) {
        if (entry.adapterFinding.empty() || !entry.stationName) continue;
        if (++findings <= kMostNamesAtTheTop)
            notes.push_back({"adapter of " + InFolder(entry, entry.line.station) + ": " + entry.adapterFinding, true, false});
    }
    if (findings > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(findings - kMostNamesAtTheTop, "adapter more", "adapters more"), true, false});
    // A batch of boards with one bad firmware stands out beside the others of its driver.
    std::vector<DriverBatch> batches = DriverBatches(report);
    for (std::size_t i = 0; i < batches.size() && i < kMostNamesAtTheTop; ++i)
        notes.push_back({"firmware " + DriverBatchText(batches[i]), false});
    if (batches.size() > kMostNamesAtTheTop)
        notes.push_back({"and " + Counted(batches.size() - kMostNamesAtTheTop, "firmware more", "firmwares more"), false});
    if (!report.claimFolderProblem.empty()) notes.push_back({report.claimFolderProblem + ": no claim read", true});
    // With folders, each headline note already gave its clock and window, and one more for the
    // whole report would contradict folders judged at other times.
    if (!report.folders.empty()) return notes;
    if (HasHistories(report))
        notes.push_back({"failures and stops of the histories since " + HistoryMomentText(WindowStart(report)), false});
    notes.push_back({"judged at " + ClockText(report.clock), false});
    return notes;
}

std::string HeadlineText(const LabReport& report) {
    return std::to_string(CountStations(report)) + " stations, " + std::to_string(CountFlagged(report)) + " flagged";
}

// Cuts by characters, not bytes, so a multi-byte character is never split. With most 4, "abcdef"
// becomes "abc…" while "abcd" stays whole. Zero returns early, since even the ellipsis would be
// too wide and most - 1 would wrap round.
std::string CutToWidth(std::string_view utf8, std::size_t most) {
    if (most == 0) return {};
    std::size_t characters = 0, keep = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        // DecodeUtf8 moves i past the character it reads; the loop has no other step.
        cp437::DecodeUtf8(utf8, i);
        // Remembers the end of the character before the last one allowed, leaving room for the
        // ellipsis. Whether it is needed is known only when one character too many turns up. With
        // most 1 it stays 0 and the result is the ellipsis alone.
        if (++characters == most - 1) keep = i;
        if (characters > most) return std::string(utf8.substr(0, keep)) + "\u2026";
    }
    return std::string(utf8);
}
