// The history line's bytes from its fields and back. Parsing reads the fields loosely,
// then demands that formatting them again gives the very same bytes, checksum included,
// so a line with other spacing, other digits or a flipped bit never passes.
#include "formats/history_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kChecksumField = " crc=";
// The h1 marker, eleven fields from seq to outcome, and crc make 13; h2 puts id, lasted and why
// before crc, which makes 16. A change to FormatBody's fields has to change these counts and the
// token indexes in ParseHistoryLine.
constexpr std::size_t kFirstVersionFields = 13;
constexpr std::size_t kFieldCount = 16;
// With these two limits the longest reason is a dialog's: 6 + 1 + 16 + 1 + 64 = 88 characters.
constexpr std::size_t kLongestError = 16;
constexpr std::size_t kLongestServer = 64;
// Dates the server can give: a DOS date runs from 1980 to 2107.
constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

// Indexed by the value of HistoryKind, and ReadKind casts an index back, so the order must stay
// that of the enum.
constexpr std::array<std::string_view, 5> kKindTexts = {"start", "minute", "measure", "end", "stop"};
// In the order of StopCause, for the same reason.
constexpr std::array<std::string_view, 3> kCauseTexts = {"dialog", "hold", "away"};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month is checked before it indexes kDays. 29 February passes in 2028 but not in 2100, and a
// second of 60 is refused.
bool IsRealTime(const HistoryTime& t) {
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < kFirstYear || t.year > kLastYear || t.month < 1 || t.month > 12) return false;
    int days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
    return t.day >= 1 && t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
           t.second >= 0 && t.second <= 59;
}

// Neither the blank that parts the fields of a line nor the comma that parts a reason is in this
// set, so a token can never split either of them.
bool TokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '/' || c == '@' || c == '+' || c == '-';
}

// Cuts first, then replaces byte by byte, so a character of several bytes becomes several '_'. "my
// share,1" gives "my_share_1".
std::string TokenOf(std::string_view text, std::size_t longest) {
    std::string token;
    for (char c : text.substr(0, longest)) token += TokenCharacter(c) ? c : '_';
    return token;
}

// Tells whether TokenOf would leave the text as it is; empty text passes, as a dialog's server may
// be empty.
bool IsToken(std::string_view text, std::size_t longest) {
    if (text.size() > longest) return false;
    for (char c : text)
        if (!TokenCharacter(c)) return false;
    return true;
}

// The range rules that writer and reader share: FormatHistoryLine asks before it writes,
// ParseHistoryLine after it has read. A rule changed here changes both, and lines already in a
// file may then stop reading.
bool FieldsInRange(const HistoryLine& line) {
    bool spanFits = line.kind == HistoryKind::kMinute ? line.spanMinutes >= 1 : line.spanMinutes == 0;
    bool common = line.sequence >= 1 && IsRealTime(line.at) && spanFits && line.speed >= 0 &&
                  line.outcome >= INT16_MIN && line.outcome <= INT16_MAX;
    // h1 has no place for a stop, its length or its reason, so a line without a run id must not
    // carry them; they would vanish on writing.
    if (line.runId == 0) return common && line.kind != HistoryKind::kStop && line.lastedSeconds == 0 && line.why == "-";
    HistoryStopReason reason;
    // The reason is parsed only to see that it holds; the parsed value is dropped.
    if (line.kind == HistoryKind::kStop) return common && line.lastedSeconds >= 1 && ParseStopReason(line.why, reason);
    return common && line.lastedSeconds == 0 && line.why == "-";
}

// Takes the whole text or fails: empty text, a trailing character or a value too large for the
// type gives false. Leading zeros still pass here ("007" reads as 7); the callers catch them by
// formatting again.
template <typename Number>
bool ReadNumber(std::string_view text, Number& number, int base = 10) {
    if (text.empty()) return false;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    return failure == std::errc() && end == text.data() + text.size();
}

// "name=value" with the expected name; the value left in `value`.
bool ReadField(std::string_view token, std::string_view name, std::string_view& value) {
    // The length test comes first so that token[name.size()] exists. "seq=" passes with an empty
    // value, which ReadNumber then refuses.
    if (token.size() <= name.size() || token.substr(0, name.size()) != name || token[name.size()] != '=') return false;
    value = token.substr(name.size() + 1);
    return true;
}

