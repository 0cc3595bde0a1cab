// The history line: what a station writes reads back as the same fields, and nothing a
// fault can make of a line (a flipped bit, a torn end, a line twice, lines swapped)
// reads as data.
#include <gtest/gtest.h>

#include <string>

#include "formats/history_line.h"

namespace {

HistoryLine MinuteLine(std::uint32_t sequence) {
    HistoryLine line;
    line.sequence = sequence;
    line.at = {2027, 1, 2, 2, 15, 0};
    line.runMinutes = 137;
    line.kind = HistoryKind::kMinute;
    line.spanMinutes = 1;
    line.bytes = 104857600;
    line.cycles = 12;
    line.speed = 19417;
    line.errors = 3;
    line.carrierChanges = 2;
    line.outcome = 0;
    return line;
}

std::string Body(const std::string& formatted) { return formatted.substr(0, formatted.size() - 2); }

TEST(HistoryLineTest, AStationsLineReadsBackAsItsFields) {
    HistoryLine measured = MinuteLine(7);
    measured.kind = HistoryKind::kMeasure;
    measured.spanMinutes = 0;
    HistoryLine end = MinuteLine(9);
    end.kind = HistoryKind::kEnd;
    end.spanMinutes = 0;
    end.outcome = 4;
    end.runMinutes = -3;  // a server clock set back
    HistoryLine thinned = MinuteLine(120);
    thinned.spanMinutes = 10;
    thinned.bytes = 0xFFFFFFFFFFull;
    for (const HistoryLine& line : {MinuteLine(1), measured, end, thinned}) {
        std::string text = FormatHistoryLine(line);
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(text.ends_with("\r\n"));
        HistoryLine read;
        ASSERT_TRUE(ParseHistoryLine(Body(text), read)) << text;
        EXPECT_EQ(read, line) << text;
    }
    std::string text = Body(FormatHistoryLine(MinuteLine(42)));
    EXPECT_EQ(text.substr(0, text.size() - 8),
              "h1 seq=42 at=2027-01-02T02:15:00 run=137 kind=minute span=1 bytes=104857600 cycles=12 speed=19417 "
              "errors=3 carrier=2 outcome=0 crc=");
}

TEST(HistoryLineTest, TheChecksumIsCrc32) {
    EXPECT_EQ(HistoryChecksum("123456789"), 0xCBF43926u);
    EXPECT_EQ(HistoryChecksum(""), 0u);
}

TEST(HistoryLineTest, FieldsOutOfTheirRangeAreNotWritten) {
    HistoryLine noNumber = MinuteLine(0);
    HistoryLine noDate = MinuteLine(1);
    noDate.at.day = 30;
    noDate.at.month = 2;
    HistoryLine minuteWithoutSpan = MinuteLine(1);
    minuteWithoutSpan.spanMinutes = 0;
    HistoryLine eventWithSpan = MinuteLine(1);
    eventWithSpan.kind = HistoryKind::kMeasure;
    HistoryLine negativeSpeed = MinuteLine(1);
    negativeSpeed.speed = -1;
    for (const HistoryLine& line : {noNumber, noDate, minuteWithoutSpan, eventWithSpan, negativeSpeed})
        EXPECT_EQ(FormatHistoryLine(line), "");
}

// Every way a written line can come back other than it was.
TEST(HistoryLineTest, ALineThatIsNotExactlyAsWrittenIsRefused) {
    const std::string good = Body(FormatHistoryLine(MinuteLine(42)));
    std::string flipped = good;
    flipped[good.find("bytes=") + 7] ^= 0x01;  // one bit: 104857600 becomes 114857600
    std::string badChecksum = good;
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string upperChecksum = good;
    for (std::size_t i = good.rfind('=') + 1; i < upperChecksum.size(); ++i)
        upperChecksum[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperChecksum[i])));
    std::string leadingZero = good;
    leadingZero.replace(leadingZero.find("seq=42"), 6, "seq=042");
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),          // torn inside the checksum
        good.substr(0, good.find(" crc=")),       // no checksum at all
        good + " ",                               // a blank after it
        good + " crc=00000000",                   // a field after it
        "h2" + good.substr(2),                    // another version
        flipped,
        badChecksum,
        leadingZero,
        good.substr(0, 2) + "  " + good.substr(3),  // two blanks
        std::string(300, 'x'),
    };
    HistoryLine read;
    EXPECT_TRUE(ParseHistoryLine(good, read));
    for (const std::string& text : cases) EXPECT_FALSE(ParseHistoryLine(text, read)) << text;
    if (upperChecksum != good) {
        EXPECT_FALSE(ParseHistoryLine(upperChecksum, read));
    }
}

TEST(HistoryLineTest, AFileIsReadAsRunsWhoseNumbersOnlyGrow) {
    HistoryLine start = MinuteLine(1);
    start.kind = HistoryKind::kStart;
    start.spanMinutes = 0;
    std::string l1 = FormatHistoryLine(start), l2 = FormatHistoryLine(MinuteLine(2)),
                l3 = FormatHistoryLine(MinuteLine(3)), l4 = FormatHistoryLine(MinuteLine(4));
    std::string torn = l4.substr(0, 40) + "\r\n";

    History history = ParseHistory(l1 + l1 + l2 + l3 + l2 + torn + l4 + l1 + l2 + l3.substr(0, 30));
    ASSERT_EQ(history.runs.size(), 2u);
    ASSERT_EQ(history.runs[0].lines.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(history.runs[0].lines[i].sequence, i + 1);
    ASSERT_EQ(history.runs[1].lines.size(), 2u);
    EXPECT_EQ(history.outOfOrder, 2u);  // the first line twice, and line 2 after line 3
    EXPECT_EQ(history.damaged, 2u);     // the torn line, and the last one cut short
    EXPECT_TRUE(history.cutShort);

    // A run whose first lines were lost still begins at the first line that was not.
    History lost = ParseHistory(l3 + l4);
    ASSERT_EQ(lost.runs.size(), 1u);
    EXPECT_EQ(lost.runs[0].lines.size(), 2u);
    EXPECT_EQ(ParseHistory("").runs.size(), 0u);
}

}  // namespace
