// The lab report's judging: each name's contents taken for a status line or not, the
// verdict of every line, and the order of the table. The folder itself is read in
// lab_report_files.cpp, the outputs made by the renderers of lab_report_output.h, and
// the command that joins them is report_command.cpp.
#include "report/lab_report.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "ground/cp437.h"

namespace {

// A line that fails only because a station (or an editor) wrote it in UTF-8: worth its
// own word, since the fix is on the station's side.
bool IsStatusLineInUtf8(std::string_view contents) {
    // Without the cast, a signed char would hold bytes from 0x80 up as negative numbers and the
    // test would miss them. Plain ASCII reads the same in both encodings, so converting it could
    // not change the parse that already failed.
    bool wide = std::any_of(contents.begin(), contents.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!wide || !cp437::IsStrictUtf8(contents)) return false;
    StatusLine ignored;
    // The converted text must pass the same strict parser whole. Its fields are thrown away, since
    // the caller reports the encoding and not the values.
    return ParseStatusLine(cp437::FromUtf8(contents), ignored) == StatusLineProblem::kNone;
}

// One code point of cp437 as ToUtf8 writes it, one that DOS takes in a name.
bool IsExtensionCharacter(std::string_view utf8) {
    // The character is converted there and back and must come out as the same bytes. One that does
    // not survive as exactly one cp437 byte is refused here, whatever FromUtf8 made of it.
    std::string byte = cp437::FromUtf8(utf8);
    if (byte.size() != 1 || cp437::ToUtf8(byte) != utf8) return false;
    // Control codes below 0x20 are refused, and so are the characters that DOS keeps for paths,
    // wildcards and redirection.
    auto c = static_cast<unsigned char>(byte[0]);
    return c >= 0x20 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

// Builds a fresh entry, so isStatusLine keeps its default and JudgeEntries later arrives at the
// same verdict for it.
ReportEntry UnreadableEntry(std::string name, std::string problem) {
    ReportEntry entry;
    entry.fileName = std::move(name);
    entry.problem = std::move(problem);
    entry.verdict = Verdict::kUnreadable;
    return entry;
}

// Parses the contents and, when that fails, picks the most telling reason. A good line leaves here
// without a judged verdict, because that needs the report's clock and the other entries. Whether
// the name is a station's is not looked at here either.
ReportEntry EntryOfContents(std::string name, std::string_view contents) {
    ReportEntry entry;
    entry.fileName = std::move(name);
    StatusLineProblem problem = ParseStatusLine(contents, entry.line);
    if (problem == StatusLineProblem::kNone) {
        entry.isStatusLine = true;
        return entry;
    }
    // The encoding is tested before the length. A UTF-8 line takes more bytes than its cp437 form
    // and may pass the limit for that reason alone, so the other order would call it too long and
    // hide the real cause.
    if (IsStatusLineInUtf8(contents)) return UnreadableEntry(std::move(entry.fileName), "UTF-8 text, not code page 437");
    if (contents.size() > kLongestStatusLine) return UnreadableEntry(std::move(entry.fileName), "too long for a status line");
    // Returning a new entry also drops whatever the failed parse left in entry.line.
    return UnreadableEntry(std::move(entry.fileName), std::string(DescribeStatusLineProblem(problem)));
}

// Accepts six lowercase hex digits, alone or followed by a dot and one to three characters.
// "0a1b2c" and "0a1b2c.ok" pass, while "0A1B2C", "0a1b2" and "0a1b2c." fail, the last because
// nothing follows its dot.
bool IsStationFileName(std::string_view name) {
    constexpr std::size_t kDigits = 6;
    if (name.size() < kDigits) return false;
    for (char c : name.substr(0, kDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    std::string_view rest = name.substr(kDigits);
    if (rest.empty()) return true;
    // The strict UTF-8 check has to come before the loop below, which decodes without checking for
    // malformed bytes and moves on by the length it is given.
    if (rest.front() != '.' || rest.back() == ' ' || !cp437::IsStrictUtf8(rest)) return false;
    rest.remove_prefix(1);
    // The limit of three is on characters, not bytes: an accented letter takes two bytes in UTF-8
    // but one place in a DOS extension. The loop header counts characters while the body moves the
    // byte index.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < rest.size(); ++characters) {
        char32_t cp = 0;
        std::size_t length = cp437::DecodeStrictUtf8(rest, i, cp);
        if (!IsExtensionCharacter(rest.substr(i, length))) return false;
        i += length;
    }
    return characters >= 1 && characters <= 3;
}

// Turns the line's date and time into seconds since the start of 1970, with no time zone applied,
// so the result compares directly with report.clock.localSeconds. A line whose fields name no real
// moment gives nullopt, which callers must test before reading.
std::optional<long long> LineSeconds(const StatusLine& line) {
    using namespace std::chrono;
    // The time of day is checked by hand because date.ok() below covers just the calendar date.
    if (line.year < 0 || line.hour < 0 || line.hour > 23 || line.minute < 0 || line.minute > 59 || line.second < 0 ||
        line.second > 59)
        return std::nullopt;
    // Two-digit years turn over at 70: 70 becomes 1970 and 99 becomes 1999, while 0 becomes 2000
    // and 69 becomes 2069.
    int fullYear = line.year < 70 ? 2000 + line.year : 1900 + line.year;
    // A negative month or day is raised to 0, which date.ok() refuses. Cast as it stands, it would
    // wrap to a huge unsigned number.
    year_month_day date{year(fullYear), month(static_cast<unsigned>(std::max(line.month, 0))),
                        day(static_cast<unsigned>(std::max(line.day, 0)))};
    if (!date.ok()) return std::nullopt;
    long long days = sys_days(date).time_since_epoch().count();
    // One day after the start of 1970 at 01:01:01 gives 86400 + 3600 + 60 + 1 = 90061.
    return days * 86400 + line.hour * 3600 + line.minute * 60 + line.second;
}

// Ends with either entry.adapter or entry.adapterProblem set, never both from one call. The
// entry's status line must be parsed first, since its station is what the record is checked
// against.
void JoinAdapterRecord(ReportEntry& entry, std::string_view contents) {
    AdapterRecord record;
    AdapterRecordProblem problem = ParseAdapterRecord(contents, record);
    if (problem != AdapterRecordProblem::kNone) {
        // The length is named in place of the parser's own reason when the file is over the limit,
        // as the parser's complaint would then be a mere consequence.
        entry.adapterProblem = contents.size() > kLongestAdapterRecord ? "too long for an adapter record"
                                                                        : std::string(DescribeAdapterRecordProblem(problem));
        return;
    }
    // A copy of another station's record under this name says nothing of this one.
    if (entry.isStatusLine && record.station != entry.line.station) {
        entry.adapterProblem = "the record of station " + record.station;
        return;
    }
    // Where the entry has no readable status line there is no station to compare with, and the
    // record is taken as it stands.
    entry.adapter = record;
}

// Collects each sign of trouble as a short phrase and joins them with commas. An empty result
// means nothing was found, and JudgeEntries relies on that: a non-empty one turns an otherwise
// fine line into kAdapter. A usualSpeed of 0 switches off the comparison with the lab.
std::string AdapterFinding(const AdapterRecord& record, std::int64_t usualSpeed) {
    std::vector<std::string> found;
    if (std::string selfTest = SelfTestFindingText(record); !selfTest.empty()) found.push_back(selfTest);
    if (std::uint64_t errors = AdapterErrorGrowth(record.counters); errors > 0)
        found.push_back("errors +" + std::to_string(errors));
    if (std::string driverErrors = DriverErrorsText(record); !driverErrors.empty())
        found.push_back("driver " + driverErrors);
    for (std::size_t i = 0; i < kAerCounterCount; ++i)
        if (record.aer[i].growth > 0)
            found.push_back("AER " + std::string(kAerCounterNames[i]) + " +" + std::to_string(record.aer[i].growth));
    if (std::uint64_t changes = record.counters[kCounterCarrierChanges].growth; changes > 0)
        found.push_back("carrier changed " + std::to_string(changes) + (changes == 1 ? " time" : " times"));
    const AdapterLink& start = record.linkAtStart;
    const AdapterLink& now = record.linkNow;
    if (now.carrier == false) found.push_back("link down");
    // A link is called slow once at most, and a drop during the run comes first. From 1000 to 100
    // it reads "link slower: 1000 -> 100 Mb/s". A link that started at 100 and stayed there is
    // measured against the lab's usual speed instead. Without a starting speed neither phrase
    // appears.
    if (start.speed && now.speed && *now.speed < *start.speed)
        found.push_back("link slower: " + std::to_string(*start.speed) + " -> " + std::to_string(*now.speed) + " Mb/s");
    else if (start.speed && usualSpeed > 0 && *start.speed < usualSpeed)
        found.push_back("link came up at " + std::to_string(*start.speed) + " Mb/s, the lab's at " +
                        std::to_string(usualSpeed));
    // Half duplex at either end of the run is enough, so a link that has since recovered is still
    // named.
    if (start.duplex == AdapterDuplex::kHalf || now.duplex == AdapterDuplex::kHalf) found.push_back("half duplex");
    std::string text;
    for (const std::string& part : found) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The returned pointers refer to elements of record.driverCounters. They hold only while the
// record lives and that list is not changed, so a temporary record must not be passed in.
std::vector<const DriverCounter*> DriverErrorCounters(const AdapterRecord& record) {
    // The rule goes by the driver's own name; a record without it has the kernel's.
    const std::string& driver = record.facts.driver != "-" ? record.facts.driver : record.driver;
    std::vector<const DriverCounter*> errors;
    for (const DriverCounter& c : record.driverCounters)
        if (IsDriverErrorCounter(driver, c.name)) errors.push_back(&c);
    return errors;
}

// Keeps the record's own order of counters, and its pointers have the same lifetime as those of
// DriverErrorCounters.
std::vector<const DriverCounter*> GrownDriverErrors(const AdapterRecord& record) {
    std::vector<const DriverCounter*> grown = DriverErrorCounters(record);
    std::erase_if(grown, [](const DriverCounter* c) { return c->counter.growth == 0; });
    return grown;
}

std::string DriverErrorsText(const AdapterRecord& record) {
    // A driver with a counter per queue may grow dozens at once; a few tell the story.
    constexpr std::size_t kMostNamed = 3;
    // With five grown counters the text names the first three with their growth and ends in " and
    // 2 more". With three or fewer it names them all, and with none it is empty, which
    // AdapterFinding takes as nothing to report.
    std::vector<const DriverCounter*> grown = GrownDriverErrors(record);
    std::string text;
    for (std::size_t i = 0; i < grown.size() && i < kMostNamed; ++i)
        text += (i > 0 ? ", " : "") + grown[i]->name + " +" + std::to_string(grown[i]->counter.growth);
    if (grown.size() > kMostNamed) text += " and " + std::to_string(grown.size() - kMostNamed) + " more";
    return text;
}

// The self-test field is read only from record version 2 on. An older record counts as not failed,
// whatever that field holds.
bool SelfTestFailed(const AdapterRecord& record) {
    AdapterSelfTest test = record.facts.selfTest;
    return record.version >= 2 && (test == AdapterSelfTest::kFailed || test == AdapterSelfTest::kError);
}

// Returns an empty text unless SelfTestFailed holds. A test that ended in error is reported as
// such without looking at single results.
std::string SelfTestFindingText(const AdapterRecord& record) {
    if (!SelfTestFailed(record)) return {};
    if (record.facts.selfTest == AdapterSelfTest::kError) return "self-test ended in error";
    std::vector<const DriverTestResult*> failing;
    // A result of zero is a pass, and any other value marks that test as failed.
    for (const DriverTestResult& test : record.facts.selfTestResults)
        if (test.value != 0) failing.push_back(&test);
    // A driver may flag the test failed without saying which of its tests did.
    if (failing.empty()) return "self-test failed";
    // Names the first failing test and counts the rest, so three failures give the first name
    // followed by " and 2 more".
    std::string text = "self-test failed: " + failing.front()->name;
    if (failing.size() > 1) text += " and " + std::to_string(failing.size() - 1) + " more";
    return text;
}

bool HasAer(const AdapterRecord& record) {
    return std::any_of(record.aer.begin(), record.aer.end(),
                       [](const AdapterCounter& c) { return c.start || c.now || c.growth > 0; });
}

std::string AerGrowthText(const AdapterRecord& record) {
    std::string text;
    for (std::size_t i = 0; i < kAerCounterCount; ++i)
        if (record.aer[i].growth > 0)
            text += (text.empty() ? "" : ", ") + std::string(kAerCounterNames[i]) + " +" + std::to_string(record.aer[i].growth);
    return text;
}

// Applies the same version limit as SelfTestFailed but also counts tests that passed: one record
// with any outcome other than kNotRun is enough.
bool HasSelfTestRecords(const LabReport& report) {
    return std::any_of(report.entries.begin(), report.entries.end(), [](const ReportEntry& entry) {
        return entry.adapter && entry.adapter->version >= 2 && entry.adapter->facts.selfTest != AdapterSelfTest::kNotRun;
    });
}

bool HasAerRecords(const LabReport& report) {
    return std::any_of(report.entries.begin(), report.entries.end(),
                       [](const ReportEntry& entry) { return entry.adapter && HasAer(*entry.adapter); });
}

// A "-" stands for a fact that was not given. The kernel's name in record.driver does not count
// here, although DriverErrorCounters falls back on it, so a record with that name alone has no
// driver facts.
bool HasDriverFacts(const AdapterRecord& record) {
    const DriverFacts& facts = record.facts;
    return facts.driver != "-" || facts.version != "-" || facts.firmware != "-" || !record.driverCounters.empty();
}

bool HasDriverRecords(const LabReport& report) {
    return std::any_of(report.entries.begin(), report.entries.end(),
                       [](const ReportEntry& entry) { return entry.adapter && HasDriverFacts(*entry.adapter); });
}

// Groups stations by the pair of driver and firmware. The map keeps its keys sorted, so the list
// comes out by driver and then by firmware. The entries must have been judged before, because the
// flagged count reads their verdicts.
std::vector<DriverBatch> DriverBatches(const LabReport& report) {
    std::map<std::pair<std::string, std::string>, DriverBatch> batches;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.stationName || !entry.adapter || !HasDriverFacts(*entry.adapter)) continue;
        const DriverFacts& facts = entry.adapter->facts;
        // The first station of a pair creates its batch here. Later ones find it again and write
        // the same two names over themselves.
        DriverBatch& batch = batches[{facts.driver, facts.firmware}];
        batch.driver = facts.driver;
        batch.firmware = facts.firmware;
        ++batch.stations;
        // Any verdict but kOk counts, including those that have nothing to do with the adapter.
        if (entry.verdict != Verdict::kOk) ++batch.flagged;
    }
    std::vector<DriverBatch> list;
    // Moving is fine because the map is not used again after this loop.
    for (auto& [key, batch] : batches) list.push_back(std::move(batch));
    return list;
}

namespace {

// A completed cycle and a finished test are the only outcomes that are not failures, so a status
// code added later counts as a failure until it is listed here.
bool IsFailure(std::int32_t outcome) { return outcome != kStatusCycleComplete && outcome != kStatusTestEnd; }

// What of the adapter grew from one line to the next, in a few words; empty for nothing.
std::string AdapterGrowth(const HistoryLine& before, const HistoryLine& line) {
    // Differences are taken only when the later number is larger, so a counter that fell back, as
    // after a reset, adds nothing.
    std::string grown;
    if (line.errors > before.errors) grown = "errors +" + std::to_string(line.errors - before.errors);
    if (line.carrierChanges > before.carrierChanges)
        grown += (grown.empty() ? "" : ", ") + std::string("carrier +") +
                 std::to_string(line.carrierChanges - before.carrierChanges);
    return grown;
}

}  // namespace

namespace {

// Lines that go on a run after another run began: numbers growing past what that run had
// when it was left. A late copy of a line already read repeats its number and is not one.
std::size_t CountInterleavedLines(std::string_view contents) {
    // Take the lines A1, A2, B1, A3, B2 of two runs. B1 makes B the current run, and A3 then
    // counts once, because A is no longer current and 3 is above its highest number, 2. B2 does
    // not count: the current run changes when a new run id appears, not when an old run writes
    // again.
    std::map<std::uint64_t, std::uint32_t> highest;  // by run id
    std::uint64_t current = 0;
    std::size_t interleaved = 0;
    // The search starts afresh after each line is cut off the front, so the position is relative
    // to what remains. A tail without its line ending is not counted.
    for (std::size_t end = contents.find("\r\n"); end != std::string_view::npos; end = contents.find("\r\n")) {
        HistoryLine line;
        bool read = ParseHistoryLine(contents.substr(0, end), line);
        // The line is removed before its parse result is looked at. If an unreadable line skipped
        // this step, the loop would find it again forever.
        contents.remove_prefix(end + 2);
        if (!read || line.runId == 0) continue;
        auto seen = highest.find(line.runId);
        // The old highest number has to be read here, before the update below raises it to this
        // line's own.
        if (seen != highest.end() && line.runId != current && line.sequence > seen->second) ++interleaved;
        std::uint32_t& top = highest[line.runId];
        top = std::max(top, line.sequence);
        // Inserting into a std::map leaves its iterators valid, end() included. The lookup
        // therefore still tells whether the run was unknown before this line, although the entry
        // exists by now.
        if (seen == highest.end()) current = line.runId;
    }
    return interleaved;
}

// Only failures in the window count: of the newest run that failed there.
void NarrowToWindow(StationHistory& history, long long from) {
    // Starts again from the full recorded lists, so it can be called repeatedly with different
    // windows. JoinHistory first calls it with no lower limit and JudgeEntries then with the
    // report's window.
    history.failures = history.recordedFailures;
    history.stops = history.recordedStops;
    std::erase_if(history.failures, [from](const HistoryFailure& f) { return f.at < from; });
    // A stop is kept by its end and not its start, so one that began before the window and reached
    // into it still counts.
    std::erase_if(history.stops, [from](const HistoryStop& stop) { return stop.until < from; });
    // An unset failedAt is the sign that nothing failed in the window. The failure code and
    // failedInAnEarlierRun are not cleared, so they mean something only once failedAt has been
    // tested.
    history.failedAt.reset();
    history.runsFailed = 0;
    for (const HistoryFailure& failure : history.failures) {
        // The recorded list holds at most one failure for each run, so this counts runs. The
        // fields below are overwritten each time, which leaves those of the last run that failed.
        ++history.runsFailed;
        history.failedAt = failure.at;
        history.failure = failure.outcome;
        // The run number is an index into runSpans, which must be filled before this is called.
        // With three runs, a failure in run 1 is an earlier one (2 < 3), while one in run 2
        // belongs to the newest (3 < 3 is false).
        history.failedInAnEarlierRun = failure.run + 1 < history.runSpans.size();
    }
}

}  // namespace

// Condenses a history file into the facts the report needs: spans of runs, data points, failures,
// stops and the first adapter event. The entry gets either a history or a historyProblem. The size
// limit is checked first, so an oversized file is never parsed.
void JoinHistory(ReportEntry& entry, std::string_view contents) {
    if (contents.size() > kHistoryReadLimit) {
        entry.historyProblem = "too long for a history file";
        return;
    }
    History parsed = ParseHistory(contents);
    StationHistory history;
    history.runs = parsed.runs.size();
    history.outOfOrder = parsed.outOfOrder;
    // Counted from the raw text because it depends on the order in which lines of different runs
    // stand in the file.
    history.interleaved = CountInterleavedLines(contents);
    history.lastLineInTheMaking = parsed.cutShort;
    // The unfinished last line is reported on its own and so is taken out of the damaged count.
    // This relies on ParseHistory having counted it there.
    history.damaged = parsed.damaged - (parsed.cutShort ? 1 : 0);
    for (std::size_t run = 0; run < parsed.runs.size(); ++run) {
        HistoryLine before;  // the growth counts from a run's start
        // The calls to front() and back() below need at least one line in each parsed run.
        const std::vector<HistoryLine>& lines = parsed.runs[run].lines;
        HistoryRunSpan span;
        span.runId = parsed.runs[run].runId;
        span.first = HistorySeconds(lines.front().at);
        span.ended = lines.back().kind == HistoryKind::kEnd;
        for (const HistoryLine& line : lines) {
            long long at = HistorySeconds(line.at);
            ++history.lines;
            if (!history.firstLine) history.firstLine = at;
            history.lastLine = at;
            // The span takes the latest moment seen, not that of the last line, so a clock set
            // back during the run does not shorten it. The history's lastLine above does follow
            // the order of reading.
            span.last = std::max(span.last, at);
            if (line.bytes > 0) history.points.push_back({at, line.spanMinutes, line.bytes});
            // Only the first failure of a run is recorded. Runs are handled one after another, so
            // comparing with the last recorded failure is enough to tell whether this run already
            // has one.
            if (IsFailure(line.outcome) && (history.recordedFailures.empty() || history.recordedFailures.back().run != run))
                history.recordedFailures.push_back({at, static_cast<StatusCode>(line.outcome), run});
            // The line carries the moment the stop began and how long it lasted: one at 1000 that
            // lasted 30 seconds is kept as 1000 to 1030. A stop whose reason cannot be parsed is
            // left out.
            if (HistoryStopReason reason; line.kind == HistoryKind::kStop && ParseStopReason(line.why, reason))
                history.recordedStops.push_back({at, at + line.lastedSeconds, reason});
            // Only the first growth in the whole file is kept, so later events do not overwrite
            // its moment or its text.
            if (std::string grown = AdapterGrowth(before, line); !grown.empty() && !history.firstAdapterEvent) {
                history.firstAdapterEvent = at;
                history.adapterEvent = grown;
            }
            before = line;
        }
        history.runSpans.push_back(span);
    }
    // Until the judging narrows it to its window: every failure and stop of the file.
    NarrowToWindow(history, std::numeric_limits<long long>::min());
    // Bytes that no strict line holds say nothing of the station: named, never shown.
    // A first line still in the making is no fault; bytes that can never become one are.
    if (history.lines == 0 && history.damaged > 0) {
        entry.historyProblem = "damaged, no history line";
        return;
    }
    // A file with no lines and no damage still gives a history, an empty one. Code that wants the
    // last run must therefore check that runSpans is not empty, as LiveRun does.
    entry.history = std::move(history);
}

// A history that could not be used counts too, as its problem is something to show.
bool HasHistories(const LabReport& report) {
    return std::any_of(report.entries.begin(), report.entries.end(),
                       [](const ReportEntry& entry) { return entry.history || !entry.historyProblem.empty(); });
}

bool HasAdapterRecords(const LabReport& report) {
    return std::any_of(report.entries.begin(), report.entries.end(),
                       [](const ReportEntry& entry) { return entry.adapter || !entry.adapterProblem.empty(); });
}

namespace {

// The speed most of the lab's links came up at; 0 when no record gives one.
std::int64_t UsualLinkSpeed(const LabReport& report) {
    std::map<std::int64_t, int> counts;
    for (const ReportEntry& entry : report.entries)
        if (entry.adapter && entry.adapter->linkAtStart.speed) ++counts[*entry.adapter->linkAtStart.speed];
    // A speed must be shared by more than half of all adapter records, including those that give
    // no speed. Of ten records, six at 1000 make it the usual speed (12 > 10), while five do not
    // (10 > 10 is false) and the result is 0.
    std::int64_t usual = 0;
    int most = 0;
    for (auto [speed, count] : counts)
        if (count > most) {
            usual = speed;
            most = count;
        }
    // Only a speed most links share is the lab's: a mixed lab has none.
    return 2 * most > static_cast<int>(std::count_if(report.entries.begin(), report.entries.end(),
                                                     [](const ReportEntry& e) { return e.adapter.has_value(); }))
               ? usual
               : 0;
}

}  // namespace

// Accepts a date and time to the minute (16 characters) or to the second (19), with a "T" or a
// space between the two. The result is in local seconds without a time zone, and it is written
// only on success.
bool ParseReportTime(std::string_view text, long long& seconds) {
    using namespace std::chrono;
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    // This check also keeps the index into kShape within its 19 characters.
    if (text.size() != 16 && text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        // Once this loop has passed, the positions read below hold digits only, so number() needs
        // no checks of its own and its short values cannot overflow.
        if (kShape[i] == 'd' ? !digit : !(text[i] == kShape[i] || (i == 10 && text[i] == ' '))) return false;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (char c : text.substr(at, length)) value = value * 10 + (c - '0');
        return value;
    };
    int second = text.size() == 19 ? number(17, 2) : 0;
    HistoryTime at{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), second};
    year_month_day date{year(at.year), month(static_cast<unsigned>(at.month)), day(static_cast<unsigned>(at.day))};
    // The years a server's date can show, as the history's own.
    if (!date.ok() || at.year < 1980 || at.year > 2107 || at.hour > 23 || at.minute > 59 || at.second > 59) return false;
    seconds = HistorySeconds(at);
    return true;
}

// Stricter than ParseReportTime: the size must match exactly, the last byte must be a newline and
// the separator must be "T". The size is tested first because the two reads after it depend on it.
bool ParseServerTimeFile(std::string_view contents, long long& seconds) {
    if (contents.size() != kServerTimeFileSize || contents.back() != '\n' || contents[10] != 'T') return false;
    return ParseReportTime(contents.substr(0, kServerTimeFileSize - 1), seconds);
}

// A start given by the user wins; otherwise the window reaches back a fixed length from the
// report's clock, which must be set by then.
long long WindowStart(const LabReport& report) {
    return report.since.value_or(report.clock.localSeconds - kDefaultWindowSeconds);
}

std::string_view StopCauseText(StopCause cause) {
    switch (cause) {
    case StopCause::kDialog: return "critical-error dialog";
    case StopCause::kHold: return "light held";
    case StopCause::kAway: return "server away";
    }
    return "stop";
}

namespace {

// Gives the key by which entries of one station are matched: the station named in the line if
// there is one, else the first six characters of the file name.
std::string LabelOf(const ReportEntry& entry) {
    return entry.isStatusLine ? entry.line.station : std::string(entry.fileName.substr(0, 6));
}

// One stop of one station in a flat list that can be sorted across stations. The station points
// into the labels of FindLabEvents, so it must not outlive them.
struct StationStop {
    long long at, until;
    StopCause cause;
    const std::string* station;
};

}  // namespace

// Finds stops that several stations had together. All stops in the window are sorted by cause and
// start, then swept once, merging those that overlap or nearly touch. It reads the stops already
// narrowed to the window, so JudgeEntries calls it after that step.
std::vector<LabEvent> FindLabEvents(const LabReport& report) {
    long long from = WindowStart(report);
    // The stops keep pointers to these strings, so the list is completed first and must not grow
    // afterwards, or the pointers would dangle.
    std::vector<std::string> labels;
    labels.reserve(report.entries.size());
    for (const ReportEntry& entry : report.entries) labels.push_back(LabelOf(entry));
    std::vector<StationStop> stops;
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const ReportEntry& entry = report.entries[i];
        if (!entry.stationName || !entry.history) continue;
        for (const HistoryStop& stop : entry.history->stops)
            if (stop.until >= from) stops.push_back({stop.at, stop.until, stop.reason.cause, &labels[i]});
    }
    // Cause comes first in the order so that all stops of one cause stand together and the sweep
    // needs only one open event at a time.
    std::stable_sort(stops.begin(), stops.end(), [](const StationStop& a, const StationStop& b) {
        return a.cause != b.cause ? a.cause < b.cause : a.at < b.at;
    });
    std::vector<LabEvent> events;
    LabEvent event;
    auto close = [&] {
        // An event needs two different stations; a stop that only one station had is dropped here.
        // Resetting the event leaves its station list empty, which is how the sweep knows that
        // none is open.
        if (event.stations.size() >= 2) events.push_back(event);
        event = LabEvent();
    };
    for (const StationStop& stop : stops) {
        // The gap is measured from the latest end seen so far, so a long stop keeps the event open
        // for later ones and stops can join in a chain. One that starts exactly kStopJoinSeconds
        // after that end still joins.
        bool joins = !event.stations.empty() && stop.cause == event.cause && stop.at <= event.end + kStopJoinSeconds;
        if (!joins) {
            close();
            event.cause = stop.cause;
            event.start = stop.at;
            event.end = stop.until;
        }
        event.end = std::max(event.end, stop.until);
        // A station is listed once however often it stopped, so repeated stops of a single station
        // never reach the two that an event needs.
        if (std::find(event.stations.begin(), event.stations.end(), *stop.station) == event.stations.end())
            event.stations.push_back(*stop.station);
    }
    // The last event has no following stop to close it.
    close();
    // Puts the events of the different causes back into one order of time.
    std::stable_sort(events.begin(), events.end(), [](const LabEvent& a, const LabEvent& b) { return a.start < b.start; });
    return events;
}

