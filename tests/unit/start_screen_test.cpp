// BuildScreen: the start screen in colour and in monochrome, the five windows in their
// places, and the lamp art that the lamp window keeps for later showings.
#include <gtest/gtest.h>

#include <string>

#include "control/run_state.h"
#include "screen/start_screen.h"
#include "screen/toolbox/terminal.h"
#include "screen/toolbox/toolbox.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"

namespace {

class StartScreen : public ::testing::Test {
protected:
    FakeTerminal* terminal = nullptr;
    void SetUp() override {
        ResetRunState();
        terminal = &InstallFakeTerminal();
        ResetToolbox();
    }
    void Build(bool monochrome) {
        terminal = &InstallFakeTerminal(monochrome ? FakeColours::kNone : FakeColours::kColour);
        BuildScreen();
    }
};

const std::string kLamp[] = {
    "    ▄▄█████▄▄   ", "  ▄███████████▄ ", " ▐█████████████▌", " ▐█████████████▌",
    "  ▀███████████▀ ", "    ▀▀█████▀▀   ",
};

TEST_F(StartScreen, HeaderAndEnduranceWindowOverTheBackground) {
    Build(false);
    SCOPED_TRACE(ScreenDump());
    EXPECT_EQ(runState.videoMode, 3);
    EXPECT_TRUE(WinIsActive(runState.DauerTestWindow));
    EXPECT_EQ(CellsText(0, 0, 80), "╔" + RepeatedText("═", 29) + " K E L D O  -  V2.2 " + RepeatedText("═", 29) + "╗");
    EXPECT_EQ(ScreenRowAttributes(0), RepeatedAttribute(0x1F, 80));
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(CellsText(0, row, 80), "║" + std::string(78, ' ') + "║");
        EXPECT_EQ(ScreenRowAttributes(row), RepeatedAttribute(0x1F, 80));
    }
    EXPECT_EQ(CellsText(0, 4, 80), "╚" + RepeatedText("═", 78) + "╝");
    EXPECT_EQ(CellsText(0, 5, 80), RepeatedText("▓", 80));
    EXPECT_EQ(ScreenRowAttributes(5), RepeatedAttribute(0x03, 80));
    EXPECT_EQ(CellsText(0, 6, 80), "▓▓┌─ Dauer-Test " + RepeatedText("─", 61) + "┐▓▓");
    EXPECT_EQ(ScreenRowAttributes(6), "0303" + RepeatedAttribute(0x0D, 76) + "0303");
    for (int row = 7; row <= 19; ++row) {
        EXPECT_EQ(CellsText(0, row, 80), "▓▓│" + std::string(74, ' ') + "│▓▓");
        EXPECT_EQ(ScreenRowAttributes(row), "0303" + RepeatedAttribute(0x0D, 76) + "0303");
    }
    EXPECT_EQ(CellsText(0, 20, 80), "▓▓└" + RepeatedText("─", 74) + "┘▓▓");
    for (int row = 21; row < kScreenRows; ++row) {
        EXPECT_EQ(CellsText(0, row, 80), RepeatedText("▓", 80));
        EXPECT_EQ(ScreenRowAttributes(row), RepeatedAttribute(0x03, 80));
    }
}

TEST_F(StartScreen, MonochromeIsSevenInEveryWindowOverTheSameBackground) {
    Build(true);
    EXPECT_EQ(runState.videoMode, 7);
    EXPECT_EQ(ScreenRowAttributes(0), RepeatedAttribute(0x07, 80));
    EXPECT_EQ(ScreenRowAttributes(6), "0303" + RepeatedAttribute(0x07, 76) + "0303");
    EXPECT_EQ(ScreenRowAttributes(22), RepeatedAttribute(0x03, 80));
    WinAktivieren(runState.AmpelWindow);
    EXPECT_EQ(CellsAttributes(58, 10, 19), RepeatedAttribute(0x07, 19));
    EXPECT_EQ(CellsText(77, 10, 2), "░░");
    EXPECT_EQ(CellsAttributes(77, 10, 2), "0707");
    WinAktivieren(runState.GraphWindow);
    EXPECT_EQ(ScreenRowAttributes(12), RepeatedAttribute(0x07, 80));
}