bool ReadTime(std::string_view text, HistoryTime& t) {
    // YYYY-MM-DDTHH:MM:SS, each part read as a number; the reformatting checks the digits.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return false;
    return ReadNumber(text.substr(0, 4), t.year) && ReadNumber(text.substr(5, 2), t.month) &&
           ReadNumber(text.substr(8, 2), t.day) && ReadNumber(text.substr(11, 2), t.hour) &&
           ReadNumber(text.substr(14, 2), t.minute) && ReadNumber(text.substr(17, 2), t.second);
}

bool ReadKind(std::string_view text, HistoryKind& kind) {
    for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
        if (kKindTexts[i] == text) {
            kind = static_cast<HistoryKind>(i);
            return true;
        }
    }
    return false;
}

// Builds everything before " crc=", the bytes the checksum covers. The h1 form is made first; with
// a run id its marker becomes "h2" and the three extra fields follow, so both versions share one
// format string.
std::string FormatBody(const HistoryLine& line) {
    std::array<char, kLongestHistoryLine> text{};
    const HistoryTime& t = line.at;
    int length = std::snprintf(
        text.data(), text.size(),
        "h1 seq=%u at=%04d-%02d-%02dT%02d:%02d:%02d run=%d kind=%s span=%u bytes=%llu cycles=%u speed=%d "
        "errors=%llu carrier=%llu outcome=%d",
        static_cast<unsigned>(line.sequence), t.year, t.month, t.day, t.hour, t.minute, t.second,
        static_cast<int>(line.runMinutes), std::string(HistoryKindText(line.kind)).c_str(),
        static_cast<unsigned>(line.spanMinutes), static_cast<unsigned long long>(line.bytes),
        static_cast<unsigned>(line.cycles), static_cast<int>(line.speed),
        static_cast<unsigned long long>(line.errors), static_cast<unsigned long long>(line.carrierChanges),
        static_cast<int>(line.outcome));
    // snprintf returns the length the text would have needed, so a value at or above the buffer's
    // size means it was cut; nothing is returned rather than a shortened line.
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return {};
    std::string body(text.data(), static_cast<std::size_t>(length));
    if (line.runId == 0) return body;
    // At most 4 + 16 + 8 + 10 = 38 characters and the NUL, so 48 is enough. The reason varies more
    // in length and is appended as a string.
    std::array<char, 48> tail{};
    std::snprintf(tail.data(), tail.size(), " id=%016llx lasted=%u", static_cast<unsigned long long>(line.runId),
                  static_cast<unsigned>(line.lastedSeconds));
    body.replace(0, 2, "h2");
    return body + tail.data() + " why=" + line.why;
}

// The line as written, without its CR LF.
std::string FormatWithChecksum(const HistoryLine& line) {
    std::string body = FormatBody(line);
    if (body.empty()) return {};
    std::array<char, 16> checksum{};
    std::snprintf(checksum.data(), checksum.size(), "%08x", static_cast<unsigned>(HistoryChecksum(body)));
    std::string text = body + std::string(kChecksumField) + checksum.data();
    // The limit includes the CR LF, which leaves 254 characters for the text itself.
    return text.size() + kLineEnd.size() <= kLongestHistoryLine ? text : std::string();
}

}  // namespace