namespace {

// Says whether the line itself shows a test running now: a completed cycle, at a real moment,
// neither older than the stale limit nor further ahead of the clock than kMostSecondsAhead.
bool RunsAt(const ReportEntry& entry, long long now, long long staleSeconds) {
    std::optional<long long> at = entry.isStatusLine ? LineSeconds(entry.line) : std::nullopt;
    return entry.isStatusLine && entry.line.outcome == kStatusCycleComplete && at && now - *at <= staleSeconds &&
           *at - now <= kMostSecondsAhead;
}

// The current run of a history still going: not ended, its last line recent.
const HistoryRunSpan* LiveRun(const ReportEntry& entry, long long now, long long staleSeconds) {
    // The result points into the entry's own runSpans and holds only while these stay unchanged.
    if (!entry.history || entry.history->runSpans.empty()) return nullptr;
    const HistoryRunSpan& run = entry.history->runSpans.back();
    return !run.ended && run.runId != 0 && now - run.last <= staleSeconds ? &run : nullptr;
}

void AddFinding(std::string& finding, const std::string& text) {
    // A text already contained in the finding is not added again, so repeated evidence reads as
    // one phrase.
    if (finding.find(text) == std::string::npos) finding += (finding.empty() ? "" : "; ") + text;
}

// Two lines of one node address that both say the test runs now are two live machines:
// each names the other. Grouped by one sort, so that a lab of several folders is never a
// join of every station with every other. Across folders, the pairs of one folder are
// left to its own judging.
void FlagLiveTwins(std::vector<ReportEntry>& entries, bool acrossFolders) {
    // Depends on runsNow, which FindDuplicates sets. The list holds pointers into the entries, so
    // that vector must not grow while this runs.
    std::vector<std::pair<std::string, ReportEntry*>> live;
    for (ReportEntry& entry : entries)
        if (entry.stationName && entry.runsNow) live.emplace_back(LabelOf(entry), &entry);
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each pass handles one group of equal labels, from first up to but not including end. A group
    // of one yields no pair.
    for (std::size_t first = 0, end = 0; first < live.size(); first = end) {
        for (end = first + 1; end < live.size() && live[end].first == live[first].first;) ++end;
        for (std::size_t i = first; i < end; ++i)
            for (std::size_t j = i + 1; j < end; ++j) {
                ReportEntry& one = *live[i].second;
                ReportEntry& other = *live[j].second;
                if (acrossFolders && one.folder == other.folder) continue;
                AddFinding(one.duplicate, "duplicated node address: " + InFolder(other, other.fileName) + " runs at the same time");
                AddFinding(other.duplicate, "duplicated node address: " + InFolder(one, one.fileName) + " runs at the same time");
            }
    }
}

// Two live machines with one node address leave these traces: a line that says so, two
// running lines of one station, one history written by two runs at once, and a claim
// that another run than the history's holds.
void FindDuplicates(LabReport& report) {
    long long now = report.clock.localSeconds;
    long long staleSeconds = report.staleMinutes * 60;
    std::vector<ReportEntry>& entries = report.entries;
    for (ReportEntry& entry : entries) {
        // Earlier findings are cleared so that judging a report again does not carry them over.
        // FlagLiveTwins runs after this loop because it needs runsNow set for all entries.
        entry.duplicate.clear();
        entry.claimElsewhere.clear();
        entry.runsNow = entry.stationName && RunsAt(entry, now, staleSeconds);
        if (!entry.stationName) continue;
        if (entry.isStatusLine && entry.line.outcome == kStatusDuplicateAddress)
            AddFinding(entry.duplicate, "duplicated node address: the station found another machine claiming it");
        if (entry.history && entry.history->interleaved > 0)
            AddFinding(entry.duplicate, "duplicated node address: two runs write its history at once (" +
                                            std::to_string(entry.history->interleaved) + " lines interleaved)");
    }
    FlagLiveTwins(entries, false);
    for (const ReportClaim& claim : report.claims) {
        // A claim not modified for longer than kLiveClaimSeconds is no evidence of a machine at
        // work now.
        if (now - claim.modified > kLiveClaimSeconds) continue;
        std::string station = StationOfNodeAddress(claim.identity.nodeAddress);
        const ClaimIdentity& who = claim.identity;
        // The run id is rebuilt from the claim's boot id, process id and start time, to be
        // compared with the one the history lines carry.
        std::uint64_t runId = HistoryRunId(who.bootId, who.pid, who.startTime);
        bool matches = false;
        std::vector<ReportEntry*> live;
        for (ReportEntry& entry : entries) {
            if (!entry.stationName || LabelOf(entry) != station || !entry.history) continue;
            const HistoryRunSpan* run = LiveRun(entry, now, staleSeconds);
            // One history of the station whose newest run is the claim's run settles the matter
            // for all its entries, even if that run is no longer live. Only entries with a live
            // run can be contradicted by the claim.
            if (!entry.history->runSpans.empty() && entry.history->runSpans.back().runId == runId) matches = true;
            if (run != nullptr) live.push_back(&entry);
        }
        if (matches) continue;
        // This goes into claimElsewhere and not into duplicate, so it leaves the verdict alone.
        // NeedsALook still takes it into account.
        for (ReportEntry* entry : live)
            AddFinding(entry->claimElsewhere, "its claim " + claim.fileName + " is held by another run (host " +
                                                  who.hostName + ", pid " + std::to_string(who.pid) +
                                                  ") than its history's: restarted a moment ago, or a second machine");
    }
}

// A second machine on the address explains a stale or odd line better than the board does.
void JudgeDuplicate(ReportEntry& entry) {
    if (!entry.duplicate.empty()) entry.verdict = Verdict::kDuplicate;
}

}  // namespace