TEST_F(StartScreen, LampWindowShowsThreeLampsWithTheRedOneOnTop) {
    Build(false);
    WinAktivieren(runState.AmpelWindow);
    SCOPED_TRACE(ScreenDump());
    EXPECT_EQ(CellsText(58, 2, 19), "╒" + RepeatedText("═", 17) + "╕");
    for (int lamp = 0; lamp < 3; ++lamp) {
        const int top = 3 + lamp * 7;
        for (int line = 0; line < 6; ++line) {
            EXPECT_EQ(CellsText(58, top + line, 19), "│" + kLamp[line] + " │") << "row " << top + line;
            EXPECT_EQ(CellsAttributes(58, top + line, 19), RepeatedAttribute(0x03, 19));
        }
    }
    EXPECT_EQ(CellsText(58, 9, 19), "│" + std::string(17, ' ') + "│");
    EXPECT_EQ(CellsText(58, 16, 19), "│" + std::string(17, ' ') + "│");
    EXPECT_EQ(CellsText(58, 23, 19), "╘" + RepeatedText("═", 17) + "╛");
    // The shadow: columns 77-78 from row 3 down to row 24, and row 24 from column 60.
    EXPECT_EQ(CellsAttributes(77, 2, 2), "1F1F");  // the header, no shadow in the first row
    for (int row = 3; row <= 24; ++row) EXPECT_EQ(CellsAttributes(77, row, 2), "0808") << row;
    EXPECT_EQ(CellsAttributes(58, 24, 22), "0303" + RepeatedAttribute(0x08, 19) + "03");
    // Over the header's right side and the endurance window's frame, characters kept.
    EXPECT_EQ(CellsText(77, 3, 3), "  ║");
    EXPECT_EQ(CellsText(77, 10, 3), "│▓▓");
    EXPECT_TRUE(WinIsActive(runState.AmpelWindow));
}

TEST_F(StartScreen, HeaderInFrontCoversTheTopTwoRowsOfTheRedLamp) {
    Build(false);
    WinAktivieren(runState.AmpelWindow);
    WinAktivieren(runState.HeaderWindow);
    EXPECT_EQ(CellsText(59, 3, 16), std::string(16, ' '));
    EXPECT_EQ(CellsText(58, 4, 19), RepeatedText("═", 19));
    EXPECT_EQ(CellsText(58, 5, 19), "│" + kLamp[2] + " │");
    // And the endurance window in front hides the lamp's rows 6-20 again.
    WinAktivieren(runState.DauerTestWindow);
    EXPECT_EQ(CellsText(58, 10, 19), std::string(19, ' '));
    EXPECT_EQ(CellsText(58, 21, 19), "│" + kLamp[4] + " │");
}

TEST_F(StartScreen, PerformanceAndGraphWindowsWaitHidden) {
    Build(false);
    WinAktivieren(runState.PerfTestWindow);
    EXPECT_EQ(CellsText(6, 9, 49), "╒" + RepeatedText("═", 35) + " Perf-Test " + "═╕");
    EXPECT_EQ(CellsAttributes(6, 12, 49), RepeatedAttribute(0x71, 49));
    EXPECT_EQ(CellsAttributes(55, 12, 2), "0808");
    WinAktivieren(runState.GraphWindow);
    EXPECT_EQ(CellsText(0, 0, 80), "╔" + RepeatedText("═", 29) + " M O R V A  -  V2.1 " + RepeatedText("═", 29) + "╗");
    EXPECT_EQ(ScreenRowAttributes(0), RepeatedAttribute(0x70, 80));
    EXPECT_EQ(CellsText(0, 24, 1), "╚");
    WinHide(runState.GraphWindow);
    WinHide(runState.PerfTestWindow);
    EXPECT_TRUE(WinIsActive(runState.DauerTestWindow));
    EXPECT_EQ(CellsText(0, 6, 16), "▓▓┌─ Dauer-Test ");
}

}  // namespace
