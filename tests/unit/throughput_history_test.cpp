// The one-minute throughput sampler (its gate, its arithmetic, the saturated sample) and
// the KBST graph drawn cell for cell from chosen histories.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ground/cp437.h"
#include "results/throughput_history.h"
#include "screen/start_screen.h"
#include "screen/throughput_graph.h"
#include "state/run_state.h"
#include "support/fake_file_service.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Sets the byte counters, the history and a fake clock by hand, calls the sampler or the graph,
// then compares the run state or the screen cells. The sampler turns the growth of totalBytes into
// one value in the last history place, and the graph draws the same history as bars, one column a
// sample with the newest at the right. Showing the graph waits for a key or the clock and then
// takes its window away, so the picture is captured from a hook on the keyboard poll. Both
// fixtures reset the shared runState before a test fills it.
class SampleThroughputTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    ScopedFakeFileService fake;
};

TEST_F(SampleThroughputTest, FirstCallSamplesZeroAndShiftsTheHistory) {
    // Distinct values make the shift visible: afterwards place 0 holds 2, place 1 holds 4, and the
    // old 0 has dropped out.
    for (int i = 0; i < kHistorySamples; ++i) runState.history[i] = static_cast<std::int16_t>(2 * i);
    fake->seconds = 5000;

    SampleThroughput();

    for (int i = 0; i < kHistorySamples - 1; ++i) EXPECT_EQ(runState.history[i], 2 * (i + 1)) << "index " << i;
    EXPECT_EQ(runState.history[69], 0);
    EXPECT_EQ(runState.lastSampleTime, 5000);
}

TEST_F(SampleThroughputTest, TheClockIsReadAgainForTheSampleTime) {
    fake->seconds = 5000;
    // With the clock moving at every reading, the minute check sees 5000 and the stored time comes
    // from a second reading, 5001.
    fake->secondsPerReading = 1;
    SampleThroughput();
    EXPECT_EQ(runState.lastSampleTime, 5001);
}

TEST_F(SampleThroughputTest, NothingHappensWithinTheSameMinute) {
    fake->seconds = 5000;
    SampleThroughput();
    // These bytes arrive after the sample at 5000. The refused call at 5059 must leave
    // lastSampleBytes alone, so that the call at 5060 still counts all of them.
    runState.totalBytes = 1179648;

    fake->seconds = 5059;
    SampleThroughput();
    EXPECT_EQ(runState.history[69], 0);
    EXPECT_EQ(runState.history[68], 0);
    EXPECT_EQ(runState.lastSampleTime, 5000);
    EXPECT_EQ(runState.lastSampleBytes, 0u);

    // Sixty seconds after 5000 is the first moment that passes the gate; 59 was too early.
    fake->seconds = 5060;
    SampleThroughput();
    EXPECT_EQ(runState.history[69], 38);
    EXPECT_EQ(runState.lastSampleTime, 5060);
    EXPECT_EQ(runState.lastSampleBytes, 1179648u);
}

// The difference is -10 seconds, which must not hold sampling up until the clock passes 5000
// again. The value is still 38, because the divisor is a fixed sixty and not the time elapsed.
TEST_F(SampleThroughputTest, AClockSetBackSamplesAtOnce) {
    runState.lastSampleTime = 5000;
    runState.totalBytes = 1179648;
    fake->seconds = 4990;
    SampleThroughput();
    EXPECT_EQ(runState.history[69], 38);
    EXPECT_EQ(runState.lastSampleTime, 4990);
}

struct Growth {
    std::uint32_t lastBytes;
    std::uint32_t totalBytes;
    std::int16_t sample;
};

void PrintTo(const Growth& c, std::ostream* out) { *out << c.lastBytes << " to " << c.totalBytes << " bytes"; }

class SampleValueTest : public SampleThroughputTest, public ::testing::WithParamInterface<Growth> {};