// Gives each entry its verdict. The order of steps matters: histories are narrowed to the window
// first, then duplicates and lab events are found, and the verdicts come last because they draw on
// these results. The clock, the stale limit, the window and the stopped flag must be set
// beforehand.
void JudgeEntries(LabReport& report) {
    long long now = report.clock.localSeconds;
    long long staleSeconds = report.staleMinutes * 60;
    std::int64_t usualSpeed = UsualLinkSpeed(report);
    long long from = WindowStart(report);
    for (ReportEntry& entry : report.entries)
        if (entry.history) NarrowToWindow(*entry.history, from);
    FindDuplicates(report);
    report.labEvents = FindLabEvents(report);
    for (ReportEntry& entry : report.entries) {
        if (!entry.history) continue;
        // The mark is put on the narrowed copies of the stops, so narrowing the history again
        // would lose it.
        for (HistoryStop& stop : entry.history->stops)
            stop.inLabEvent = std::any_of(report.labEvents.begin(), report.labEvents.end(), [&](const LabEvent& event) {
                return event.cause == stop.reason.cause && stop.at >= event.start && stop.until <= event.end &&
                       std::find(event.stations.begin(), event.stations.end(), LabelOf(entry)) != event.stations.end();
            });
    }
    for (ReportEntry& entry : report.entries) {
        // Set before any of the early exits below, so that unreadable and failed entries carry
        // their adapter finding as well.
        entry.adapterFinding = entry.adapter ? AdapterFinding(*entry.adapter, usualSpeed) : "";
        if (entry.historyOnly) {
            // Its history is all there is of the station: what it says is the verdict.
            bool failed = entry.history && entry.history->failedAt;
            // failedAt covers the window only, so a station known by its history alone, with no
            // failure in that time, counts as unreadable.
            entry.verdict = failed ? Verdict::kFailed : Verdict::kUnreadable;
            if (failed && entry.history->failure == kStatusDuplicateAddress) entry.verdict = Verdict::kDuplicate;
            if (!entry.duplicate.empty() && entry.verdict == Verdict::kUnreadable) entry.verdict = Verdict::kDuplicate;
            continue;
        }
        if (!entry.isStatusLine || !entry.stationName) {
            entry.verdict = Verdict::kUnreadable;
            // Entries that are no status line keep the problem they were given when they were
            // read.
            if (entry.isStatusLine) entry.problem = "a status line under a name no station gives its file";
            continue;
        }
        StatusCode outcome = entry.line.outcome;
        if (outcome == kStatusDuplicateAddress) {
            entry.verdict = Verdict::kDuplicate;
            continue;
        }
        // A failure in the line is final: it never goes stale, and neither the clock check nor the
        // steps further down can change it. A duplicate finding for such an entry stays in
        // entry.duplicate, where CountDuplicates still sees it.
        if (outcome != kStatusCycleComplete && outcome != kStatusTestEnd) {
            entry.verdict = Verdict::kFailed;
            continue;
        }
        std::optional<long long> at = LineSeconds(entry.line);
        // Once the lab is stopped, a line that still says running is unended whatever its age, so
        // this is asked before the clock and the stale limit.
        if (outcome == kStatusCycleComplete && report.stopped) {
            entry.verdict = Verdict::kUnended;
        } else if (at && *at - now > kMostSecondsAhead) {
            entry.verdict = Verdict::kClock;
        } else if (outcome == kStatusTestEnd) {
            // A finished test is not held to the stale limit, and one whose line names no real
            // moment is accepted too.
            entry.verdict = Verdict::kOk;
        } else {
            // A running line without a real moment cannot show that it is recent.
            entry.verdict = at && now - *at <= staleSeconds ? Verdict::kOk : Verdict::kStale;
        }
        // The adapter's evidence stands beside the line's verdict; it flags only a line that is fine.
        if (entry.verdict == Verdict::kOk && !entry.adapterFinding.empty()) entry.verdict = Verdict::kAdapter;
        // A failure inside the window stays the verdict after a restart: the board failed
        // in the night, whatever the run that followed says now.
        if (entry.history && entry.history->failedAt)
            entry.verdict =
                entry.history->failure == kStatusDuplicateAddress ? Verdict::kDuplicate : Verdict::kFailed;
        // Comes last so that evidence of a second machine replaces any verdict reached in the
        // steps above.
        JudgeDuplicate(entry);
    }
}