std::string_view HistoryKindText(HistoryKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

// Cleans what it is given instead of failing: a holder outside 0 to 999 is written as 0, so 1000
// gives "hold,0". Commas inside error or server become '_', which keeps the number of parts fixed
// for each cause.
std::string FormatStopReason(const HistoryStopReason& reason) {
    std::string why(kCauseTexts[static_cast<std::size_t>(reason.cause)]);
    switch (reason.cause) {
    case StopCause::kDialog:
        return why + "," + TokenOf(reason.error, kLongestError) + "," + TokenOf(reason.server, kLongestServer);
    case StopCause::kHold:
        return why + "," + std::to_string(reason.holder < 0 || reason.holder > 999 ? 0 : reason.holder);
    case StopCause::kAway:
        return why + "," + TokenOf(reason.error, kLongestError);
    }
    return why;
}

// Splits at the commas, reads the parts its cause asks for, then formats the result and compares.
// "hold,07" reads as 7 but formats as "hold,7", so it is refused. `reason` is left alone unless
// the result is true.
bool ParseStopReason(std::string_view why, HistoryStopReason& reason) {
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0;
    for (std::string_view rest = why;;) {
        // Reached with a fourth part, which no cause has; the test also keeps the write below
        // inside the array.
        if (count == parts.size()) return false;
        std::size_t comma = rest.find(',');
        parts[count++] = rest.substr(0, comma);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    HistoryStopReason read;
    std::size_t cause = 0;
    while (cause < kCauseTexts.size() && kCauseTexts[cause] != parts[0]) ++cause;
    if (cause == kCauseTexts.size()) return false;
    read.cause = static_cast<StopCause>(cause);
    bool ok = false;
    switch (read.cause) {
    case StopCause::kDialog:
        ok = count == 3 && IsToken(parts[1], kLongestError) && IsToken(parts[2], kLongestServer);
        read.error = parts[1];
        read.server = parts[2];
        break;
    case StopCause::kHold:
        ok = count == 2 && parts[1].size() <= 3 && ReadNumber(parts[1], read.holder);
        break;
    case StopCause::kAway:
        ok = count == 2 && IsToken(parts[1], kLongestError);
        read.error = parts[1];
        break;
    }
    // Digit for digit as written: no leading zeros, nothing cut or replaced.
    if (!ok || FormatStopReason(read) != why) return false;
    reason = read;
    return true;
}

// Expects a date that exists, as IsRealTime demands of a line; nothing is checked here.
// 1970-01-02T01:00:00 gives 86400 + 3600 = 90000.
long long HistorySeconds(const HistoryTime& at) {
    using namespace std::chrono;
    const year_month_day date{year(at.year), month(static_cast<unsigned>(at.month)), day(static_cast<unsigned>(at.day))};
    return static_cast<long long>(sys_days(date).time_since_epoch().count()) * 86400 + at.hour * 3600 + at.minute * 60 +
           at.second;
}

HistoryTime HistoryTimeOfSeconds(long long seconds) {
    using namespace std::chrono;
    // Rounds down for negative values too, so the second of the day stays within 0 to 86399. For
    // -1 the day is -1 and the second 86399: 1969-12-31T23:59:59.
    const long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const long long second = seconds - days * 86400;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(second / 3600),
            static_cast<int>(second / 60 % 60), static_cast<int>(second % 60)};
}

std::uint64_t HistoryRunId(std::string_view bootId, long pid, unsigned long long startTime) {
    // The blanks keep the numbers apart: pid 12 with start 3 and pid 1 with start 23 would
    // otherwise hash the same text.
    const std::string identity = std::string(bootId) + " " + std::to_string(pid) + " " + std::to_string(startTime);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : identity) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // 0 marks a line of the first version, so a hash of 0 is moved to 1.
    return hash != 0 ? hash : 1;
}

std::uint32_t HistoryChecksum(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // The bracket with the minus is all ones when the lowest bit is set and 0 otherwise, so
        // the polynomial is applied without a branch. Empty input gives 0.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string FormatHistoryLine(const HistoryLine& line) {
    if (!FieldsInRange(line)) return {};
    std::string text = FormatWithChecksum(line);
    // A refused line stays empty instead of becoming a bare CR LF, which ParseHistory would count
    // as damaged.
    return text.empty() ? text : text + std::string(kLineEnd);
}