// Both divisions drop their remainder before the doubling: 61439 bytes are 59 whole kilobytes and
// give 0, while 61440 are 60 and give 2. Samples are therefore even, and the cap is 32766, the
// largest even value of a signed 16-bit number. The byte difference is taken modulo 2^32, so a
// wrapped counter adds 296 bytes up to the wrap and 1179352 after it.
TEST_P(SampleValueTest, IsTwiceTheKilobytesPerSecondOverSixtySeconds) {
    runState.lastSampleBytes = GetParam().lastBytes;
    runState.totalBytes = GetParam().totalBytes;
    fake->seconds = 100000;
    SampleThroughput();
    EXPECT_EQ(runState.history[69], GetParam().sample);
    EXPECT_EQ(runState.lastSampleBytes, GetParam().totalBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Growths, SampleValueTest,
    ::testing::Values(Growth{0, 61439, 0},                // less than a kilobyte a second
                      Growth{0, 61440, 2},
                      Growth{0, 1179648, 38},             // 2 * (1152 div 60)
                      Growth{4294967000u, 1179352, 38},   // the counter wrapped: still 1179648 bytes
                      Growth{0, 16382u * 61440u, 32764},  // just below the largest sample
                      Growth{0, 16383u * 61440u, 32766},
                      Growth{0, 16384u * 61440u, 32766},  // would have wrapped to -32768
                      Growth{0, 4000000000u, 32766}));

// One interior row (78 cells) as UTF-8 text: blanks with the given texts at their columns.
std::string InteriorRow(std::vector<std::pair<int, std::string>> texts) {
    std::string cells(78, ' ');
    // In code page 437 a character is one byte, so a column is also a byte index. Later texts
    // overwrite earlier ones, which lets a long label cover an axis tick. A text must end within
    // the 78 cells, or the row grows.
    for (auto& [column, text] : texts) {
        std::string bytes = cp437::FromUtf8(text);
        cells.replace(static_cast<std::size_t>(column), bytes.size(), bytes);
    }
    return "║" + cp437::ToUtf8(cells) + "║";
}

// One interior row's attributes: the interior's own, with runs of others at columns.
std::string InteriorAttributes(const std::string& interior, const std::string& frame,
                               std::vector<std::pair<int, std::string>> runs) {
    std::string cells;
    for (int i = 0; i < 78; ++i) cells += interior;
    // An attribute is written as two hex digits, hence the doubled column; a run of "7175" at
    // column 4 covers cells 4 and 5.
    for (auto& [column, attributes] : runs) cells.replace(static_cast<std::size_t>(column) * 2, attributes.size(), attributes);
    return frame + cells + frame;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The axis is 71 cells long and starts at column 4, so the seventy samples stand in columns 5 to
// 74, with history[69] in column 74 under the last tick.
const std::string kTimeAxis = "└" + Repeat("─────────┬", 7);
const std::string kTimeLabels = "70        60        50        40        30        20        10       0 min";


class ThroughputGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        terminal = &InstallFakeTerminal();
        fake->seconds = 1000;
        // Each reading moves the clock on by a second, so the graph's wait ends even when no key
        // comes.
        fake->secondsPerReading = 1;
    }

    // Draws the graph and keeps the screen as it was at the first look at the keyboard.
    ScreenSnapshot Show() {
        BuildScreen();
        ScreenSnapshot shown;
        // The hook runs at every poll, but the empty text lets just the first one take the
        // snapshot. It refers to a local variable, so it is removed before this function returns.
        terminal->onPoll = [&] {
            if (shown.text.empty()) shown = TakeScreenSnapshot();
        };
        ShowThroughputGraph();
        terminal->onPoll = nullptr;
        EXPECT_EQ(shown.text.size(), static_cast<std::size_t>(kScreenRows)) << "the graph never looked at the keyboard";
        // Should no poll have come, the rows are still there to compare, and the test fails with a
        // message instead of reading past the end.
        shown.text.resize(kScreenRows);
        shown.attributes.resize(kScreenRows);
        return shown;
    }

    // Interior rows 0-22 are screen rows 1-23.
    static void ExpectInterior(const ScreenSnapshot& shown, const std::vector<std::string>& expected) {
        ASSERT_EQ(expected.size(), 23u);
        EXPECT_TRUE(ScreenShows({.row = 1, .text = expected}, shown));
    }

    // Installing another terminal in a test means storing the new one here, since Show sets its
    // hook through this pointer.
    FakeTerminal* terminal = nullptr;
    ScopedFakeFileService fake;
};