// Meant for a lab whose folders have each been judged and then joined, since it relies on the
// runsNow and folder values they bring along. Only running entries can gain a finding here, so the
// others keep their verdicts.
void JudgeAcrossFolders(LabReport& lab) {
    FlagLiveTwins(lab.entries, true);
    for (ReportEntry& entry : lab.entries)
        if (entry.runsNow) JudgeDuplicate(entry);
}

std::string InFolder(const ReportEntry& entry, const std::string& name) {
    return entry.folder.empty() ? name : entry.folder + "/" + name;
}

// Adds one judged folder to the lab. Its verdicts and events are carried over, not worked out
// again. The folder is taken by value because its entries and events are moved out of it.
void JoinFolderReport(LabReport& lab, LabReport folder, const std::string& label, const std::string& directory) {
    ReportFolder facts = FolderOfLab(folder);
    facts.label = label;
    facts.directory = directory;
    // "adapter/: ..." becomes the path of the folder's adapter/, from the lab's folders.
    for (std::string* problem : {&facts.adapterFolderProblem, &facts.historyFolderProblem, &facts.claimFolderProblem})
        if (!problem->empty()) *problem = label + "/" + *problem;
    auto join = [](std::string& all, const std::string& one) {
        if (!one.empty()) all += (all.empty() ? "" : "; ") + one;
    };
    join(lab.adapterFolderProblem, facts.adapterFolderProblem);
    join(lab.historyFolderProblem, facts.historyFolderProblem);
    join(lab.claimFolderProblem, facts.claimFolderProblem);
    lab.stationsNotRead += folder.stationsNotRead;
    lab.otherNames += folder.otherNames;
    lab.otherNamesNotRead += folder.otherNamesNotRead;
    lab.listingCut = lab.listingCut || folder.listingCut;
    // An empty folder list marks the first call, which is why this folder is added to the list
    // only at the end. The first clock is taken whole, since combining it with the lab's initial
    // one would mix in values no folder has. Its reason is cleared because it is added again below
    // with the folder's label.
    if (lab.folders.empty()) {
        lab.clock = folder.clock;
        lab.clock.why.clear();
    } else {
        // The lab shows the latest of its folders' clocks, and it counts as the server's only if
        // each folder's does.
        lab.clock.localSeconds = std::max(lab.clock.localSeconds, folder.clock.localSeconds);
        lab.clock.fromServer = lab.clock.fromServer && folder.clock.fromServer;
        lab.clock.fromCopy = lab.clock.fromCopy && folder.clock.fromCopy;
    }
    if (!folder.clock.fromServer) join(lab.clock.why, label + ": " + folder.clock.why);
    for (ReportEntry& entry : folder.entries) {
        entry.folder = label;
        lab.entries.push_back(std::move(entry));
    }
    for (LabEvent& event : folder.labEvents) {
        event.folder = label;
        // Station names are unique only within a folder, so the label goes in front of each.
        for (std::string& station : event.stations) station = label + "/" + station;
        lab.labEvents.push_back(std::move(event));
    }
    lab.folders.push_back(std::move(facts));
}

