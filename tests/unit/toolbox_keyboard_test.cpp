// Keys through the toolbox: the key-waiting test never consumes, KeyRead takes the key
// or gives 0, KeyWait waits and shows the screen first; the video mode; and when the
// terminal is written and when a look at the keyboard may block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <vector>

#include "support/fake_terminal.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Records the timeout of every look and what was on the screen at each draw.
class RecordingTerminal : public Terminal {
public:
    std::deque<int> keys;
    std::vector<int> timeouts;
    int draws = 0;
    int emptyWaits = 0;
    Cell firstCellAtLastDraw;
    std::int64_t nowMs = 0;

    void Draw(const ScreenCells& cells) override {
        ++draws;
        firstCellAtLastDraw = cells[0];
    }
    int NextKey(int timeoutMs) override {
        timeouts.push_back(timeoutMs);
        if (timeoutMs == kWaitForKey && emptyWaits > 0) {
            --emptyWaits;
            return 0;
        }
        if (keys.empty()) return timeoutMs == kWaitForKey ? kKeyOther : 0;
        int key = keys.front();
        keys.pop_front();
        return key;
    }
    bool InputEnded() override { return false; }
    bool HasColours() override { return true; }
    void Suspend() override {}
    void Resume() override {}
    std::int64_t MonotonicMs() override { return nowMs; }
};

RecordingTerminal& InstallRecordingTerminal() {
    auto terminal = std::make_unique<RecordingTerminal>();
    RecordingTerminal& result = *terminal;
    InstallTerminal(std::move(terminal));
    ResetToolbox();
    return result;
}

class ToolboxKeyboard : public ::testing::Test {
protected:
    void SetUp() override { ResetToolbox(); }
    void TearDown() override { unsetenv("NO_COLOR"); }
};

TEST_F(ToolboxKeyboard, KeyWaitingNeverConsumes) {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.keys = {kKeyF2, 'a'};
    EXPECT_TRUE(KeyWaiting());
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(KeyRead(), kKeyF2);
    EXPECT_EQ(KeyRead(), 'a');
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(KeyRead(), 0);
}

TEST_F(ToolboxKeyboard, KeyWaitTakesTheWaitingKeyFirst) {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.keys = {kKeyEsc};
    EXPECT_TRUE(KeyWaiting());
    terminal.keys.push_back(kKeyF10);
    EXPECT_EQ(KeyWait(), kKeyEsc);
    EXPECT_EQ(KeyWait(), kKeyF10);
}

TEST_F(ToolboxKeyboard, KeyWaitGoesOnWaitingWhenAWaitEndsWithoutAKey) {
    RecordingTerminal& terminal = InstallRecordingTerminal();
    terminal.emptyWaits = 3;  // a resize or a signal interrupted the wait
    terminal.keys = {kKeyF1};
    EXPECT_EQ(KeyWait(), kKeyF1);
    EXPECT_EQ(terminal.timeouts.size(), 4u);
}

TEST_F(ToolboxKeyboard, KeyWaitShowsTheScreenBeforeWaiting) {
    RecordingTerminal& terminal = InstallRecordingTerminal();
    terminal.keys = {kKeyEnter};
    ScreenPutText(0, 0, "K");
    EXPECT_EQ(KeyWait(), kKeyEnter);
    EXPECT_GE(terminal.draws, 1);
    EXPECT_EQ(terminal.firstCellAtLastDraw.character, 'K');
    EXPECT_EQ(terminal.timeouts.back(), kWaitForKey);
}

TEST_F(ToolboxKeyboard, WithoutATerminalWaitsEndAtOnceAndLooksFindNothing) {
    InstallTerminal(nullptr);
    ResetToolbox();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(KeyRead(), 0);
    EXPECT_EQ(KeyWait(), kKeyOther);
}

