// The history line: what a station writes reads back as the same fields, and nothing a
// fault can make of a line (a flipped bit, a torn end, a line twice, lines swapped)
// reads as data.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "formats/history_line.h"

namespace {

// The base line that the builders below and many cases start from, changing one or two fields so
// that a result can be traced to them. The run id is left at its default, so the line is written
// in the "h1" form; RunLine sets an id and gets "h2".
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

// Cuts the two bytes "\r\n" from a formatted line, because ParseHistoryLine takes a line without
// its end. For the empty text of a refused line, size() - 2 wraps to a huge count and substr still
// gives an empty string.
std::string Body(const std::string& formatted) { return formatted.substr(0, formatted.size() - 2); }

// Both ids are non-zero on purpose: a line whose id is 0 is written in the first version's form.
// kRunB is small, so the test of appended runs also carries an id with leading zeros through
// writing and reading.
constexpr std::uint64_t kRunA = 0x5f0e3a2b9c4d1e07ull;
constexpr std::uint64_t kRunB = 0x00000000000000a1ull;

// The span must follow the kind: 1 for a minute line and 0 for an event. With the wrong pair
// FormatHistoryLine gives an empty string, as FieldsOutOfTheirRangeAreNotWritten shows, and the
// test would compare nothing.
HistoryLine RunLine(std::uint64_t runId, std::uint32_t sequence, HistoryKind kind = HistoryKind::kMinute) {
    HistoryLine line = MinuteLine(sequence);
    line.runId = runId;
    line.kind = kind;
    line.spanMinutes = kind == HistoryKind::kMinute ? 1 : 0;
    return line;
}

// A duration and a reason belong to a stop line; a minute line with a reason is refused further
// down. Passing 0 as the run id builds a stop in the first version's form, which one test needs as
// a line to refuse.
HistoryLine StopLine(std::uint64_t runId, std::uint32_t sequence, std::uint32_t seconds, std::string why) {
    HistoryLine line = RunLine(runId, sequence, HistoryKind::kStop);
    line.lastedSeconds = seconds;
    line.why = std::move(why);
    return line;
}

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
    // Forty bits set, 1099511627775, so a byte count that does not fit 32 bits has to survive the
    // round trip.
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
    // The last eight characters are the checksum's hex digits. They are cut so that the expected
    // text can be written out by hand up to "crc=". This literal pins the order and names of the
    // fields: a change here means that files already written no longer read.
    EXPECT_EQ(text.substr(0, text.size() - 8),
              "h1 seq=42 at=2027-01-02T02:15:00 run=137 kind=minute span=1 bytes=104857600 cycles=12 speed=19417 "
              "errors=3 carrier=2 outcome=0 crc=");
}

TEST(HistoryLineTest, TheChecksumIsCrc32) {
    // 0xCBF43926 is the well-known check value of CRC-32 over the digits 1 to 9. Together with 0
    // for empty input it pins the polynomial, the start value and the final inversion.
    EXPECT_EQ(HistoryChecksum("123456789"), 0xCBF43926u);
    EXPECT_EQ(HistoryChecksum(""), 0u);
}

TEST(HistoryLineTest, ARunsIdFollowsItsClaimsIdentity) {
    // The id has to come out the same from the same boot id, pid and start, because the report
    // works it out again from a claim and compares it with the history. A pid one higher or
    // another first character of the boot id must change it. It must not be 0, which marks a line
    // without a run.
    const std::uint64_t id = HistoryRunId("2f6c0b9e-1d2a-4c55-8e0f-7a1b2c3d4e5f", 4242, 987654);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id, HistoryRunId("2f6c0b9e-1d2a-4c55-8e0f-7a1b2c3d4e5f", 4242, 987654));
    EXPECT_NE(id, HistoryRunId("2f6c0b9e-1d2a-4c55-8e0f-7a1b2c3d4e5f", 4243, 987654));
    EXPECT_NE(id, HistoryRunId("0f6c0b9e-1d2a-4c55-8e0f-7a1b2c3d4e5f", 4242, 987654));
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
    // Five lines, each breaking one rule: number 0, 30 February, a minute line with span 0, an
    // event with span 1, and a speed below zero. The refusal is an empty string, so a caller has
    // to look for that before it appends the result.
    for (const HistoryLine& line : {noNumber, noDate, minuteWithoutSpan, eventWithSpan, negativeSpeed})
        EXPECT_EQ(FormatHistoryLine(line), "");
}