void SortEntries(LabReport& report) {
    // Files under a station's name come first, and among them those with a status line, ordered by
    // station. The line's station is compared only when both entries have a line. Full ties keep
    // their earlier order, so equal names from several folders stay in the order the folders were
    // joined.
    std::stable_sort(report.entries.begin(), report.entries.end(), [](const ReportEntry& a, const ReportEntry& b) {
        if (a.stationName != b.stationName) return a.stationName;
        if (a.isStatusLine != b.isStatusLine) return a.isStatusLine;
        if (a.isStatusLine && a.line.station != b.line.station) return a.line.station < b.line.station;
        return a.fileName < b.fileName;
    });
}

// Counts entries, not distinct stations: two files of one station count twice here but once in
// CountMissing.
std::size_t CountStations(const LabReport& report) {
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(),
                                                  [](const ReportEntry& entry) { return entry.stationName; }));
}

int CountFlagged(const LabReport& report) {
    return static_cast<int>(std::count_if(report.entries.begin(), report.entries.end(), [](const ReportEntry& entry) {
        return entry.stationName && entry.verdict != Verdict::kOk;
    }));
}

int CountMissing(const LabReport& report) {
    std::vector<std::string> stations;
    // A station of each folder: connection numbers and node addresses are the folder's own.
    for (const ReportEntry& entry : report.entries)
        if (entry.stationName) stations.push_back(entry.folder + "/" + entry.fileName.substr(0, 6));
    // std::unique removes only neighbours that are equal, so the list must be sorted first.
    // "0a1b2c" and "0a1b2c.ok" in one folder count as one station.
    std::sort(stations.begin(), stations.end());
    auto distinct = static_cast<std::size_t>(std::unique(stations.begin(), stations.end()) - stations.begin());
    // Stations whose files were not read are present all the same. With 20 expected, 17 distinct
    // and 1 not read, 2 are missing. More stations than expected give 0, not a negative number.
    long long present = static_cast<long long>(distinct + report.stationsNotRead);
    return report.expected > present ? static_cast<int>(report.expected - present) : 0;
}

