// The JSON for tools: one object with the summary, every station's line, adapter record
// and history in full, and the series the page draws.
#include "report/lab_report_output.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/report_rows.h"
#include "report/report_series.h"

namespace {

// A JSON string of text that is UTF-8 already (names come escaped, outcomes converted).
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // The cast matters where char is signed: the bytes of "ü", 0xC3 and 0xBC, would be
        // negative there, pass the test below 0x20 and be escaped as control characters. As
        // unsigned they are copied untouched.
        auto byte = static_cast<unsigned char>(c);
        // A quote or a backslash keeps its own character behind a backslash, so a\b becomes a\\b.
        // Text that was already escaped for display therefore comes back unchanged when the JSON
        // is parsed.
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

// Tests whether a value is there, not what it is: a counter read as 0 prints 0, and one that was
// not read prints null. A reader can so tell the two apart.
template <typename Number>
std::string JsonNumber(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : "null";
}

// The carrier has three answers: true, false, and null when the record does not say. The outer
// test asks whether it is known and the inner one reads it, so a missing carrier is not reported
// as a lost one.
std::string JsonLink(const AdapterLink& link) {
    // The quotes are part of the two words because null has to stay bare; passing the choice
    // through JsonString would turn it into the string "null". Anything but full or half ends as
    // null.
    std::string_view duplex = link.duplex == AdapterDuplex::kFull ? "\"full\"" : link.duplex == AdapterDuplex::kHalf ? "\"half\"" : "null";
    return "{\"state\": " + JsonString(link.state) + ", \"carrier\": " +
           (link.carrier ? (*link.carrier ? "true" : "false") : "null") + ", \"speed_mbs\": " + JsonNumber(link.speed) +
           ", \"duplex\": " + std::string(duplex) + ", \"mtu\": " + JsonNumber(link.mtu) + "}";
}

// Null for a record of the first version: its driver said nothing of itself.
std::string JsonDriverFacts(const AdapterRecord& record) {
    if (!HasDriverFacts(record)) return "null";
    const DriverFacts& facts = record.facts;
    return "{\"name\": " + JsonString(facts.driver) + ", \"version\": " + JsonString(facts.version) +
           ", \"firmware\": " + JsonString(facts.firmware) + ", \"bus_info\": " + JsonString(facts.busInfo) + "}";
}

// The growth is the record's own figure, not the difference of the other two worked out here. So
// it is a number even where start or now is null, and it need not equal now minus start.
std::string JsonCounter(const AdapterCounter& counter) {
    return "{\"start\": " + JsonNumber(counter.start) + ", \"now\": " + JsonNumber(counter.now) +
           ", \"growth\": " + std::to_string(counter.growth) + "}";
}

// Null for a record of the first version, which knew of no self-test.
std::string JsonSelfTest(const AdapterRecord& record) {
    if (record.version < 2) return "null";
    std::string json = "{\"state\": " + JsonString(SelfTestText(record.facts.selfTest)) + ", \"results\": [";
    const std::vector<DriverTestResult>& results = record.facts.selfTestResults;
    // The comma goes before each result but the first, so an empty list gives [] and no comma
    // trails, which JSON would reject. The std::string in the middle is needed, as two C strings
    // cannot be joined by +.
    for (std::size_t i = 0; i < results.size(); ++i)
        json += (i > 0 ? ", " : "") + std::string("{\"name\": ") + JsonString(results[i].name) +
                ", \"value\": " + std::to_string(results[i].value) + "}";
    return json + "]}";
}

// Null for a record of the first version; a device without AER has its counters null.
std::string JsonAer(const AdapterRecord& record) {
    if (record.version < 2) return "null";
    std::string json = "{";
    // Names and counters are joined by index alone: kAerCounterNames[i] must belong to
    // record.aer[i]. A change in the order of one without the other would put figures under the
    // wrong names.
    for (std::size_t i = 0; i < kAerCounterCount; ++i)
        json += (i > 0 ? ", " : "") + JsonString(kAerCounterNames[i]) + ": " + JsonCounter(record.aer[i]);
    return json + "}";
}

// Expects a record that is there, which JsonEntry checks first. The finding is handed in apart
// because it belongs to the report's entry and not to the record.
std::string JsonAdapter(const AdapterRecord& record, const std::string& finding) {
    const AdapterRecordTime& t = record.written;
    // The names and bus texts are converted from code page 437 before JsonString sees them, since
    // that copies high bytes as they are and would otherwise put bytes into the file that are not
    // UTF-8. The ids and the MAC go in unconverted.
    std::string json = "{\"name\": " + JsonString(cp437::ToUtf8(record.adapter)) +
                       ", \"interface\": " + JsonString(cp437::ToUtf8(record.interface)) +
                       ", \"driver\": " + JsonString(cp437::ToUtf8(record.driver)) +
                       ", \"bus\": " + JsonString(cp437::ToUtf8(record.busKind)) +
                       ", \"bus_address\": " + JsonString(cp437::ToUtf8(record.busAddress)) +
                       ", \"ids\": " + JsonString(record.ids) + ", \"mac\": " + JsonString(record.mac) +
                       ", \"driver_facts\": " + JsonDriverFacts(record) + ", \"self_test\": " + JsonSelfTest(record) +
                       ", \"aer\": " + JsonAer(record) +
                       ", \"link_start\": " + JsonLink(record.linkAtStart) + ", \"link_now\": " + JsonLink(record.linkNow) +
                       ", \"errors_grown\": " + std::to_string(AdapterErrorGrowth(record.counters)) +
                       ", \"driver_counters_offered\": " + JsonNumber(record.driverCountersOffered) +
                       ", \"driver_errors_grown\": [";
    // Only the counters picked by GrownDriverErrors are listed one by one; driver_counters_offered
    // stands beside them so that an empty list can be told from a driver that offered no counters.
    std::vector<const DriverCounter*> grown = GrownDriverErrors(record);
    for (std::size_t i = 0; i < grown.size(); ++i)
        json += (i > 0 ? ", " : "") + std::string("{\"counter\": ") + JsonString(grown[i]->name) +
                ", \"start\": " + JsonNumber(grown[i]->counter.start) + ", \"now\": " + JsonNumber(grown[i]->counter.now) +
                ", \"growth\": " + std::to_string(grown[i]->counter.growth) + "}";
    json += "], \"counters\": {";
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i)
        json += (i > 0 ? ", " : "") + JsonString(kAdapterCounterNames[i]) + ": " + JsonCounter(record.counters[i]);
    // Built from the record's own date fields with leading zeros, as in 2024-03-05T07:08:09, so
    // that the texts sort by time. No zone is written, as the record's fields hold none.
    json += "}, \"written\": " +
            JsonString(Formatted("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
    // An empty finding means there is nothing to say of the adapter and is written as null, so a
    // tool tests for null and not for an empty string.
    return json + ", \"finding\": " + (finding.empty() ? std::string("null") : JsonString(finding)) + "}";
}

// The quotes come with the moment: a known one is a JSON string and an unknown one a bare null, so
// callers add none of their own.
std::string JsonMoment(const std::optional<long long>& at) { return at ? JsonString(IsoMoment(*at)) : "null"; }

// Megabytes a second, two places: finer says nothing a technician reads.
std::string JsonRates(const std::vector<double>& rates) {
    // The rates come in as bytes a second and are divided here: 2.5 times kBytesPerMegabyte prints
    // as 2.50. No rates at all give [], a valid empty list.
    std::string json = "[";
    for (std::size_t i = 0; i < rates.size(); ++i) json += (i > 0 ? ", " : "") + Formatted("%.2f", rates[i] / kBytesPerMegabyte);
    return json + "]";
}

// The caller must have checked that entry.history is set, as it is dereferenced at once. The rates
// may be null, for a station that has none in the series, and mb_per_s is then an empty list
// rather than a missing key.
std::string JsonHistory(const ReportEntry& entry, const std::vector<double>* rates) {
    const StationHistory& h = *entry.history;
    std::string json = "{\"runs\": " + std::to_string(h.runs) + ", \"lines\": " + std::to_string(h.lines) +
                       ", \"damaged_lines\": " + std::to_string(h.damaged) +
                       ", \"reordered_lines\": " + std::to_string(h.outOfOrder) +
                       ", \"last_line_in_the_making\": " + (h.lastLineInTheMaking ? "true" : "false") +
                       ", \"first_line\": " + JsonMoment(h.firstLine) + ", \"last_line\": " + JsonMoment(h.lastLine) +
                       ", \"failed_at\": " + JsonMoment(h.failedAt);
    // Hangs on failedAt and not on the failure code, so failed_at and failure are either both
    // given or both null, and a code left in an unset field is not shown as a failure.
    json += ", \"failure\": " + (h.failedAt ? JsonString(cp437::ToUtf8(OutcomeText(h.failure))) : std::string("null"));
    json += ", \"failed_in_an_earlier_run\": " + std::string(h.failedInAnEarlierRun ? "true" : "false");
    // The station has been silent since its last line, but that is said only under the stale
    // verdict. Under another verdict the same moment appears as last_line alone.
    json += ", \"stale_since\": " + JsonMoment(entry.verdict == Verdict::kStale ? h.lastLine : std::nullopt);
    json += ", \"first_adapter_event\": " + JsonMoment(h.firstAdapterEvent);
    json += ", \"adapter_event\": " + (h.firstAdapterEvent ? JsonString(h.adapterEvent) : std::string("null"));
    json += ", \"mb_per_s\": " + (rates ? JsonRates(*rates) : std::string("[]"));
    // The count is a field of its own and not the length of the list that follows, so a change to
    // what is listed leaves it alone.
    json += ", \"runs_failed\": " + std::to_string(h.runsFailed) + ", \"failures\": [";
    for (std::size_t i = 0; i < h.failures.size(); ++i)
        json += std::string(i > 0 ? ", " : "") + "{\"at\": " + JsonString(IsoMoment(h.failures[i].at)) +
                ", \"outcome_code\": " + std::to_string(h.failures[i].outcome) +
                ", \"outcome\": " + JsonString(FailureOutcomeText(h.failures[i].outcome)) + "}";
    // Each span holds more than its beginning; only its first moment is written here.
    json += "], \"run_starts\": [";
    for (std::size_t i = 0; i < h.runSpans.size(); ++i)
        json += std::string(i > 0 ? ", " : "") + JsonString(IsoMoment(h.runSpans[i].first));
    json += "], \"interleaved_lines\": " + std::to_string(h.interleaved) + ", \"stops\": [";
    // Each stop is told twice: cause is the short kind to filter by, why the full reason to read.
    // lab_event marks a stop that was also counted in an event of the lab, so a tool can leave it
    // out when it looks for faults of one station.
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
std::string JsonEntry(const ReportEntry& entry, const LabSeries* series, const std::vector<double>* rates) {
    std::string json = "{";
    if (!entry.folder.empty()) json += "\"folder\": " + JsonString(entry.folder) + ", ";
    // EscapeFileName makes the name printable first and JsonString then escapes the backslashes
    // this brings in. A parser gets back the visible form, not the raw bytes of the name.
    json += "\"file\": " + JsonString(EscapeFileName(entry.fileName));
    // An entry has one of two shapes: the fields of its status line, or the problem that kept it
    // from being one. The fields of a line that was not understood are so not passed off as
    // values.
    if (entry.isStatusLine) {
        const StatusLine& line = entry.line;
        // LineSeconds can give nothing for the line's date and time. Then server_time is null,
        // while date and time below still show the digits of the line itself.
        std::optional<long long> at = LineSeconds(line);
        json += ", \"station\": " + JsonString(line.station);
        json += ", \"server_time\": " + (at ? JsonString(IsoMoment(*at)) : std::string("null"));
        json += ", \"date\": " + JsonString(Formatted("%02d.%02d.%02d", line.day, line.month, line.year));
        json += ", \"time\": " + JsonString(Formatted("%02d:%02d:%02d", line.hour, line.minute, line.second));
        // Hours and minutes are made one number: 25 hours and 10 minutes become 1510. The hours
        // are not cut at a day.
        json += ", \"run_minutes\": " + std::to_string(line.runHours * 60 + line.runMinutes);
        json += ", \"speed_kbs\": " + std::to_string(line.speed);
        json += ", \"outcome_code\": " + std::to_string(line.outcome);
        json += ", \"outcome\": " + JsonString(cp437::ToUtf8(OutcomeText(line.outcome)));
    } else {
        json += ", \"problem\": " + JsonString(entry.problem);
    }
    if (entry.isStatusLine)
        json += ", \"adapter\": " + (entry.adapter ? JsonAdapter(*entry.adapter, entry.adapterFinding) : std::string("null"));
    if (!entry.adapterProblem.empty()) json += ", \"adapter_problem\": " + JsonString(entry.adapterProblem);
    // Three cases are kept apart: no key when no station of the lab has a history or the entry is
    // no station, null when others have one but this station has none, and else the object.
    if (entry.stationName && series)
        json += ", \"history\": " + (entry.history ? JsonHistory(entry, rates) : std::string("null"));
    if (!entry.historyProblem.empty()) json += ", \"history_problem\": " + JsonString(entry.historyProblem);
    if (!entry.duplicate.empty()) json += ", \"duplicate\": " + JsonString(entry.duplicate);
    return json + ", \"verdict\": " + JsonString(VerdictText(entry.verdict)) + "}";
}


// The text begins with a comma because it is set into the middle of the "run" object, after
// lab_mb_per_s. For a single folder it is empty, and the object closes properly without it.
std::string FolderRates(const LabReport& report, const LabSeries& series) {
    if (report.folders.empty()) return {};
    std::string json = ", \"folders_mb_per_s\": {";
    // The label comes from the report and the rates from the series by the same index, so
    // LabSeriesOf has to keep its folders in the report's order.
    for (std::size_t i = 0; i < report.folders.size(); ++i)
        json += (i > 0 ? ", " : "") + JsonString(report.folders[i].label) + ": " + JsonRates(series.folders[i]);
    return json + "}";
}

std::string ClockCopyNote() {
    return "the server's time when the folder was copied, from its " + std::string(kServerTimeFileName);
}

// Writes one or two members of an object that the caller has open, with no comma at the end.
// `between` separates the two: a line break for the top of the file, a blank inside a folder's
// one-line object.
std::string JsonClock(const ReportClock& clock, std::string_view between) {
    std::string json = "\"clock\": " + JsonString(clock.fromServer ? "server" : "this machine");
    // The copied time is asked about first, so its note wins over the reason in `why`. A clock
    // taken directly from the server gets no note.
    if (clock.fromCopy) json += std::string(between) + "\"clock_note\": " + JsonString(ClockCopyNote());
    else if (!clock.fromServer) json += std::string(between) + "\"clock_note\": " + JsonString(clock.why);
    return json;
}

// Each folder of a lab of several by itself: its clock, window, counts and problems.
std::string JsonFolders(const LabReport& report) {
    std::string json = "\"folders\": [";
    for (std::size_t i = 0; i < report.folders.size(); ++i) {
        const ReportFolder& folder = report.folders[i];
        std::array<std::size_t, kVerdicts.size()> verdicts{};
        // The count is kept at the verdict's own enum value but printed below beside kVerdicts[v].
        // This holds only while kVerdicts lists the verdicts in the enum's order, from 0 and
        // without gaps; a new verdict has to go into both.
        for (const ReportEntry& entry : report.entries)
            if (entry.stationName && entry.folder == folder.label) ++verdicts[static_cast<std::size_t>(entry.verdict)];
        FolderCounts counts = CountsOfFolder(report, folder.label);
        json += std::string(i > 0 ? ",\n  " : "\n  ") + "{\"folder\": " + JsonString(folder.label) +
                ", \"directory\": " + JsonString(folder.directory) + ", \"made\": " +
                JsonString(IsoMoment(folder.clock.localSeconds)) + ", " + JsonClock(folder.clock, ", ") +
                ", \"window_start\": " + JsonString(IsoMoment(folder.windowStart)) +
                ", \"stations\": " + std::to_string(counts.stations) + ", \"flagged\": " + std::to_string(counts.flagged) +
                ", \"verdicts\": {";
        for (std::size_t v = 0; v < kVerdicts.size(); ++v)
            json += (v > 0 ? ", " : "") + JsonString(VerdictText(kVerdicts[v])) + ": " + std::to_string(verdicts[v]);
        json += "}, \"other_names\": " + std::to_string(folder.otherNames) +
                ", \"other_names_not_read\": " + std::to_string(folder.otherNamesNotRead) +
                ", \"stations_not_read\": " + std::to_string(folder.stationsNotRead) +
                ", \"cut_short\": " + (IsCutShort(folder) ? "true" : "false") +
                ", \"problems\": [";
        // Up to three problems are joined, and the empty ones skipped. The comma depends on what
        // has been written so far and not on a position, so a problem in the last folder alone
        // still gives a valid list.
        std::string problems;
        for (const std::string* problem : {&folder.adapterFolderProblem, &folder.historyFolderProblem, &folder.claimFolderProblem})
            if (!problem->empty()) problems += (problems.empty() ? "" : ", ") + JsonString(*problem);
        json += problems + "]}";
    }
    return json + "\n],\n";
}

}  // namespace

// Puts the object together by hand from top to bottom. Each part but the last ends with its own
// comma, so an optional part can drop out whole without leaving a stray one.
std::string FormatReportJson(const LabReport& report, std::string_view directory) {
    std::string json = "{\n\"made\": " + JsonString(IsoMoment(report.clock.localSeconds)) + ",\n";
    json += JsonClock(report.clock, ",\n") + ",\n";
    // For several folders each one names its own directory, and the `directory` argument goes
    // unused.
    if (report.folders.empty())
        json += "\"directory\": " + JsonString(EscapeFileName(directory)) + ",\n";
    else
        json += JsonFolders(report);
    json += "\"summary\": {\"stations\": " + std::to_string(CountStations(report)) +
            ", \"flagged\": " + std::to_string(CountFlagged(report)) + ", \"verdicts\": {";
    // Every verdict gets its key even when its count is 0, so a tool need not handle a missing
    // one. Names that are no stations are left out here and counted under other_names.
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
    if (HasHistories(report)) {
        // The lab's window is the widest of its folders'.
        long long windowStart = WindowStart(report);
        // The first folder replaces the start value and the later ones can only move it back: 100,
        // 40 and 70 give 100, 40 and 40. With no folders the loop does nothing and the value above
        // stands. The address test needs `folder` to be a reference, not a copy.
        for (const ReportFolder& folder : report.folders)
            windowStart = &folder == &report.folders.front() ? folder.windowStart : std::min(windowStart, folder.windowStart);
        json += "\"window_start\": " + JsonString(IsoMoment(windowStart)) + ",\n\"lab_events\": [";
        for (std::size_t i = 0; i < report.labEvents.size(); ++i) {
            const LabEvent& event = report.labEvents[i];
            std::string names;
            for (const std::string& station : event.stations) names += (names.empty() ? "" : ", ") + JsonString(station);
            // Counted within the event's own folder, so that a stop of a whole folder does not
            // look small against the stations of the others.
            std::size_t of = StationsWithHistories(report, event.folder);
            json += std::string(i > 0 ? ", " : "") + "{" +
                    (event.folder.empty() ? "" : "\"folder\": " + JsonString(event.folder) + ", ") +
                    "\"cause\": " + JsonString(StopCauseText(event.cause)) +
                    ", \"start\": " + JsonString(IsoMoment(event.start)) + ", \"end\": " + JsonString(IsoMoment(event.end)) +
                    ", \"stations\": [" + names + "], \"of\": " + std::to_string(of) +
                    ", \"text\": " + JsonString(LabEventText(event, of)) + "}";
        }
        json += "],\n";
    }
    LabSeries series = LabSeriesOf(report);
    bool histories = HasHistories(report);
    // No points means no run to draw, and the test also guards the division below. A run of 3600
    // seconds with 240 points gives 15.0 seconds a point.
    if (series.window.points > 0)
        json += "\"run\": {\"start\": " + JsonString(IsoMoment(series.window.start)) +
                ", \"end\": " + JsonString(IsoMoment(series.window.end)) + ", \"seconds_per_point\": " +
                Formatted("%.1f", static_cast<double>(series.window.end - series.window.start) / series.window.points) +
                ", \"lab_mb_per_s\": " + JsonRates(series.lab) + FolderRates(report, series) + "},\n";
    else if (histories)
        json += "\"run\": null,\n";
    // The series' stations come in the entries' order: one walk joins each to its rates.
    std::string stations, others;
    // The pointer moves on only when its station is the entry at hand, so entries without rates
    // are passed over. Entries are matched by address: the series must have been made from this
    // very report, and a station out of order would leave itself and those after it without rates.
    auto rates = series.stations.begin();
    for (const ReportEntry& entry : report.entries) {
        std::string& list = entry.stationName ? stations : others;
        const std::vector<double>* own = nullptr;
        if (rates != series.stations.end() && rates->first == &entry) own = &(rates++)->second;
        list += (list.empty() ? "  " : ",\n  ") + JsonEntry(entry, histories ? &series : nullptr, own);
    }
    json += "\"stations\": [\n" + stations + (stations.empty() ? "" : "\n") + "],\n";
    json += "\"other_names\": [\n" + others + (others.empty() ? "" : "\n") + "]\n}\n";
    return json;
}