// Splits at single blanks, reads the fields by position into a local line, and copies it to `line`
// only once every check has held, so a failed call leaves the caller's line as it was.
bool ParseHistoryLine(std::string_view text, HistoryLine& line) {
    if (text.size() + kLineEnd.size() > kLongestHistoryLine) return false;
    std::array<std::string_view, kFieldCount> tokens{};
    std::size_t count = 0;
    // A doubled blank gives an empty token and shifts the fields after it. One blank at the very
    // end gives no token; the comparison at the end refuses it.
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t blank = rest.find(' ');
        if (count == kFieldCount) return false;  // text after the checksum
        tokens[count++] = rest.substr(0, blank);
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    const bool firstVersion = count == kFirstVersionFields && tokens[0] == "h1";
    if (!firstVersion && !(count == kFieldCount && tokens[0] == "h2")) return false;

    HistoryLine read;
    std::string_view v;
    std::uint32_t checksum = 0;
    // Each ReadField sets `v` for the read right after it, and && stops at the first failure, so
    // the order of this chain matters.
    bool ok = ReadField(tokens[1], "seq", v) && ReadNumber(v, read.sequence) && ReadField(tokens[2], "at", v) &&
              ReadTime(v, read.at) && ReadField(tokens[3], "run", v) && ReadNumber(v, read.runMinutes) &&
              ReadField(tokens[4], "kind", v) && ReadKind(v, read.kind) && ReadField(tokens[5], "span", v) &&
              ReadNumber(v, read.spanMinutes) && ReadField(tokens[6], "bytes", v) && ReadNumber(v, read.bytes) &&
              ReadField(tokens[7], "cycles", v) && ReadNumber(v, read.cycles) && ReadField(tokens[8], "speed", v) &&
              ReadNumber(v, read.speed) && ReadField(tokens[9], "errors", v) && ReadNumber(v, read.errors) &&
              ReadField(tokens[10], "carrier", v) && ReadNumber(v, read.carrierChanges) &&
              ReadField(tokens[11], "outcome", v) && ReadNumber(v, read.outcome);
    // Where the crc field stands: token 12 in h1, token 15 in h2.
    std::size_t next = 12;
    if (ok && !firstVersion) {
        ok = ReadField(tokens[12], "id", v) && v.size() == 16 && ReadNumber(v, read.runId, 16) && read.runId != 0 &&
             ReadField(tokens[13], "lasted", v) && ReadNumber(v, read.lastedSeconds) &&
             ReadField(tokens[14], "why", v);
        read.why = v;
        next = 15;
    }
    ok = ok && ReadField(tokens[next], "crc", v) && v.size() == 8 && ReadNumber(v, checksum, 16);
    // Needed besides the comparison below: seq=0 or a 30 February would format back to the same
    // bytes with a matching checksum.
    if (!ok || !FieldsInRange(read)) return false;
    (void)checksum;  // the reformatting below checks it, digit for digit
    if (FormatWithChecksum(read) != text) return false;
    line = read;
    return true;
}

namespace {

// What a writer under way may have left so far: printable ASCII, shorter than a line.
bool CouldBecomeALine(std::string_view tail) {
    if (tail.size() >= kLongestHistoryLine) return false;
    for (char c : tail)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

}  // namespace

// Only the last run in the list is open for more lines. For lines A1 A2 B1 A3, B1 closes run A,
// and A3 is then counted as out of order.
History ParseHistory(std::string_view contents) {
    History history;
    std::vector<std::uint64_t> endedRuns;
    while (!contents.empty()) {
        // Reading picks up again after the next CR LF. A line torn before its own CR LF therefore
        // takes the following line with it, and the two count as one damaged line.
        std::size_t end = contents.find(kLineEnd);
        if (end == std::string_view::npos) {
            history.cutShort = CouldBecomeALine(contents);
            ++history.damaged;
            break;
        }
        std::string_view text = contents.substr(0, end);
        contents.remove_prefix(end + kLineEnd.size());
        HistoryLine line;
        if (!ParseHistoryLine(text, line)) {
            ++history.damaged;
            continue;
        }
        HistoryRun* run = history.runs.empty() ? nullptr : &history.runs.back();
        bool begins = false;
        if (line.runId != 0) {
            if (run == nullptr || run->runId != line.runId) {
                // A late copy of a line of a run that is over begins nothing.
                if (std::find(endedRuns.begin(), endedRuns.end(), line.runId) != endedRuns.end()) {
                    ++history.outOfOrder;
                    continue;
                }
                begins = true;
            }
        } else {
            // A first line written twice begins nothing.
            bool doubledFirst = run != nullptr && run->runId == 0 && line.sequence == 1 && run->lines.size() == 1 &&
                                run->lines.front() == line;
            // A first-version line also begins a run after a run with an id, whatever its number.
            // A doubled first line does not begin one and falls to the number test below, where 1
            // <= 1 counts it as out of order.
            begins = run == nullptr || run->runId != 0 || (line.sequence == 1 && !doubledFirst);
        }
        if (begins) {
            // Must come before emplace_back, which may move the runs and leave `run` dangling;
            // after it only history.runs.back() is used.
            if (run != nullptr && run->runId != 0) endedRuns.push_back(run->runId);
            history.runs.emplace_back();
            history.runs.back().runId = line.runId;
        } else if (line.sequence <= run->lines.back().sequence) {
            ++history.outOfOrder;
            continue;
        }
        history.runs.back().lines.push_back(line);
    }
    return history;
}