// Leaves the label and directory unset, as a single lab has neither; JoinFolderReport fills them
// in.
ReportFolder FolderOfLab(const LabReport& report) {
    ReportFolder folder;
    folder.clock = report.clock;
    folder.windowStart = WindowStart(report);
    folder.stationsNotRead = report.stationsNotRead;
    folder.otherNames = report.otherNames;
    folder.otherNamesNotRead = report.otherNamesNotRead;
    folder.listingCut = report.listingCut;
    folder.adapterFolderProblem = report.adapterFolderProblem;
    folder.historyFolderProblem = report.historyFolderProblem;
    folder.claimFolderProblem = report.claimFolderProblem;
    return folder;
}

bool IsCutShort(const ReportFolder& folder) {
    return folder.stationsNotRead > 0 || folder.otherNamesNotRead > 0 || folder.listingCut;
}

// A lab of several adds its folders' counts up.
bool IsCutShort(const LabReport& report) { return IsCutShort(FolderOfLab(report)); }

std::size_t CountAdapterProblems(const LabReport& report) {
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(),
                                                  [](const ReportEntry& entry) { return !entry.adapterProblem.empty(); }));
}

std::size_t CountHistoryProblems(const LabReport& report) {
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(),
                                                  [](const ReportEntry& entry) { return !entry.history && !entry.historyProblem.empty(); }));
}