// Builds the 23 rows without bars or average marker. Labels run from top to bottom, four rows
// apart: labels[0] stands in row 1, labels[4] in row 17 and labels[5] beside the time axis in row
// 21. A test then replaces whole rows that hold more, and must repeat the axis character and any
// label there.
std::vector<std::string> AxesOnly(const std::vector<std::string>& labels, const std::vector<std::string>& texts) {
    std::vector<std::string> rows;
    for (int row = 0; row < 23; ++row) {
        std::vector<std::pair<int, std::string>> cells;
        if (row == 0) cells = {{0, "KB/s"}, {10, texts[0]}};
        if (row >= 1 && row <= 20) cells.push_back({4, (row - 1) % 4 == 0 ? "┤" : "│"});
        if ((row - 1) % 4 == 0 && row <= 17) cells.push_back({0, labels[(row - 1) / 4]});
        if (row == 1 || row == 2) cells.push_back({10, texts[row]});
        if (row == 21) cells = {{0, labels[5]}, {4, kTimeAxis}};
        if (row == 22) cells = {{4, kTimeLabels}};
        rows.push_back(InteriorRow(cells));
    }
    return rows;
}

TEST_F(ThroughputGraphTest, AnEmptyHistoryShowsTheSmallestScale) {
    ScreenSnapshot shown = Show();

    std::vector<std::string> expected =
        AxesOnly({"50", "40", "30", "20", "10", "0"}, {"Maximal-Wert: 0", "Minimal-Wert: 0", "φ-Wert: 0"});
    // An average of 0 belongs at the foot of the scale, but row 21 is the time axis, so the marker
    // stands in the row above it.
    expected[20] = InteriorRow({{4, "│◄"}});
    ExpectInterior(shown, expected);

    EXPECT_TRUE(ScreenShows({.row = 0, .text = {"╔" + Repeat("═", 29) + " M O R V A  -  V2.1 " + Repeat("═", 29) + "╗"}}, shown));
    EXPECT_TRUE(ScreenShows({.row = 24, .text = {"╚" + Repeat("═", 78) + "╝"}}, shown));
    EXPECT_TRUE(ScreenShows({.row = 21, .attributes = {InteriorAttributes("70", "70", {{4, "71"}, {5, "75"}})}}, shown));
    EXPECT_TRUE(ScreenShows({.row = 1, .attributes = {InteriorAttributes("70", "70", {{0, "71717171"}, {10, Repeat("71", 15)}})}}, shown));
}

// Zero samples are left out of the minimum and the average, or both would fall far below 100. The
// scale starts one step of ten under the smallest sample, at 90. Ten units are four rows, so the
// bar fills rows 17 to 20.
TEST_F(ThroughputGraphTest, OneSampleOfAHundred) {
    runState.history[69] = 100;
    ScreenSnapshot shown = Show();

    std::vector<std::string> expected = AxesOnly({"140", "130", "120", "110", "100", "90"},
                                                 {"Maximal-Wert: 100", "Minimal-Wert: 100", "φ-Wert: 100"});
    expected[17] = InteriorRow({{0, "100 ┤◄"}, {74, "█"}});
    for (int row = 18; row <= 20; ++row) expected[row] = InteriorRow({{4, "│"}, {74, "█"}});
    ExpectInterior(shown, expected);

    // Screen row 18 is interior row 17. The label's three cells and the tick have the text
    // attribute, the blank between them keeps the interior's, and marker and bar share 75.
    EXPECT_TRUE(ScreenShows({.row = 18, .attributes = {InteriorAttributes("70", "70", {{0, "717171"}, {4, "7175"}, {74, "75"}})}}, shown));
}

