// The lab report's judging: each name's contents taken for a status line or not, the
// verdict of every line, and the order of the table. The folder itself is read in
// lab_report_files.cpp, the outputs made in lab_report_output.cpp, and the command that
// joins them is report_command.cpp.
#include "report/lab_report.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "ground/cp437.h"

namespace {

// A line that fails only because a station (or an editor) wrote it in UTF-8: worth its
// own word, since the fix is on the station's side.
bool IsStatusLineInUtf8(std::string_view contents) {
    bool wide = std::any_of(contents.begin(), contents.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!wide || !cp437::IsStrictUtf8(contents)) return false;
    StatusLine ignored;
    return ParseStatusLine(cp437::FromUtf8(contents), ignored) == StatusLineProblem::kNone;
}

// One code point of cp437 as ToUtf8 writes it, one that DOS takes in a name.
bool IsExtensionCharacter(std::string_view utf8) {
    std::string byte = cp437::FromUtf8(utf8);
    if (byte.size() != 1 || cp437::ToUtf8(byte) != utf8) return false;
    auto c = static_cast<unsigned char>(byte[0]);
    return c >= 0x20 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

ReportEntry UnreadableEntry(std::string name, std::string problem) {
    ReportEntry entry;
    entry.fileName = std::move(name);
    entry.problem = std::move(problem);
    entry.verdict = Verdict::kUnreadable;
    return entry;
}

ReportEntry EntryOfContents(std::string name, std::string_view contents) {
    ReportEntry entry;
    entry.fileName = std::move(name);
    StatusLineProblem problem = ParseStatusLine(contents, entry.line);
    if (problem == StatusLineProblem::kNone) {
        entry.isStatusLine = true;
        return entry;
    }
    if (IsStatusLineInUtf8(contents)) return UnreadableEntry(std::move(entry.fileName), "UTF-8 text, not code page 437");
    if (contents.size() > kLongestStatusLine) return UnreadableEntry(std::move(entry.fileName), "too long for a status line");
    return UnreadableEntry(std::move(entry.fileName), std::string(DescribeStatusLineProblem(problem)));
}

bool IsStationFileName(std::string_view name) {
    constexpr std::size_t kDigits = 6;
    if (name.size() < kDigits) return false;
    for (char c : name.substr(0, kDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    std::string_view rest = name.substr(kDigits);
    if (rest.empty()) return true;
    if (rest.front() != '.' || rest.back() == ' ' || !cp437::IsStrictUtf8(rest)) return false;
    rest.remove_prefix(1);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < rest.size(); ++characters) {
        char32_t cp = 0;
        std::size_t length = cp437::DecodeStrictUtf8(rest, i, cp);
        if (!IsExtensionCharacter(rest.substr(i, length))) return false;
        i += length;
    }
    return characters >= 1 && characters <= 3;
}

std::optional<long long> LineSeconds(const StatusLine& line) {
    using namespace std::chrono;
    if (line.year < 0 || line.hour < 0 || line.hour > 23 || line.minute < 0 || line.minute > 59 || line.second < 0 ||
        line.second > 59)
        return std::nullopt;
    int fullYear = line.year < 70 ? 2000 + line.year : 1900 + line.year;
    year_month_day date{year(fullYear), month(static_cast<unsigned>(std::max(line.month, 0))),
                        day(static_cast<unsigned>(std::max(line.day, 0)))};
    if (!date.ok()) return std::nullopt;
    long long days = sys_days(date).time_since_epoch().count();
    return days * 86400 + line.hour * 3600 + line.minute * 60 + line.second;
}

void JoinAdapterRecord(ReportEntry& entry, std::string_view contents) {
    AdapterRecord record;
    AdapterRecordProblem problem = ParseAdapterRecord(contents, record);
    if (problem != AdapterRecordProblem::kNone) {
        entry.adapterProblem = contents.size() > kLongestAdapterRecord ? "too long for an adapter record"
                                                                        : std::string(DescribeAdapterRecordProblem(problem));
        return;
    }
    // A copy of another station's record under this name says nothing of this one.
    if (entry.isStatusLine && record.station != entry.line.station) {
        entry.adapterProblem = "the record of station " + record.station;
        return;
    }
    entry.adapter = record;
}

std::string AdapterFinding(const AdapterRecord& record, std::int64_t usualSpeed) {
    std::vector<std::string> found;
    if (std::uint64_t errors = AdapterErrorGrowth(record.counters); errors > 0)
        found.push_back("errors +" + std::to_string(errors));
    if (std::uint64_t changes = record.counters[kCounterCarrierChanges].growth; changes > 0)
        found.push_back("carrier changed " + std::to_string(changes) + (changes == 1 ? " time" : " times"));
    const AdapterLink& start = record.linkAtStart;
    const AdapterLink& now = record.linkNow;
    if (now.carrier == false) found.push_back("link down");
    if (start.speed && now.speed && *now.speed < *start.speed)
        found.push_back("link slower: " + std::to_string(*start.speed) + " -> " + std::to_string(*now.speed) + " Mb/s");
    else if (start.speed && usualSpeed > 0 && *start.speed < usualSpeed)
        found.push_back("link came up at " + std::to_string(*start.speed) + " Mb/s, the lab's at " +
                        std::to_string(usualSpeed));
    if (start.duplex == AdapterDuplex::kHalf || now.duplex == AdapterDuplex::kHalf) found.push_back("half duplex");
    std::string text;
    for (const std::string& part : found) text += (text.empty() ? "" : ", ") + part;
    return text;
}

long long HistorySeconds(const HistoryTime& at) {
    using namespace std::chrono;
    year_month_day date{year(at.year), month(static_cast<unsigned>(at.month)), day(static_cast<unsigned>(at.day))};
    return static_cast<long long>(sys_days(date).time_since_epoch().count()) * 86400 + at.hour * 3600 + at.minute * 60 +
           at.second;
}

namespace {

bool IsFailure(std::int32_t outcome) { return outcome != kStatusCycleComplete && outcome != kStatusTestEnd; }

// What of the adapter grew from one line to the next, in a few words; empty for nothing.
std::string AdapterGrowth(const HistoryLine& before, const HistoryLine& line) {
    std::string grown;
    if (line.errors > before.errors) grown = "errors +" + std::to_string(line.errors - before.errors);
    if (line.carrierChanges > before.carrierChanges)
        grown += (grown.empty() ? "" : ", ") + std::string("carrier +") +
                 std::to_string(line.carrierChanges - before.carrierChanges);
    return grown;
}

}  // namespace

void JoinHistory(ReportEntry& entry, std::string_view contents) {
    if (contents.size() > kHistoryReadLimit) {
        entry.historyProblem = "too long for a history file";
        return;
    }
    History parsed = ParseHistory(contents);
    StationHistory history;
    history.runs = parsed.runs.size();
    history.outOfOrder = parsed.outOfOrder;
    history.lastLineInTheMaking = parsed.cutShort;
    history.damaged = parsed.damaged - (parsed.cutShort ? 1 : 0);
    for (std::size_t run = 0; run < parsed.runs.size(); ++run) {
        HistoryLine before;  // the growth counts from a run's start
        for (const HistoryLine& line : parsed.runs[run].lines) {
            long long at = HistorySeconds(line.at);
            ++history.lines;
            if (!history.firstLine) history.firstLine = at;
            history.lastLine = at;
            if (line.bytes > 0) history.points.push_back({at, line.spanMinutes, line.bytes});
            if (IsFailure(line.outcome) && !history.failedAt) {
                history.failedAt = at;
                history.failure = line.outcome;
                history.failedInAnEarlierRun = run + 1 < parsed.runs.size();
            }
            if (std::string grown = AdapterGrowth(before, line); !grown.empty() && !history.firstAdapterEvent) {
                history.firstAdapterEvent = at;
                history.adapterEvent = grown;
            }
            before = line;
        }
    }
    // Bytes that no strict line holds say nothing of the station: named, never shown.
    // A first line still in the making is no fault.
    if (history.lines == 0 && history.damaged > 0) {
        entry.historyProblem = "no history line";
        return;
    }
    entry.history = std::move(history);
}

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

void JudgeEntries(LabReport& report) {
    long long now = report.clock.localSeconds;
    long long staleSeconds = report.staleMinutes * 60;
    std::int64_t usualSpeed = UsualLinkSpeed(report);
    for (ReportEntry& entry : report.entries) {
        entry.adapterFinding = entry.adapter ? AdapterFinding(*entry.adapter, usualSpeed) : "";
        if (!entry.isStatusLine || !entry.stationName) {
            entry.verdict = Verdict::kUnreadable;
            if (entry.isStatusLine) entry.problem = "a status line under a name no station gives its file";
            continue;
        }
        StatusCode outcome = entry.line.outcome;
        if (outcome != kStatusCycleComplete && outcome != kStatusTestEnd) {
            entry.verdict = Verdict::kFailed;
            continue;
        }
        std::optional<long long> at = LineSeconds(entry.line);
        if (outcome == kStatusCycleComplete && report.stopped) {
            entry.verdict = Verdict::kUnended;
        } else if (at && *at - now > kMostSecondsAhead) {
            entry.verdict = Verdict::kClock;
        } else if (outcome == kStatusTestEnd) {
            entry.verdict = Verdict::kOk;
        } else {
            // A running line without a real moment cannot show that it is recent.
            entry.verdict = at && now - *at <= staleSeconds ? Verdict::kOk : Verdict::kStale;
        }
        // The adapter's evidence stands beside the line's verdict; it flags only a line that is fine.
        if (entry.verdict == Verdict::kOk && !entry.adapterFinding.empty()) entry.verdict = Verdict::kAdapter;
    }
}

void SortEntries(LabReport& report) {
    std::stable_sort(report.entries.begin(), report.entries.end(), [](const ReportEntry& a, const ReportEntry& b) {
        if (a.stationName != b.stationName) return a.stationName;
        if (a.isStatusLine != b.isStatusLine) return a.isStatusLine;
        if (a.isStatusLine && a.line.station != b.line.station) return a.line.station < b.line.station;
        return a.fileName < b.fileName;
    });
}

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
    long long present = static_cast<long long>(CountStations(report) + report.stationsNotRead);
    return report.expected > present ? static_cast<int>(report.expected - present) : 0;
}

bool IsCutShort(const LabReport& report) {
    return report.stationsNotRead > 0 || report.otherNamesNotRead > 0 || report.listingCut;
}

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
        return entry.stationName && entry.history && entry.history->failedAt && entry.verdict != Verdict::kFailed;
    }));
}

bool NeedsALook(const LabReport& report) {
    return CountFlagged(report) > 0 || report.otherNames > 0 || CountMissing(report) > 0 ||
           CountStations(report) + report.stationsNotRead == 0 || CountAdapterProblems(report) > 0 ||
           !report.adapterFolderProblem.empty() || CountHistoryProblems(report) > 0 ||
           !report.historyFolderProblem.empty() || CountEarlierFailures(report) > 0;
}

std::string_view VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::kOk: return "ok";
    case Verdict::kFailed: return "FAILED";
    case Verdict::kStale: return "STALE";
    case Verdict::kUnreadable: return "UNREADABLE";
    case Verdict::kUnended: return "UNENDED";
    case Verdict::kClock: return "CLOCK";
    case Verdict::kAdapter: return "ADAPTER";
    }
    return "UNREADABLE";
}