std::size_t CountEarlierFailures(const LabReport& report) {
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(), [](const ReportEntry& entry) {
        return entry.stationName && FailedBeyondItsLine(entry);
    }));
}

bool FailedBeyondItsLine(const ReportEntry& entry) {
    // True when the history shows a failure in the window that the status line does not tell of,
    // because the line is unreadable or reports a good outcome. History-only entries are left out,
    // as their verdict already comes from the history.
    if (!entry.history || !entry.history->failedAt || entry.historyOnly) return false;
    return !entry.isStatusLine || entry.line.outcome == kStatusCycleComplete || entry.line.outcome == kStatusTestEnd;
}

std::size_t CountDuplicates(const LabReport& report) {
    return static_cast<std::size_t>(std::count_if(report.entries.begin(), report.entries.end(), [](const ReportEntry& entry) {
        // The finding is tested besides the verdict because an entry whose line reports a failure
        // keeps kFailed even when a second machine was found.
        return entry.stationName && (entry.verdict == Verdict::kDuplicate || !entry.duplicate.empty());
    }));
}

namespace {

// A folder of a lab of several without a station's file, as an empty lab of one is.
bool HasAnEmptyFolder(const LabReport& report) {
    // Comparing with the last element merely avoids most repeats. A folder may still appear twice
    // when entries of several folders are mixed by sorting, which the search below does not mind.
    std::vector<std::string_view> withStations;
    for (const ReportEntry& entry : report.entries)
        if (entry.stationName && (withStations.empty() || withStations.back() != entry.folder)) withStations.push_back(entry.folder);
    return std::any_of(report.folders.begin(), report.folders.end(), [&](const ReportFolder& folder) {
        // A folder whose stations exist but could not be read is not empty.
        return folder.stationsNotRead == 0 &&
               std::find(withStations.begin(), withStations.end(), folder.label) == withStations.end();
    });
}

}  // namespace