// The smallest sample, 52, is rounded down to 50 and lowered by ten, so the scale starts at 40. A
// half row is 1.25 units: 60 is 16 half rows, or eight full blocks, and 52 is 9.6, cut to nine, or
// four full blocks and a half one.
TEST_F(ThroughputGraphTest, TwoSamplesWithAHalfBlock) {
    runState.history[68] = 52;
    runState.history[69] = 60;
    ScreenSnapshot shown = Show();

    std::vector<std::string> expected = AxesOnly({"90", "80", "70", "60", "50", "40"},
                                                 {"Maximal-Wert: 60", "Minimal-Wert: 52", "φ-Wert: 56"});
    expected[13] = InteriorRow({{0, "60  ┤"}, {74, "█"}});
    // The average 56 lies 16 units above the foot. At 2.5 units a row that is in the seventh row
    // from the bottom, row 14.
    expected[14] = InteriorRow({{4, "│◄"}, {74, "█"}});
    expected[15] = InteriorRow({{4, "│"}, {74, "█"}});
    expected[16] = InteriorRow({{4, "│"}, {73, "▄█"}});
    expected[17] = InteriorRow({{0, "50  ┤"}, {73, "██"}});
    for (int row = 18; row <= 20; ++row) expected[row] = InteriorRow({{4, "│"}, {73, "██"}});
    ExpectInterior(shown, expected);

    EXPECT_TRUE(ScreenShows({.row = 17, .attributes = {InteriorAttributes("70", "70", {{4, "71"}, {73, "7575"}})}}, shown));
    EXPECT_TRUE(ScreenShows({.row = 15, .attributes = {InteriorAttributes("70", "70", {{4, "7175"}, {74, "75"}})}}, shown));
}

TEST_F(ThroughputGraphTest, MonochromeTextsAndBars) {
    terminal = &InstallFakeTerminal(FakeColours::kNone);
    runState.history[69] = 100;
    ScreenSnapshot shown = Show();
    EXPECT_TRUE(ScreenShows({.row = 18, .attributes = {InteriorAttributes("07", "07", {{0, "070707"}, {4, "0775"}, {74, "75"}})}}, shown));
}

// The largest samples take the arithmetic past 16 bits: seventy of them add up to 2293620, and the
// top label 32800 is itself above 32767.
TEST_F(ThroughputGraphTest, SaturatedSamplesKeepTheirScale) {
    runState.history.fill(32766);
    ScreenSnapshot shown = Show();

    // Five-digit labels cover the axis ticks; 12.8 half rows make six full blocks.
    std::vector<std::string> expected =
        AxesOnly({"32800", "32790", "32780", "32770", "32760", "32750"},
                 {"Maximal-Wert: 32766", "Minimal-Wert: 32766", "φ-Wert: 32766"});
    expected[14] = InteriorRow({{4, "│◄"}});
    for (int row = 15; row <= 20; ++row) expected[row] = InteriorRow({{4, "│"}, {5, Repeat("█", 70)}});
    // The loop before has overwritten the label in this row, so it is put back here, after the
    // loop.
    expected[17] = InteriorRow({{0, "32760"}, {5, Repeat("█", 70)}});
    ExpectInterior(shown, expected);
}

TEST_F(ThroughputGraphTest, AKeyEndsTheWaitAndIsSwallowed) {
    for (int i = 0; i < kHistorySamples; ++i) runState.history[i] = static_cast<std::int16_t>(i * 4);
    BuildScreen();
    const ScreenSnapshot before = TakeScreenSnapshot();
    fake->secondsPerReading = 0;  // only the key can end the wait
    terminal->keys.push_back(kKeyF3);

    int polls = 0;
    terminal->onPoll = [&] {
        // With the clock standing still, a missed key would hang the test; the extra key turns
        // that into a failed count.
        if (++polls == 1000) terminal->keys.push_back('x');  // a bound, should the key be missed
    };
    ShowThroughputGraph();

    EXPECT_LT(polls, 1000);
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(KeyRead(), 0);
    // The cells under the graph must come back exactly as they were before it opened.
    EXPECT_TRUE(ScreenShows({.text = before.text}));
}

// No key is queued, so staying under 1000 polls proves that the moving clock ended the wait, and
// the graph's window is no longer the active one.
TEST_F(ThroughputGraphTest, WithoutAKeyTheClockEndsTheWait) {
    BuildScreen();
    int polls = 0;
    terminal->onPoll = [&] {
        if (++polls == 1000) terminal->keys.push_back('x');
    };
    ShowThroughputGraph();
    EXPECT_LT(polls, 1000);
    EXPECT_FALSE(WinIsActive(runState.GraphWindow));
}

}  // namespace
