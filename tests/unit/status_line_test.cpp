// The status line's bytes from fields, and back: every line a station can write parses
// to the fields it was made from, and nothing else parses at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "formats/status_line.h"

namespace {

// The braces fill StatusLine in the order of its members. Day, month, year and the numbers after
// them are all integers, so two swapped arguments would compile and only show up as a wrong line.
StatusLine Line(std::string station, int day, int month, int year, int hour, int minute, int second, int runHours,
                int runMinutes, std::int32_t speed, StatusCode outcome) {
    return {std::move(station), day, month, year, hour, minute, second, runHours, runMinutes, speed, outcome};
}

// Compares field by field. A field added to StatusLine has to be added here too, or the round trip
// would not notice that it got lost.
bool SameFields(const StatusLine& a, const StatusLine& b) {
    return a.station == b.station && a.day == b.day && a.month == b.month && a.year == b.year && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.runHours == b.runHours &&
           a.runMinutes == b.runMinutes && a.speed == b.speed && a.outcome == b.outcome;
}

// The pattern for the rejected lines below, most of which differ from it in one place. It must
// itself be a good line, which the first case of the round trip proves by using the same fields.
const std::string kGood = "0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    412 Kb/s Kein Fehler, Test l\x84uft\r\n";

}  // namespace

TEST(StatusLineTest, FormatsTheFieldsByteForByte) {
    StatusLine line = Line("0a1b2c", 21, 3, 95, 14, 5, 9, 1, 5, 412, kStatusCycleComplete);
    EXPECT_EQ(FormatStatusLine(line), kGood);
}

TEST(StatusLineTest, TheLongestLineIsAsLongAsTheReportExpects) {
    // Takes the widest value of each field. Against the usual 80 characters the six parts of date
    // and time grow from 2 to 4 (+12), the hours to "-546" (+2), the minutes to "-59" (+1) and the
    // speed from 3 to 11 (+8): 103 characters, and 105 bytes with CR LF.
    StatusLine line = Line("0a1b2c", -128, -128, -128, -128, -128, -128, -546, -59, INT32_MIN, kStatusShortWrite);
    EXPECT_EQ(FormatStatusLine(line).size(), kLongestStatusLine);
    StatusLine parsed;
    // The parser must not be narrower than the writer: even these extreme values have to read back
    // as a line.
    EXPECT_EQ(ParseStatusLine(FormatStatusLine(line), parsed), StatusLineProblem::kNone);
}

