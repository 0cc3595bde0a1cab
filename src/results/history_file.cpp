// The history file is a journal: each run appends its lines after those of the runs
// before it, a line at a time; from time to time old minutes are merged into longer
// spans and the file is replaced whole (never_torn_file.h), so that a week stays small.
// The lines of the run are kept here as the file is to hold them, and those the server
// does not have yet are owed: a failed write leaves them owed for the next minute, and a
// torn append is cut off before the next one. The earlier runs are read once, at the
// first write, and kept for the file's rewrites: every run's start and end, every
// failure and every stop stay, and first-version lines stay in their version.
#include "results/history_file.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "formats/adapter_record.h"
#include "formats/history_line.h"
#include "platform/file_service.h"
#include "platform/process_table.h"
#include "results/never_torn_file.h"
#include "state/run_state.h"
#include "station/server_clock.h"

namespace {

const std::string kHistoryFolder = "history";
constexpr std::string_view kStatusDirectory = "status/";
constexpr std::int32_t kMinuteSeconds = 60;
// A light found not green is looked at again after this, not at every look of the test.
constexpr std::int32_t kLightLookSeconds = 5;
constexpr std::uint32_t kThinEveryMinutes = 60;
// Shorter stops are the ordinary pauses of a station on a share; a dialog counts whatever
// its length, since someone had to answer it.
constexpr std::int32_t kShortestStopSeconds = 5;
// The earlier runs are read whole up to the report's bound; a longer file is no history
// this program left, and is only appended to.
constexpr long kEarlierReadLimit = 1024 * 1024;

// Lines older than `olderThan` minutes of run time are merged into spans of `span`
// minutes: a day at one minute would already be most of a week's file, and with the
// run's id on every line hours come after a day, so a week stays within its bound.
struct ThinningTier {
    std::uint32_t olderThan;
    std::uint32_t span;
};
constexpr std::array<ThinningTier, 4> kTiers = {{{0, 1}, {12 * 60, 10}, {1440, 60}, {14 * 1440, 1440}}};

HistoryLightCheck lightCheck = nullptr;

HistoryKeeping& Keeping() { return runState.stationHistory; }

std::string HistoryFileName() {
    const std::string& path = runState.statusPath;
    if (path.compare(0, kStatusDirectory.size(), kStatusDirectory) != 0) return "";
    std::string name = path.substr(kStatusDirectory.size());
    return IsNeverTornFileName(name) ? name : "";
}

std::string HistoryPath() { return kHistoryFolder + "/" + HistoryFileName(); }

std::uint32_t RunMinutesNow() {
    std::int32_t seconds = StopwatchClock().seconds - Keeping().runStartSecond;
    return seconds > 0 ? static_cast<std::uint32_t>(seconds / kMinuteSeconds) : 0;
}

HistoryTime ServerTimeNow() {
    const ServerDateTime& now = runState.serverNow;
    return {now.century * 100 + now.year, now.month, now.day, now.hour, now.minute, now.second};
}

// The server's time at a second of the stopwatch: its last good reading and the station's
// seconds since, so a stop that began while the server did not answer has its time too.
HistoryTime ServerTimeAt(std::int32_t second) {
    const HistoryTime now = ServerTimeNow();
    if (now.month < 1 || now.month > 12 || now.day < 1 || now.day > 31) return now;  // no reading: refused later
    return HistoryTimeOfSeconds(HistorySeconds(now) + (static_cast<long long>(second) - runState.serverNowSecond));
}

HistoryLine LineNow(HistoryKind kind) {
    const AdapterRecord& record = runState.adapter.record;
    HistoryLine line;
    line.at = ServerTimeNow();
    line.runId = Keeping().runId;
    line.runMinutes = static_cast<std::int32_t>(RunMinutesNow());
    line.kind = kind;
    line.speed = runState.lastSpeed;
    line.errors = AdapterErrorGrowth(record.counters);
    line.carrierChanges = record.counters[kCounterCarrierChanges].growth;
    return line;
}

// A line the reader would refuse (no server time yet) is not kept and takes no number.
void AddLine(HistoryLine line) {
    HistoryKeeping& keeping = Keeping();
    line.sequence = keeping.nextSequence;
    if (FormatHistoryLine(line).empty()) return;
    ++keeping.nextSequence;
    keeping.lines.push_back(line);
}

// Bytes as the counter wraps; the test looks at the light often enough that one wrap
// between two looks cannot hide.
void CountEnduranceWork() {
    HistoryKeeping& keeping = Keeping();
    keeping.spanBytes += static_cast<std::uint32_t>(runState.totalBytes - keeping.countedBytes);
    keeping.spanCycles += runState.cyclesCompleted - keeping.countedCycles;
    keeping.countedBytes = runState.totalBytes;
    keeping.countedCycles = runState.cyclesCompleted;
}

bool MinuteDue() { return RunMinutesNow() > Keeping().spanStartMinute; }

// The open span up to the last whole minute becomes its line: one minute, or more when
// the light kept it back.
void CloseOpenSpan() {
    HistoryKeeping& keeping = Keeping();
    HistoryLine line = LineNow(HistoryKind::kMinute);
    line.spanMinutes = static_cast<std::uint32_t>(line.runMinutes) - keeping.spanStartMinute;
    line.bytes = keeping.spanBytes;
    line.cycles = keeping.spanCycles;
    AddLine(line);
    keeping.spanStartMinute = static_cast<std::uint32_t>(line.runMinutes);
    keeping.spanBytes = 0;
    keeping.spanCycles = 0;
}

bool LightLetsWrite(bool atEnd) {
    if (lightCheck == nullptr) return true;
    HistoryKeeping& keeping = Keeping();
    std::int32_t now = StopwatchClock().seconds;
    if (!atEnd && keeping.lightWasRed && now - keeping.lightRedSecond < kLightLookSeconds) return false;
    bool green = false;
    {
        WithoutCriticalErrorDialog quiet;
        green = lightCheck();
    }
    keeping.lightWasRed = !green;
    if (!green) keeping.lightRedSecond = now;
    return green;
}

std::uint32_t SpanForAge(std::uint32_t age) {
    std::uint32_t span = 1;
    for (const ThinningTier& tier : kTiers)
        if (age >= tier.olderThan) span = tier.span;
    return span;
}

// The span a line falls in: minute m of run time, the one ending at m, lies in span
// (m - 1) / length.
struct SpanKey {
    std::uint32_t length;
    std::uint32_t index;
    bool operator==(const SpanKey&) const = default;
};

// `now`: the run minute the line's age is counted to; for an earlier run, a minute past
// its end by the time since it ended.
SpanKey KeyOf(const HistoryLine& line, std::uint32_t now) {
    auto end = static_cast<std::uint32_t>(line.runMinutes > 0 ? line.runMinutes : 0);
    std::uint32_t length = SpanForAge(now > end ? now - end : 0);
    return {length, end > 0 ? (end - 1) / length : 0};
}

// A minute that says the run failed is evidence: never merged away.
bool Mergeable(const HistoryLine& line) {
    return line.kind == HistoryKind::kMinute && (line.outcome == kStatusCycleComplete || line.outcome == kStatusTestEnd);
}

void MergeMinute(HistoryLine& into, const HistoryLine& later) {
    HistoryLine merged = later;
    merged.spanMinutes += into.spanMinutes;
    merged.bytes += into.bytes;
    merged.cycles += into.cycles;
    into = merged;
}

// Within one span the minute lines become one, standing where the last of them stood,
// and only the last measurement stays; start, end and stop lines and the minutes of a
// failure stay as they are. The numbers keep growing, since every line kept keeps its own.
void ThinOneSpan(const std::vector<HistoryLine>& span, std::vector<HistoryLine>& kept) {
    const HistoryLine* lastMinute = nullptr;
    const HistoryLine* lastMeasure = nullptr;
    HistoryLine minute;
    for (const HistoryLine& line : span) {
        if (Mergeable(line)) {
            if (lastMinute == nullptr) minute = line;
            else MergeMinute(minute, line);
            lastMinute = &line;
        } else if (line.kind == HistoryKind::kMeasure) {
            lastMeasure = &line;
        }
    }
    for (const HistoryLine& line : span) {
        if (&line == lastMinute) kept.push_back(minute);
        else if (!Mergeable(line) && (line.kind != HistoryKind::kMeasure || &line == lastMeasure))
            kept.push_back(line);
    }
}

// One run's lines; true when a line changed or went.
bool ThinRun(std::vector<HistoryLine>& lines, std::uint32_t now) {
    if (lines.empty()) return false;
    std::vector<HistoryLine> kept;
    std::vector<HistoryLine> span;
    SpanKey spanKey{0, 0};
    for (const HistoryLine& line : lines) {
        // A stop is dated when it began, before the lines around it: it breaks no span.
        SpanKey key = line.kind == HistoryKind::kStop && !span.empty() ? spanKey : KeyOf(line, now);
        if (!span.empty() && !(key == spanKey)) {
            ThinOneSpan(span, kept);
            span.clear();
        }
        spanKey = key;
        span.push_back(line);
    }
    ThinOneSpan(span, kept);
    bool changed = kept != lines;
    lines = std::move(kept);
    return changed;
}

// An earlier run ages on the server's clock from its last line on. First-version runs
// are left as they are: their program is gone, and what it wrote stays its own.
bool ThinEarlierRuns() {
    bool changed = false;
    const std::int64_t now = HistorySeconds(ServerTimeNow());
    for (HistoryRun& run : Keeping().earlierRuns) {
        if (run.runId == 0 || run.lines.empty()) continue;
        const HistoryLine& last = run.lines.back();
        const std::int64_t since = std::max<std::int64_t>(0, (now - HistorySeconds(last.at)) / kMinuteSeconds);
        const std::int64_t reference = std::max<std::int32_t>(last.runMinutes, 0) + since;
        changed |= ThinRun(run.lines, static_cast<std::uint32_t>(std::min<std::int64_t>(reference, UINT32_MAX)));
    }
    return changed;
}

void ThinIfDue() {
    HistoryKeeping& keeping = Keeping();
    std::uint32_t now = RunMinutesNow();
    if (now - keeping.thinnedAtMinute < kThinEveryMinutes) return;
    keeping.thinnedAtMinute = now;
    // A file not read whole is never written whole.
    if (keeping.earlierTooLong) return;
    bool thisRun = ThinRun(keeping.lines, now);
    if (ThinEarlierRuns() || thisRun) keeping.rewriteOwed = true;
}

std::string LinesFrom(std::size_t first) {
    std::string text;
    const std::vector<HistoryLine>& lines = Keeping().lines;
    for (std::size_t i = first; i < lines.size(); ++i) text += FormatHistoryLine(lines[i]);
    return text;
}

std::string EarlierText() {
    std::string text;
    for (const HistoryRun& run : Keeping().earlierRuns)
        for (const HistoryLine& line : run.lines) text += FormatHistoryLine(line);
    return text;
}

// Whether the server answered a write: the watch of the server is told either way.
bool Answered(bool done, int errorNumber) {
    if (done) NoteServerAnswered();
    else NoteServerSilent(errorNumber);
    return done;
}

bool RewriteWhole() {
    HistoryKeeping& keeping = Keeping();
    std::string content = EarlierText() + LinesFrom(0);
    // Kept without a spare: a second copy of the whole file would double its room.
    if (!WriteNeverTornFile(kHistoryFolder, HistoryFileName(), content, false))
        return Answered(false, FileService().LastError());
    keeping.rewriteOwed = false;
    keeping.linesOnServer = keeping.lines.size();
    keeping.bytesOnServer = content.size();
    return Answered(true, 0);
}

// Where the whole lines of the file end: what follows is a line torn by an end.
std::size_t WholeLinesEnd(std::string_view contents) {
    std::size_t end = contents.rfind("\r\n");
    return end == std::string_view::npos ? 0 : end + 2;
}

bool ReadAt(FileHandle file, long offset, std::string& into) {
    if (!FileSeek(file, offset)) return false;
    std::size_t got = 0;
    while (got < into.size()) {
        long read = FileRead(file, into.data() + got, into.size() - got);
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    into.resize(got);
    return true;
}

// The runs before this one, as the file holds them; false while the server does not
// answer. A file that is not there, or is no regular file, holds none: the first write
// makes it whole.
bool ReadEarlierRuns() {
    HistoryKeeping& keeping = Keeping();
    FileHandle file = FileOpen(HistoryPath(), kOpenRead | kOpenQuiet);
    if (file == kNoFile) {
        int error = FileService().LastError();
        if (IsDeviceOrNetworkError(error)) return Answered(false, error);
        keeping.earlierRead = true;
        keeping.rewriteOwed = true;
        return Answered(true, 0);
    }
    long length = FileService().Length(file);
    std::string contents(static_cast<std::size_t>(std::clamp<long>(length, 0, kEarlierReadLimit)), '\0');
    bool tooLong = length > kEarlierReadLimit;
    long from = 0;
    if (tooLong) {
        // Only its last line's end is wanted, to append behind it.
        contents.resize(kLongestHistoryLine);
        from = length - static_cast<long>(kLongestHistoryLine);
    }
    bool read = length >= 0 && ReadAt(file, from, contents) && contents.size() == static_cast<std::size_t>(length - from);
    int error = read ? 0 : FileService().LastError();
    FileClose(file);
    if (!read) return Answered(false, error);
    keeping.earlierRead = true;
    keeping.earlierTooLong = tooLong;
    keeping.bytesOnServer = static_cast<std::size_t>(from) + WholeLinesEnd(contents);
    if (!tooLong) keeping.earlierRuns = ParseHistory(contents).runs;
    if (!tooLong && ThinEarlierRuns()) keeping.rewriteOwed = true;
    return Answered(true, 0);
}

// Behind the bytes the server holds. Whole lines found behind what this run knows were
// written meanwhile by another run on this file (a second machine with this node address
// writes under the same name) and stay: they are the evidence; this run's own lines there,
// from an append whose end was not confirmed, count as written. Only what follows the
// last whole line, a torn append, is cut off first, so it never runs into the next line.
bool AppendOwed() {
    HistoryKeeping& keeping = Keeping();
    FileHandle file = FileOpen(HistoryPath(), kOpenRead | kOpenWrite | kOpenQuiet);
    if (file == kNoFile) {
        // Gone, or something else planted under its name: the rename of a whole new
        // file replaces it. A server that does not answer is only asked again later.
        int error = FileService().LastError();
        if (!IsDeviceOrNetworkError(error)) keeping.rewriteOwed = true;
        return Answered(false, error);
    }
    auto known = static_cast<long>(keeping.bytesOnServer);
    long length = FileService().Length(file);
    std::string owed = LinesFrom(keeping.linesOnServer);
    std::size_t landed = 0;  // of `owed`, what an append not confirmed put there after all
    if (length > known && length - known <= kEarlierReadLimit) {
        std::string behind(static_cast<std::size_t>(length - known), '\0');
        if (ReadAt(file, known, behind) && behind.size() == static_cast<std::size_t>(length - known)) {
            const std::size_t whole = WholeLinesEnd(behind);
            if (std::string_view(owed).starts_with(std::string_view(behind).substr(0, whole))) landed = whole;
            known += static_cast<long>(whole);
        }
    } else if (length > known) {
        // More than a reader takes: left as it is, and appended behind.
        known = length;
    }
    // The length decides whether the cut took: smbnetfs reports a cut as failed though it did it.
    if (length > known) FileService().Truncate(file, known);
    bool placed = length == known || (length > known && FileService().Length(file) == known);
    // Shorter than what was written: not the file this run left; it is written anew.
    if (length >= 0 && length < known) keeping.rewriteOwed = true;
    owed.erase(0, landed);
    bool appended = placed && FileSeek(file, known) && FileWriteWhole(file, owed);
    int error = appended ? 0 : FileService().LastError();
    bool closed = FileClose(file);
    if (appended && !closed) error = FileService().LastError();
    if (!appended || !closed) return Answered(false, error);
    keeping.linesOnServer = keeping.lines.size();
    keeping.bytesOnServer = static_cast<std::size_t>(known) + owed.size();
    return Answered(true, 0);
}

void WriteOwedLines() {
    HistoryKeeping& keeping = Keeping();
    keeping.untriedLine = false;
    if (!keeping.rewriteOwed && keeping.linesOnServer == keeping.lines.size()) return;
    WithoutCriticalErrorDialog quiet;
    if (!keeping.earlierRead && !ReadEarlierRuns()) return;
    // A file found not as this run left it is written whole at once: the server answered.
    if (!keeping.rewriteOwed && AppendOwed()) return;
    if (keeping.rewriteOwed) RewriteWhole();
}

void AddStop(const HistoryStopReason& reason, std::int32_t began, std::int32_t ended, std::int32_t shortest) {
    if (ended - began < shortest) return;
    HistoryKeeping& keeping = Keeping();
    HistoryLine line = LineNow(HistoryKind::kStop);
    line.at = ServerTimeAt(began);
    std::int32_t into = began - keeping.runStartSecond;
    line.runMinutes = into > 0 ? into / kMinuteSeconds : 0;
    line.lastedSeconds = static_cast<std::uint32_t>(std::max(ended - began, 1));
    line.why = FormatStopReason(reason);
    AddLine(line);
    keeping.untriedLine = true;
}

// A dialog that comes back within the time a retry may take is the same stop, while
// its line is not yet on the server.
bool ContinuesLastDialog(const HistoryStopReason& reason, std::int32_t began) {
    HistoryKeeping& keeping = Keeping();
    if (!keeping.dialogKnown || began - keeping.dialogEndedSecond > kServerSilenceBoundSeconds) return false;
    if (keeping.lines.size() <= keeping.linesOnServer) return false;
    const HistoryLine& last = keeping.lines.back();
    return last.kind == HistoryKind::kStop && last.why == FormatStopReason(reason);
}

}  // namespace

void SetHistoryLightCheck(HistoryLightCheck check) { lightCheck = check; }

void NoteHistoryStop(const HistoryStopReason& reason, std::int32_t beganSecond, std::int32_t endedSecond) {
    HistoryKeeping& keeping = Keeping();
    if (!keeping.started || keeping.ended || endedSecond < beganSecond) return;
    if (reason.cause == StopCause::kDialog) {
        if (ContinuesLastDialog(reason, beganSecond)) {
            keeping.dialogEndedSecond = endedSecond;
            keeping.lines.back().lastedSeconds =
                static_cast<std::uint32_t>(std::max(endedSecond - keeping.dialogBeganSecond, 1));
            return;
        }
        keeping.dialogKnown = true;
        keeping.dialogBeganSecond = beganSecond;
        keeping.dialogEndedSecond = endedSecond;
        AddStop(reason, beganSecond, endedSecond, 0);
        return;
    }
    // What the last dialog covered is the dialog's stop; the time on either side of it
    // stays this one's.
    if (keeping.dialogKnown && beganSecond < keeping.dialogEndedSecond && endedSecond > keeping.dialogBeganSecond) {
        AddStop(reason, beganSecond, keeping.dialogBeganSecond, kShortestStopSeconds);
        AddStop(reason, keeping.dialogEndedSecond, endedSecond, kShortestStopSeconds);
        return;
    }
    AddStop(reason, beganSecond, endedSecond, kShortestStopSeconds);
}

void StartHistory() {
    HistoryKeeping& keeping = Keeping();
    keeping = {};
    if (HistoryFileName().empty()) return;
    {
        WithoutCriticalErrorDialog quiet;
        FileService().MakeDirectory(kHistoryFolder);  // result ignored: it exists after the first run
    }
    keeping.started = true;
    const ProcessIdentity self = Processes().ThisProcess();
    keeping.runId = HistoryRunId(self.bootId, self.pid, self.startTime);
    keeping.runStartSecond = StopwatchClock().seconds;
    keeping.countedBytes = runState.totalBytes;
    keeping.countedCycles = runState.cyclesCompleted;
    AddLine(LineNow(HistoryKind::kStart));
    keeping.untriedLine = true;
}

void KeepHistory() {
    HistoryKeeping& keeping = Keeping();
    if (!keeping.started || keeping.ended) return;
    CountEnduranceWork();
    bool minuteDue = MinuteDue();
    if (!minuteDue && !keeping.untriedLine) return;
    // Not green: the minute stays open and its span grows until the light lets it go.
    if (!LightLetsWrite(false)) return;
    if (minuteDue) CloseOpenSpan();
    ThinIfDue();
    WriteOwedLines();
}

void NoteHistoryMeasurement() {
    HistoryKeeping& keeping = Keeping();
    if (!keeping.started || keeping.ended) return;
    AddLine(LineNow(HistoryKind::kMeasure));
    keeping.untriedLine = true;
}

void EndHistory(StatusCode code) {
    HistoryKeeping& keeping = Keeping();
    if (!keeping.started || keeping.ended) return;
    keeping.ended = true;
    CountEnduranceWork();
    if (!LightLetsWrite(true)) return;
    if (MinuteDue()) CloseOpenSpan();
    HistoryLine end = LineNow(HistoryKind::kEnd);
    end.outcome = code;
    // The minute the run ended in is no whole one: its work goes with the end line.
    end.bytes = Keeping().spanBytes;
    end.cycles = Keeping().spanCycles;
    AddLine(end);
    WriteOwedLines();
}
