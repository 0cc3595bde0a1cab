// The status line's bytes from its fields and back. Parsing reads the fields loosely and
// then demands that formatting them again gives the very same bytes, so a line with
// other padding, other digits or other text never passes as a station's line.
#include "formats/status_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

namespace {

constexpr std::string_view kLineEnd = "\r\n";  // the line end as text mode writes it
constexpr std::size_t kStationDigits = 6;
constexpr int kByteLowest = std::numeric_limits<std::int8_t>::min();
constexpr int kByteHighest = std::numeric_limits<std::int8_t>::max();
constexpr int kRunHoursHighest = std::numeric_limits<std::int16_t>::max() / 60;
constexpr int kRunMinutesHighest = 59;

// The outcomes a line can end with; the last stands for every other code.
constexpr std::array<StatusCode, 8> kParsedOutcomes = {
    kStatusCycleComplete, kStatusCannotCreate, kStatusShortWrite,       kStatusShortRead,
    kStatusVerifyFailed,  kStatusTestEnd,      kStatusDuplicateAddress, kStatusUnknownOutcome,
};

template <typename... Values>
void AppendFormatted(std::string& line, const char* format, Values... values) {
    std::array<char, 64> field{};
    int length = std::snprintf(field.data(), field.size(), format, values...);
    if (length > 0) line.append(field.data(), std::min(static_cast<std::size_t>(length), field.size() - 1));
}

// Reads the text at the cursor as the literal `expected`, moving past it.
bool ConsumeLiteral(std::string_view& rest, std::string_view expected) {
    if (rest.substr(0, expected.size()) != expected) return false;
    rest.remove_prefix(expected.size());
    return true;
}

// A signed decimal number at the cursor, within [lowest, highest]. Leading zeros are
// taken here; the formatting check afterwards decides whether they were the right ones.
bool ConsumeNumber(std::string_view& rest, long long lowest, long long highest, long long& value) {
    std::size_t length = rest.size() > 0 && rest[0] == '-' ? 1 : 0;
    while (length < rest.size() && length < 16 && rest[length] >= '0' && rest[length] <= '9') ++length;
    if (length == 0 || (length == 1 && rest[0] == '-')) return false;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
    if (error != std::errc() || end != rest.data() + length) return false;
    if (value < lowest || value > highest) return false;
    rest.remove_prefix(length);
    return true;
}

bool ConsumeInt(std::string_view& rest, long long lowest, long long highest, int& value) {
    long long wide = 0;
    if (!ConsumeNumber(rest, lowest, highest, wide)) return false;
    value = static_cast<int>(wide);
    return true;
}

bool ConsumeStation(std::string_view& rest, std::string& station) {
    if (rest.size() < kStationDigits) return false;
    for (std::size_t i = 0; i < kStationDigits; ++i) {
        char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    station.assign(rest.substr(0, kStationDigits));
    rest.remove_prefix(kStationDigits);
    return true;
}

bool ConsumeOutcome(std::string_view& rest, StatusCode& outcome) {
    for (StatusCode code : kParsedOutcomes) {
        if (ConsumeLiteral(rest, OutcomeText(code))) {
            outcome = code;
            return true;
        }
    }
    return false;
}

bool ConsumeFields(std::string_view rest, StatusLine& line) {
    long long speed = 0;
    bool read = ConsumeStation(rest, line.station) && ConsumeLiteral(rest, "  ") &&
                ConsumeInt(rest, kByteLowest, kByteHighest, line.day) && ConsumeLiteral(rest, ".") &&
                ConsumeInt(rest, kByteLowest, kByteHighest, line.month) && ConsumeLiteral(rest, ".") &&
                ConsumeInt(rest, kByteLowest, kByteHighest, line.year) && ConsumeLiteral(rest, "  ") &&
                ConsumeInt(rest, kByteLowest, kByteHighest, line.hour) && ConsumeLiteral(rest, ":") &&
                ConsumeInt(rest, kByteLowest, kByteHighest, line.minute) && ConsumeLiteral(rest, ":") &&
                ConsumeInt(rest, kByteLowest, kByteHighest, line.second) && ConsumeLiteral(rest, "  ") &&
                ConsumeInt(rest, -kRunHoursHighest, kRunHoursHighest, line.runHours) &&
                ConsumeLiteral(rest, " Hours  ") &&
                ConsumeInt(rest, -kRunMinutesHighest, kRunMinutesHighest, line.runMinutes) &&
                ConsumeLiteral(rest, " Min    ") &&
                ConsumeNumber(rest, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max(), speed) &&
                ConsumeLiteral(rest, " Kb/s ") && ConsumeOutcome(rest, line.outcome) && rest.empty();
    line.speed = static_cast<std::int32_t>(speed);
    return read;
}

}  // namespace

std::string FormatStatusLine(const StatusLine& line) {
    std::string text = line.station + "  ";
    AppendFormatted(text, "%02d.%02d.%02d  ", line.day, line.month, line.year);
    AppendFormatted(text, "%02d:%02d:%02d  ", line.hour, line.minute, line.second);
    AppendFormatted(text, "%02d Hours  %02d Min    ", line.runHours, line.runMinutes);
    AppendFormatted(text, "%03d Kb/s ", static_cast<int>(line.speed));
    text.append(OutcomeText(line.outcome));
    text.append(kLineEnd);
    return text;
}

StatusLineProblem ParseStatusLine(std::string_view contents, StatusLine& line) {
    if (contents.empty()) return StatusLineProblem::kEmpty;
    StatusLine parsed;
    std::size_t end = contents.find(kLineEnd);
    // A wrong line end or more lines are named only for what is a line otherwise.
    if (end == std::string_view::npos) {
        std::string_view text = contents.substr(0, contents.find('\n'));
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        return ConsumeFields(text, parsed) ? StatusLineProblem::kNoLineEnd : StatusLineProblem::kWrongFormat;
    }
    if (!ConsumeFields(contents.substr(0, end), parsed)) return StatusLineProblem::kWrongFormat;
    if (end + kLineEnd.size() != contents.size()) return StatusLineProblem::kTextAfterLine;
    if (FormatStatusLine(parsed) != contents) return StatusLineProblem::kWrongFormat;
    line = parsed;
    return StatusLineProblem::kNone;
}

std::string_view DescribeStatusLineProblem(StatusLineProblem problem) {
    switch (problem) {
    case StatusLineProblem::kNone: return "a status line";
    case StatusLineProblem::kEmpty: return "empty";
    case StatusLineProblem::kNoLineEnd: return "no CR LF line end";
    case StatusLineProblem::kTextAfterLine: return "more than one line";
    case StatusLineProblem::kWrongFormat: return "not a status line";
    }
    return "not a status line";
}
