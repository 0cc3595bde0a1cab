// The history file is appended a line at a time; from time to time its old minutes are
// merged into longer spans and the file is replaced whole (never_torn_file.h), so that a
// week's run stays small. The lines of the run are kept here as the file is to hold
// them, and those the server does not have yet are owed: a failed write leaves them
// owed for the next minute, and a torn append is cut off before the next one.
#include "results/history_file.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "formats/adapter_record.h"
#include "formats/history_line.h"
#include "platform/file_service.h"
#include "results/never_torn_file.h"
#include "state/run_state.h"

namespace {

const std::string kHistoryFolder = "history";
constexpr std::string_view kStatusDirectory = "status/";
constexpr std::int32_t kMinuteSeconds = 60;
// A light found not green is looked at again after this, not at every look of the test.
constexpr std::int32_t kLightLookSeconds = 5;
constexpr std::uint32_t kThinEveryMinutes = 60;

// Lines older than `olderThan` minutes of run time are merged into spans of `span`
// minutes: a day at one minute would already be most of a week's file.
struct ThinningTier {
    std::uint32_t olderThan;
    std::uint32_t span;
};
constexpr std::array<ThinningTier, 4> kTiers = {{{0, 1}, {12 * 60, 10}, {3 * 1440, 60}, {14 * 1440, 1440}}};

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

HistoryLine LineNow(HistoryKind kind) {
    const ServerDateTime& now = runState.serverNow;
    const AdapterRecord& record = runState.adapter.record;
    HistoryLine line;
    line.at = {now.century * 100 + now.year, now.month, now.day, now.hour, now.minute, now.second};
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

SpanKey KeyOf(const HistoryLine& line, std::uint32_t now) {
    auto end = static_cast<std::uint32_t>(line.runMinutes > 0 ? line.runMinutes : 0);
    std::uint32_t length = SpanForAge(now > end ? now - end : 0);
    return {length, end > 0 ? (end - 1) / length : 0};
}

void MergeMinute(HistoryLine& into, const HistoryLine& later) {
    HistoryLine merged = later;
    merged.spanMinutes += into.spanMinutes;
    merged.bytes += into.bytes;
    merged.cycles += into.cycles;
    into = merged;
}

// Within one span the minute lines become one, standing where the last of them stood,
// and only the last measurement stays; start and end lines stay as they are. The
// numbers keep growing, since every line kept keeps its own.
void ThinOneSpan(const std::vector<HistoryLine>& span, std::vector<HistoryLine>& kept) {
    const HistoryLine* lastMinute = nullptr;
    const HistoryLine* lastMeasure = nullptr;
    HistoryLine minute;
    for (const HistoryLine& line : span) {
        if (line.kind == HistoryKind::kMinute) {
            if (lastMinute == nullptr) minute = line;
            else MergeMinute(minute, line);
            lastMinute = &line;
        } else if (line.kind == HistoryKind::kMeasure) {
            lastMeasure = &line;
        }
    }
    for (const HistoryLine& line : span) {
        if (&line == lastMinute) kept.push_back(minute);
        else if (line.kind != HistoryKind::kMinute && (line.kind != HistoryKind::kMeasure || &line == lastMeasure))
            kept.push_back(line);
    }
}

// True when a line changed or went.
bool ThinOldLines(std::uint32_t now) {
    std::vector<HistoryLine>& lines = Keeping().lines;
    std::vector<HistoryLine> kept;
    std::vector<HistoryLine> span;
    SpanKey spanKey{0, 0};
    for (const HistoryLine& line : lines) {
        SpanKey key = KeyOf(line, now);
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

void ThinIfDue() {
    HistoryKeeping& keeping = Keeping();
    std::uint32_t now = RunMinutesNow();
    if (now - keeping.thinnedAtMinute < kThinEveryMinutes) return;
    keeping.thinnedAtMinute = now;
    if (ThinOldLines(now)) keeping.rewriteOwed = true;
}

std::string LinesFrom(std::size_t first) {
    std::string text;
    const std::vector<HistoryLine>& lines = Keeping().lines;
    for (std::size_t i = first; i < lines.size(); ++i) text += FormatHistoryLine(lines[i]);
    return text;
}

bool RewriteWhole() {
    HistoryKeeping& keeping = Keeping();
    std::string content = LinesFrom(0);
    // Kept without a spare: a second copy of the whole file would double its room.
    if (!WriteNeverTornFile(kHistoryFolder, HistoryFileName(), content, false)) return false;
    keeping.rewriteOwed = false;
    keeping.linesOnServer = keeping.lines.size();
    keeping.bytesOnServer = content.size();
    return true;
}

// Behind the bytes the server is known to hold; what a failed append left behind them
// is cut off first, so a torn line never runs into the next.
bool AppendOwed() {
    HistoryKeeping& keeping = Keeping();
    FileHandle file = FileOpen(HistoryPath(), kOpenWrite | kOpenQuiet);
    if (file == kNoFile) {
        // Gone, or something else planted under its name: the rename of a whole new
        // file replaces it. A server that does not answer is only asked again later.
        if (!IsDeviceOrNetworkError(FileService().LastError())) keeping.rewriteOwed = true;
        return false;
    }
    const auto known = static_cast<long>(keeping.bytesOnServer);
    long length = FileService().Length(file);
    // The length decides whether the cut took: smbnetfs reports a cut as failed though it did it.
    if (length > known) FileService().Truncate(file, known);
    bool placed = length == known || (length > known && FileService().Length(file) == known);
    // Shorter than what was written: not the file this run left; it is written anew.
    if (length >= 0 && length < known) keeping.rewriteOwed = true;
    std::string owed = LinesFrom(keeping.linesOnServer);
    bool appended = placed && FileSeek(file, known) && FileWriteWhole(file, owed);
    bool closed = FileClose(file);
    if (!appended || !closed) return false;
    keeping.linesOnServer = keeping.lines.size();
    keeping.bytesOnServer += owed.size();
    return true;
}

void WriteOwedLines() {
    HistoryKeeping& keeping = Keeping();
    keeping.untriedLine = false;
    if (!keeping.rewriteOwed && keeping.linesOnServer == keeping.lines.size()) return;
    WithoutCriticalErrorDialog quiet;
    // A file found not as this run left it is written whole at once: the server answered.
    if (!keeping.rewriteOwed && AppendOwed()) return;
    if (keeping.rewriteOwed) RewriteWhole();
}

}  // namespace

void SetHistoryLightCheck(HistoryLightCheck check) { lightCheck = check; }

void StartHistory() {
    HistoryKeeping& keeping = Keeping();
    keeping = {};
    if (HistoryFileName().empty()) return;
    {
        WithoutCriticalErrorDialog quiet;
        FileService().MakeDirectory(kHistoryFolder);  // result ignored: it exists after the first run
    }
    keeping.started = true;
    keeping.runStartSecond = StopwatchClock().seconds;
    keeping.countedBytes = runState.totalBytes;
    keeping.countedCycles = runState.cyclesCompleted;
    AddLine(LineNow(HistoryKind::kStart));
    // A run begins the file anew, as it begins its status line anew.
    keeping.rewriteOwed = true;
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