// Every way a written line can come back other than it was.
TEST(HistoryLineTest, ALineThatIsNotExactlyAsWrittenIsRefused) {
    const std::string good = Body(FormatHistoryLine(MinuteLine(42)));
    std::string flipped = good;
    // The changed line is still well formed, so the checksum has to catch it. "bytes=" is six
    // characters long, which makes offset 7 the second digit; '0' is 0x30 and '1' is 0x31, one bit
    // apart.
    flipped[good.find("bytes=") + 7] ^= 0x01;  // one bit: 104857600 becomes 114857600
    std::string badChecksum = good;
    // Picks '1' when the last digit is '0' and '0' otherwise, so the digit really changes whatever
    // the checksum was.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string upperChecksum = good;
    // Raises the checksum's letters a to f. A checksum made of decimal digits alone would come out
    // unchanged, and then the line is still good; that is why this case stands outside the table
    // and is tried only if the text differs.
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
        "h2" + good.substr(2),                    // a first-version line under the second's name
        flipped,
        badChecksum,
        leadingZero,
        good.substr(0, 2) + "  " + good.substr(3),  // two blanks
        std::string(300, 'x'),
    };
    // One target serves the accepted and the refused lines. After a refusal just the return value
    // is looked at, so nothing here promises what the target then holds.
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
    // Forty characters and then a proper line end: a complete line whose checksum is gone, unlike
    // the last piece of the text below, which has no line end.
    std::string torn = l4.substr(0, 40) + "\r\n";

    // Traced: the second l1 and the l2 after l3 are out of order, the torn line is damaged, and l4
    // makes the first run four lines long. The next l1 goes back from 4 to 1 and opens a second
    // run, which l2 joins. The thirty characters of l3 have no line end, so they count as damaged
    // and set cutShort.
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

TEST(HistoryLineTest, ASecondVersionLineCarriesItsRunAndItsStop) {
    HistoryLine stop = StopLine(kRunA, 9, 31, "dialog,EIO,127.0.0.1:/srv/lab");
    for (const HistoryLine& line : {RunLine(kRunA, 1, HistoryKind::kStart), RunLine(kRunA, 2), stop}) {
        std::string text = FormatHistoryLine(line);
        ASSERT_FALSE(text.empty());
        HistoryLine read;
        ASSERT_TRUE(ParseHistoryLine(Body(text), read)) << text;
        EXPECT_EQ(read, line) << text;
    }
    std::string text = Body(FormatHistoryLine(stop));
    // The second version keeps the first's fields in their order and adds three before the
    // checksum: the id as sixteen hex digits, the seconds the stop lasted, and the reason, which
    // therefore must hold no blank.
    EXPECT_EQ(text.substr(0, text.size() - 8),
              "h2 seq=9 at=2027-01-02T02:15:00 run=137 kind=stop span=0 bytes=104857600 cycles=12 speed=19417 "
              "errors=3 carrier=2 outcome=0 id=5f0e3a2b9c4d1e07 lasted=31 why=dialog,EIO,127.0.0.1:/srv/lab crc=");
}

TEST(HistoryLineTest, LinesThatNoStationWritesAreRefused) {
    HistoryLine farFuture = RunLine(kRunA, 2);
    farFuture.at.year = 9999;
    HistoryLine wideOutcome = RunLine(kRunA, 2);
    wideOutcome.outcome = 65536;
    HistoryLine stopWithoutTime = StopLine(kRunA, 2, 0, "hold,7");
    HistoryLine stopWithoutReason = StopLine(kRunA, 2, 5, "-");
    HistoryLine minuteWithReason = RunLine(kRunA, 2);
    minuteWithReason.why = "hold,7";
    // With run id 0 the line would have to be written as h1, which has no field for a duration or
    // a reason, so a stop cannot be written without an id.
    HistoryLine firstVersionStop = StopLine(0, 2, 5, "hold,7");
    for (const HistoryLine& line :
         {farFuture, wideOutcome, stopWithoutTime, stopWithoutReason, minuteWithReason, firstVersionStop})
        EXPECT_EQ(FormatHistoryLine(line), "") << line.why;

    // Written by hand with a checksum that holds: still refused.
    for (std::string body : {"h1 seq=2 at=2027-01-02T02:15:00 run=1 kind=end span=0 bytes=0 cycles=0 speed=0 "
                             "errors=0 carrier=0 outcome=65536",
                             "h1 seq=2 at=9999-01-02T02:15:00 run=1 kind=end span=0 bytes=0 cycles=0 speed=0 "
                             "errors=0 carrier=0 outcome=1"}) {
        // Eight hex digits and the terminator fit well within sixteen. The checksum is worked out
        // over the very text that is sent in, so the refusal has to come from the ranges: 65536 is
        // one more than sixteen bits hold, and the year is 9999.
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(HistoryChecksum(body)));
        HistoryLine read;
        EXPECT_FALSE(ParseHistoryLine(body + " crc=" + checksum, read)) << body;
    }
}