// Printed as the line it makes, so a failing case names itself.
std::string Shown(const StatusLine& line) {
    // Cuts the line end off so that a failure message stays on one row.
    std::string text = FormatStatusLine(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Beside StatusLine itself, where the printer looks for it.
void PrintTo(const StatusLine& line, std::ostream* out) { *out << ::testing::PrintToString(Shown(line)); }

class StatusLineRoundTripTest : public ::testing::TestWithParam<StatusLine> {};

TEST_P(StatusLineRoundTripTest, ParsesBackToTheSameFields) {
    StatusLine parsed;
    std::string text = FormatStatusLine(GetParam());
    // Stops here on a failure, because the fields of `parsed` say nothing if the text was refused.
    ASSERT_EQ(ParseStatusLine(text, parsed), StatusLineProblem::kNone) << text;
    EXPECT_TRUE(SameFields(parsed, GetParam())) << text;
}

// Covers values that need padding (speed 9 becomes "009"), values wider than their field, and
// negative ones. The last case has day -1, month 0 and hour 127 and must still parse: the parser
// checks how a number is written, not whether the calendar knows it. The unknown outcome comes
// back as kStatusUnknownOutcome, whatever code first led to that text.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatusLineRoundTripTest,
    ::testing::Values(Line("0a1b2c", 21, 3, 95, 14, 5, 9, 1, 5, 412, kStatusCycleComplete),
                      Line("ffffff", 1, 1, 0, 0, 0, 0, 0, 0, 0, kStatusCannotCreate),
                      Line("000000", 31, 12, 99, 23, 59, 59, 100, 59, 123456, kStatusShortWrite),
                      Line("440003", 24, 12, 26, 13, 51, 53, 2, 0, 9, kStatusShortRead),
                      Line("abcdef", 5, 6, 7, 8, 9, 10, 0, 59, 1400, kStatusVerifyFailed),
                      Line("123456", 9, 9, 9, 9, 9, 9, 546, 7, INT32_MAX, kStatusTestEnd),
                      Line("0a1b2d", -1, 0, -128, 127, -5, 0, -1, -5, -12, kStatusUnknownOutcome)));

// One damaged text and the problem the parser must name for it; `what` is printed when the case
// fails.
struct BadLine {
    const char* what;
    std::string contents;
    StatusLineProblem problem;
};

void PrintTo(const BadLine& c, std::ostream* out) { *out << c.what; }

class StatusLineRejectTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(StatusLineRejectTest, IsNoStatusLine) {
    // Filled beforehand with values no case contains. "keep00" is not a hexadecimal station, so it
    // can only still be there if the parser left the target alone.
    StatusLine parsed = Line("keep00", 1, 2, 3, 4, 5, 6, 7, 8, 9, kStatusTestEnd);
    EXPECT_EQ(ParseStatusLine(GetParam().contents, parsed), GetParam().problem) << GetParam().what;
    EXPECT_EQ(parsed.station, "keep00") << "a rejected line left fields behind: " << GetParam().what;
}

// Changes the first match in its own copy, so kGood stays as it is. If `from` does not occur, find
// returns npos and replace throws, so a mistyped case cannot quietly test the good line.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// A good line without CR LF is kNoLineEnd, but garbage without it is kWrongFormat. Spellings that
// read as a number but that the writer would not produce, such as "-0", "+5" and "003", are
// refused. 4294967296 is 2 to the 32nd and would wrap to 0 in 32 bits. The literal after \x7f is
// split because \x would swallow the E as a hex digit, and the string with the NUL needs its
// length or it would end there.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatusLineRejectTest,
    ::testing::Values(
        BadLine{"empty", "", StatusLineProblem::kEmpty},
        BadLine{"no line end", kGood.substr(0, kGood.size() - 2), StatusLineProblem::kNoLineEnd},
        BadLine{"LF alone", kGood.substr(0, kGood.size() - 2) + "\n", StatusLineProblem::kNoLineEnd},
        BadLine{"CR alone", kGood.substr(0, kGood.size() - 1), StatusLineProblem::kNoLineEnd},
        BadLine{"a second line", kGood + kGood, StatusLineProblem::kTextAfterLine},
        BadLine{"a blank after the line end", kGood + " ", StatusLineProblem::kTextAfterLine},
        BadLine{"garbage", "garbage\r\n", StatusLineProblem::kWrongFormat},
        BadLine{"garbage without a line end", std::string("\x7f" "ELF\x02\x01\x01", 7), StatusLineProblem::kWrongFormat},
        BadLine{"outcome in UTF-8", Replaced(kGood, "l\x84uft", "l\xc3\xa4uft"), StatusLineProblem::kWrongFormat},
        BadLine{"outcome in Latin-1", Replaced(kGood, "l\x84uft", "l\xe4uft"), StatusLineProblem::kWrongFormat},
        BadLine{"unknown outcome", Replaced(kGood, "Kein Fehler, Test l\x84uft", "Alles gut"), StatusLineProblem::kWrongFormat},
        BadLine{"outcome cut short", Replaced(kGood, "Test l\x84uft", "Test"), StatusLineProblem::kWrongFormat},
        BadLine{"blank before the line end", Replaced(kGood, "uft\r\n", "uft \r\n"), StatusLineProblem::kWrongFormat},
        BadLine{"upper-case station", Replaced(kGood, "0a1b2c", "0A1B2C"), StatusLineProblem::kWrongFormat},
        BadLine{"short station", Replaced(kGood, "0a1b2c", "0a1b2"), StatusLineProblem::kWrongFormat},
        BadLine{"long station", Replaced(kGood, "0a1b2c", "0a1b2c3"), StatusLineProblem::kWrongFormat},
        BadLine{"station of other letters", Replaced(kGood, "0a1b2c", "root:x"), StatusLineProblem::kWrongFormat},
        BadLine{"one blank after the station", Replaced(kGood, "0a1b2c  ", "0a1b2c "), StatusLineProblem::kWrongFormat},
        BadLine{"a tab for blanks", Replaced(kGood, "0a1b2c  ", "0a1b2c\t"), StatusLineProblem::kWrongFormat},
        BadLine{"day without its zero", Replaced(kGood, "21.03.95", "21.3.95"), StatusLineProblem::kWrongFormat},
        BadLine{"day with an extra zero", Replaced(kGood, "21.03.95", "21.003.95"), StatusLineProblem::kWrongFormat},
        BadLine{"minus zero", Replaced(kGood, "14:05:09", "14:-0:09"), StatusLineProblem::kWrongFormat},
        BadLine{"a plus sign", Replaced(kGood, "14:05:09", "14:+5:09"), StatusLineProblem::kWrongFormat},
        BadLine{"year beyond a byte", Replaced(kGood, "21.03.95", "21.03.1995"), StatusLineProblem::kWrongFormat},
        BadLine{"minutes beyond 59", Replaced(kGood, "05 Min", "60 Min"), StatusLineProblem::kWrongFormat},
        BadLine{"speed beyond 32 bits", Replaced(kGood, "412 Kb/s", "4294967296 Kb/s"), StatusLineProblem::kWrongFormat},
        BadLine{"speed of two digits", Replaced(kGood, "412 Kb/s", "41 Kb/s"), StatusLineProblem::kWrongFormat},
        BadLine{"speed of no digits", Replaced(kGood, "412 Kb/s", "- Kb/s"), StatusLineProblem::kWrongFormat},
        BadLine{"a NUL inside", Replaced(kGood, "Hours", std::string("Ho\0rs", 5)), StatusLineProblem::kWrongFormat},
        BadLine{"Hours in other case", Replaced(kGood, "Hours", "hours"), StatusLineProblem::kWrongFormat}));

// insert reports false for a text already in the set, so two problems described in the same words
// fail; kNone needs words of its own too.
TEST(StatusLineTest, EveryProblemHasItsOwnWords) {
    std::set<std::string_view> seen;
    for (StatusLineProblem problem : {StatusLineProblem::kNone, StatusLineProblem::kEmpty, StatusLineProblem::kNoLineEnd,
                                      StatusLineProblem::kTextAfterLine, StatusLineProblem::kWrongFormat})
        EXPECT_TRUE(seen.insert(DescribeStatusLineProblem(problem)).second);
}
