// The one UTF-8 decoder of the program and the report: what it takes, what it refuses,
// and what the code-page-437 conversion and the report's name escaping make of a refusal.
#include <gtest/gtest.h>

#include <string>

#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/lab_report_output.h"

namespace {

// Checks the strict UTF-8 decoder against a table of byte sequences, then shows how two users of
// UTF-8 treat bytes it refuses. A row's length serves twice, as the expected return value and,
// compared with the size of the bytes, as the expected verdict on the whole string. The later
// tests give fixed strings to the code-page-437 conversion and the file name escaping, and share
// no state with the table.
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::size_t length;  // 0: refused
    char32_t cp;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.what; }

class StrictUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StrictUtf8Test, TakesOnlyWellFormedSequences) {
    const DecodeCase& c = GetParam();
    // A preset that no row expects, so an accepted sequence passes only if the decoder stores its
    // code point.
    char32_t cp = 0x1234;
    EXPECT_EQ(cp437::DecodeStrictUtf8(c.bytes, 0, cp), c.length);
    if (c.length > 0) {
        EXPECT_EQ(static_cast<unsigned>(cp), static_cast<unsigned>(c.cp));
    }
    // Holds because each row is one non-empty sequence: a refused row gives 0, which never equals
    // its size.
    EXPECT_EQ(cp437::IsStrictUtf8(c.bytes), c.length == c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StrictUtf8Test,
    ::testing::Values(DecodeCase{"ascii", "A", 1, U'A'}, DecodeCase{"two bytes", "\xc3\xa4", 2, U'\u00e4'},
                      DecodeCase{"smallest two", "\xc2\x80", 2, 0x80}, DecodeCase{"three bytes", "\xe2\x95\x90", 3, U'\u2550'},
                      DecodeCase{"four bytes", "\xf0\x9f\x98\x80", 4, 0x1F600},
                      DecodeCase{"highest", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
                      DecodeCase{"continuation alone", "\x80", 0, 0}, DecodeCase{"lead C0", "\xc0\x80", 0, 0},
                      DecodeCase{"lead C1", "\xc1\xbf", 0, 0}, DecodeCase{"lead F5", "\xf5\x80\x80\x80", 0, 0},
                      DecodeCase{"lead F8", "\xf8\x88\x80\x80\x80", 0, 0}, DecodeCase{"lead FF", "\xff", 0, 0},
                      DecodeCase{"overlong three", "\xe0\x80\xaf", 0, 0},
                      DecodeCase{"overlong four", "\xf0\x80\x80\xaf", 0, 0},
                      DecodeCase{"surrogate", "\xed\xa0\x80", 0, 0},
                      DecodeCase{"above 10FFFF", "\xf4\x90\x80\x80", 0, 0},
                      DecodeCase{"cut short", "\xe2\x95", 0, 0},
                      DecodeCase{"ASCII where a continuation belongs", "\xc3" "A", 0, 0}));

TEST(Cp437FromUtf8Test, TurnsEachRefusedByteIntoOneQuestionMarkAndReadsOnAfterIt) {
    EXPECT_EQ(cp437::FromUtf8("l\xc3\xa4uft"), "l\x84uft");
    // The lenient reading took C0 AF for '/', and F8 for the lead of four bytes more.
    EXPECT_EQ(cp437::FromUtf8("a\xc0\xaf" "b"), "a??b");
    // The literal is split because a to d are hex digits and would otherwise be read into the \xf8
    // escape.
    EXPECT_EQ(cp437::FromUtf8("\xf8" "abcd"), "?abcd");
    EXPECT_EQ(cp437::FromUtf8("\xed\xa0\x80."), "???.");
    // A sequence cut short is refused byte by byte: E2 lacks its third byte, then 95 stands alone,
    // hence two marks.
    EXPECT_EQ(cp437::FromUtf8("\xe2\x95"), "??");
}

TEST(Cp437FromUtf8Test, TheReportEscapesTheSameBytesItRefuses) {
    EXPECT_EQ(EscapeFileName("\xf8" "a\xc1\xbf"), "\\xf8a\\xc1\\xbf");
}

}  // namespace