bool NeedsALook(const LabReport& report) {
    // One sign of trouble anywhere is enough, including a lab with no station at all. Verdicts and
    // findings are read as they are, so the report must be judged first.
    return CountFlagged(report) > 0 || report.otherNames > 0 || CountMissing(report) > 0 || HasAnEmptyFolder(report) ||
           CountStations(report) + report.stationsNotRead == 0 || CountAdapterProblems(report) > 0 ||
           !report.adapterFolderProblem.empty() || CountHistoryProblems(report) > 0 ||
           !report.historyFolderProblem.empty() || CountEarlierFailures(report) > 0 || CountDuplicates(report) > 0 ||
           !report.claimFolderProblem.empty() ||
           std::any_of(report.entries.begin(), report.entries.end(),
                       [](const ReportEntry& entry) { return !entry.claimElsewhere.empty(); });
}

std::string_view VerdictText(Verdict verdict) {
    // The switch has no default, which lets a compiler warn when a new verdict lacks its text. The
    // return after it covers a value outside the enumeration.
    switch (verdict) {
    case Verdict::kOk: return "ok";
    case Verdict::kFailed: return "FAILED";
    case Verdict::kStale: return "STALE";
    case Verdict::kUnreadable: return "UNREADABLE";
    case Verdict::kUnended: return "UNENDED";
    case Verdict::kClock: return "CLOCK";
    case Verdict::kAdapter: return "ADAPTER";
    case Verdict::kDuplicate: return "DUPLICATE";
    }
    return "UNREADABLE";
}