struct ReasonCase {
    std::string why;
    bool valid;
};

TEST(HistoryLineTest, AStopsReasonReadsOnlyAsWritten) {
    // What the table holds to: a dialog needs an error name and a second comma, though the text
    // after it may be empty; a hold takes a number with no leading zero, and 1000 is too large;
    // away takes an error name alone. A blank or an equals sign would break the line's own
    // "name=value" fields.
    const ReasonCase cases[] = {
        {"dialog,EIO,127.0.0.1:/srv/lab", true}, {"dialog,ENOTCONN,", true}, {"hold,7", true}, {"hold,0", true},
        {"away,EHOSTUNREACH", true},  {"hold,007", false},  {"hold,", false},  {"hold,1000", false},
        {"hold,7,8", false},          {"dialog,EIO", false}, {"away", false},  {"gone,EIO", false},
        {"dialog,EIO,a b", false},    {"away,E=O", false},   {"", false},      {"-", false},
    };
    for (const ReasonCase& c : cases) {
        HistoryStopReason reason;
        EXPECT_EQ(ParseStopReason(c.why, reason), c.valid) << c.why;
    }
    // Blanks and the semicolon become underscores while '-' and '/' stay, so the reason remains
    // one field of the line.
    HistoryStopReason odd{StopCause::kDialog, "EIO", "host name;rm -rf /", 0};
    EXPECT_EQ(FormatStopReason(odd), "dialog,EIO,host_name_rm_-rf_/");
    HistoryStopReason read;
    ASSERT_TRUE(ParseStopReason(FormatStopReason({StopCause::kHold, "", "", 12}), read));
    EXPECT_EQ(read.holder, 12);
}

TEST(HistoryLineTest, RunsAppendedToOneFileStayApart) {
    HistoryLine oldStart = MinuteLine(1);
    oldStart.kind = HistoryKind::kStart;
    oldStart.spanMinutes = 0;
    const std::string firstVersion = FormatHistoryLine(oldStart) + FormatHistoryLine(MinuteLine(2));
    HistoryLine failed = RunLine(kRunA, 3, HistoryKind::kEnd);
    failed.outcome = 1;
    const std::string a1 = FormatHistoryLine(RunLine(kRunA, 1, HistoryKind::kStart)),
                      a2 = FormatHistoryLine(RunLine(kRunA, 2)), a3 = FormatHistoryLine(failed);
    const std::string b1 = FormatHistoryLine(RunLine(kRunB, 1, HistoryKind::kStart)),
                      b2 = FormatHistoryLine(RunLine(kRunB, 2)), b3 = FormatHistoryLine(RunLine(kRunB, 3));

    // A late copy of the current run's first line, and a line of a run that is over:
    // neither splits a run or begins one.
    History history = ParseHistory(firstVersion + a1 + a2 + a3 + b1 + b2 + b1 + a2 + b3);
    ASSERT_EQ(history.runs.size(), 3u);
    EXPECT_EQ(history.runs[0].runId, 0u);
    EXPECT_EQ(history.runs[0].lines.size(), 2u);
    EXPECT_EQ(history.runs[1].runId, kRunA);
    ASSERT_EQ(history.runs[1].lines.size(), 3u);
    EXPECT_EQ(history.runs[1].lines.back().outcome, 1);
    EXPECT_EQ(history.runs[2].runId, kRunB);
    EXPECT_EQ(history.runs[2].lines.size(), 3u);
    EXPECT_EQ(history.outOfOrder, 2u);
    EXPECT_EQ(history.damaged, 0u);
}

TEST(HistoryLineTest, BytesWithoutALineEndAreALineInTheMakingOnlyWhenTheyCouldBecomeOne) {
    const std::string line = FormatHistoryLine(RunLine(kRunA, 1, HistoryKind::kStart));
    std::string noise(300 * 1024, '\0');
    // The bytes are worked out from their index, so a failure comes back the same way on the next
    // run.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const std::string& junk : {std::string("line one\nline two\n"), std::string("line one\rline two\r"),
                                     std::string(300, 'h'), noise}) {
        History history = ParseHistory(line + junk);
        EXPECT_FALSE(history.cutShort) << junk.size();
        EXPECT_EQ(history.damaged, 1u) << junk.size();
        EXPECT_EQ(history.runs.size(), 1u);
    }
    // Sixty characters from the start of a real line could still grow into one, so cutShort is
    // set. The junk above could not, being too long or holding other bytes than a line has, and is
    // plain damage.
    History inTheMaking = ParseHistory(line + line.substr(0, 60));
    EXPECT_TRUE(inTheMaking.cutShort);
    EXPECT_EQ(inTheMaking.damaged, 1u);
}

}  // namespace