TEST_F(ToolboxKeyboard, BusyLoopLooksNeverBlockIdleLooksDoAfterDrawing) {
    RecordingTerminal& terminal = InstallRecordingTerminal();
    WindowHandle w = WinCreate(0, 0, 80, 10);
    WinAktivieren(w);
    // A pass that draws between its looks, as the endurance cycle does.
    for (int pass = 0; pass < 20; ++pass) {
        EXPECT_FALSE(KeyWaiting());
        WinPrint("x");
    }
    for (int timeout : terminal.timeouts) EXPECT_EQ(timeout, 0);
    // A loop that only watches keyboard and clock.
    terminal.timeouts.clear();
    const int drawsBefore = terminal.draws;
    for (int look = 0; look < 5; ++look) EXPECT_EQ(KeyRead(), 0);
    ASSERT_EQ(terminal.timeouts.size(), 5u);
    EXPECT_EQ(terminal.timeouts[0], 0);
    for (std::size_t i = 1; i < terminal.timeouts.size(); ++i) {
        EXPECT_GT(terminal.timeouts[i], 0);
        EXPECT_LE(terminal.timeouts[i], 20);
    }
    // What was drawn is on the terminal before the first blocking look.
    EXPECT_GT(terminal.draws, drawsBefore);
    EXPECT_EQ(terminal.firstCellAtLastDraw.character, 0xDA);  // ┌
    // A key ends the idling: the next look does not block.
    terminal.timeouts.clear();
    terminal.keys.push_back('q');
    EXPECT_EQ(KeyRead(), 'q');
    EXPECT_EQ(KeyRead(), 0);
    EXPECT_EQ(terminal.timeouts.back(), 0);
}

// A loop that changes the screen between every two looks, one look a millisecond on the
// clock: the terminal is written about every 40 ms, not at every look, and not never.
TEST_F(ToolboxKeyboard, ABusyLoopIsDrawnOncePerRefreshIntervalOverTheClock) {
    RecordingTerminal& terminal = InstallRecordingTerminal();
    WinAktivieren(WinCreate(0, 0, 80, 10));
    constexpr int kLooks = 1000;
    for (int look = 0; look < kLooks; ++look) {
        terminal.nowMs = 1000000 + look;
        WinPrint("x");
        EXPECT_FALSE(KeyWaiting());
    }
    EXPECT_GE(terminal.draws, kLooks / 40 - 1);
    EXPECT_LE(terminal.draws, kLooks / 40 + 1);
}

// A station that holds for the light looks at the keyboard for an hour with nothing new
// to show: once the screen is on the terminal, neither an idle look nor a busy one on a
// clock that moves on writes it again.
TEST_F(ToolboxKeyboard, LooksWithNothingChangedDoNotDrawAgain) {
    RecordingTerminal& terminal = InstallRecordingTerminal();
    WinAktivieren(WinCreate(0, 0, 80, 10));
    WinPrint("x");
    ScreenFlush();
    const int drawsBefore = terminal.draws;
    for (int look = 0; look < 200; ++look) {
        terminal.nowMs += 25;
        EXPECT_EQ(KeyRead(), 0);
        EXPECT_FALSE(KeyWaiting());
    }
    EXPECT_EQ(terminal.draws, drawsBefore);
    // One change is still drawn at the next look.
    WinPrint("y");
    terminal.nowMs += 50;
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(terminal.draws, drawsBefore + 1);
}

TEST_F(ToolboxKeyboard, ModelOperationsDoNotWriteTheTerminal) {
    FakeTerminal& terminal = InstallFakeTerminal();
    WindowHandle w = WinCreate(2, 6, 76, 15);
    WinAktivieren(w);
    for (int i = 0; i < 1000; ++i) {
        WinIsActive(w);
        WinPrint("x");
        ScreenPutText(64, 1, "1.234.567   ");
    }
    EXPECT_EQ(terminal.draws, 0);
    ScreenFlush();
    EXPECT_EQ(terminal.draws, 1);
}

// The mode is decided when the terminal is installed, and kept.
TEST_F(ToolboxKeyboard, VideoModeIsSevenWithoutColoursOrWithNoColor) {
    unsetenv("NO_COLOR");
    InstallFakeTerminal();
    EXPECT_EQ(VideoMode(), 3);
    setenv("NO_COLOR", "", 1);
    InstallFakeTerminal();
    EXPECT_EQ(VideoMode(), 3);  // an empty value does not count
    setenv("NO_COLOR", "1", 1);
    InstallFakeTerminal();
    EXPECT_EQ(VideoMode(), 7);
    unsetenv("NO_COLOR");
    EXPECT_EQ(VideoMode(), 7) << "kept until the next terminal";
    InstallFakeTerminal(FakeColours::kNone);
    EXPECT_EQ(VideoMode(), 7);
    InstallFakeTerminal();
    EXPECT_EQ(VideoMode(), 3);
}

}  // namespace
