// BuildScreen: the start screen in colour and in monochrome, the five windows in their
// places, and the lamp art that the lamp window keeps for later showings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "screen/start_screen.h"
#include "state/run_state.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Each test builds the start screen on an in-memory terminal and compares the cells, characters
// and attributes alike, with what a user would see. BuildScreen leaves its window handles in
// runState, and the tests bring hidden or covered windows forward with WinAktivieren before
// reading them. The run state, terminal and toolbox are shared by the whole program, so the
// fixture resets them before each test. Which window covers which depends on the order of
// activation, so the steps inside a test cannot be swapped.
class StartScreen : public ::testing::Test {
protected:
    // Points at the fake installed last; Build installs another, so it has to be assigned again
    // there.
    FakeTerminal* terminal = nullptr;
    void SetUp() override {
        ResetRunState();
        terminal = &InstallFakeTerminal();
        ResetToolbox();
    }
    // The terminal must be in place before BuildScreen runs, because its colour ability is the
    // only thing that differs between the two calls. It replaces the one from SetUp, while the run
    // state and toolbox stay as SetUp reset them.
    void Build(bool monochrome) {
        terminal = &InstallFakeTerminal(monochrome ? FakeColours::kNone : FakeColours::kColour);
        BuildScreen();
    }
};

// One lamp is six rows of 16 cells. The lamp window adds a frame cell on the left and a blank and
// a frame cell on the right, which makes its 19 columns. The strings are UTF-8, so their size in
// bytes is larger than their number of cells.
const std::string kLamp[] = {
    "    ▄▄█████▄▄   ", "  ▄███████████▄ ", " ▐█████████████▌", " ▐█████████████▌",
    "  ▀███████████▀ ", "    ▀▀█████▀▀   ",
};

// The picture is the full 25 rows of 80 cells: the header in rows 0-4, the endurance window in
// rows 6-20 and columns 2-77, and the background elsewhere. A lamp, performance or graph window
// left showing would break it.
TEST_F(StartScreen, HeaderAndEnduranceWindowOverTheBackground) {
    Build(false);
    // Build sets no mode itself; it only installs a colour terminal, and the monochrome test
    // expects 7 from the same steps.
    EXPECT_EQ(runState.videoMode, 3);
    EXPECT_TRUE(WinIsActive(runState.DauerTestWindow));
    // The attribute rows hold one letter for each cell, and the legend at the end turns a letter
    // into its attribute byte, so W stands for 1Fh.
    EXPECT_TRUE(ScreenShows(
        {.text = {
                   "╔═════════════════════════════ K E L D O  -  V2.2 ═════════════════════════════╗",
                   "║                                                                              ║",
                   "║                                                                              ║",
                   "║                                                                              ║",
                   "╚══════════════════════════════════════════════════════════════════════════════╝",
                   "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓",
                   "▓▓┌─ Dauer-Test ─────────────────────────────────────────────────────────────┐▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓│                                                                          │▓▓",
                   "▓▓└──────────────────────────────────────────────────────────────────────────┘▓▓",
                   "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓",
                   "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓",
                   "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓",
                   "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓",
         },
         .attributes = {
                   "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                   "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                   "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                   "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                   "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                   "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMbb",
                   "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                   "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                   "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                   "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         },
         .legend = {{'W', 0x1F}, {'b', 0x03}, {'M', 0x0D}}}));
}

TEST_F(StartScreen, MonochromeIsSevenInEveryWindowOverTheSameBackground) {
    Build(true);
    EXPECT_EQ(runState.videoMode, 7);
    // The background keeps 03h in both modes, so the legend needs a letter of its own for it
    // beside the 07h of the windows.
    const std::vector<std::pair<char, std::uint8_t>> legend = {{'m', 0x07}, {'b', 0x03}};
    EXPECT_TRUE(ScreenShows({.row = 0, .attributes = {std::string(80, 'm')}, .legend = legend}));
    // Two background cells, 76 window cells and two background cells make the 80 columns of the
    // endurance window's top row.
    EXPECT_TRUE(ScreenShows({.row = 6, .attributes = {"bb" + std::string(76, 'm') + "bb"}, .legend = legend}));
    EXPECT_TRUE(ScreenShows({.row = 22, .attributes = {std::string(80, 'b')}, .legend = legend}));
    WinAktivieren(runState.AmpelWindow);
    EXPECT_EQ(CellsAttributes(58, 10, 19), RepeatedAttribute(0x07, 19));
    // In monochrome the shadow replaces the characters beneath it with light shading in 07h. In
    // colour it keeps them and changes the attribute to 08h, as the lamp test checks at these same
    // cells.
    EXPECT_EQ(CellsText(77, 10, 2), "░░");
    EXPECT_EQ(CellsAttributes(77, 10, 2), "0707");
    // The graph window spans the whole width, so row 12 turns to 07h from edge to edge, including
    // the background columns at both sides.
    WinAktivieren(runState.GraphWindow);
    EXPECT_TRUE(ScreenShows({.row = 12, .attributes = {std::string(80, 'm')}, .legend = legend}));
}

// The window takes 22 rows from row 2: the frame in rows 2 and 23, lamps in rows 3-8, 10-15 and
// 17-22, and blank rows 9 and 16 between them. All three lamps have the same shape and attribute
// here, so the picture checks their places and not which one is red.
TEST_F(StartScreen, LampWindowShowsThreeLampsWithTheRedOneOnTop) {
    Build(false);
    WinAktivieren(runState.AmpelWindow);
    // Title, frame and interior all in 03h.
    EXPECT_TRUE(ScreenShows({.column = 58,
                             .row = 2,
                             .text = {
                                 "╒═════════════════╕",
                                 "│    ▄▄█████▄▄    │",
                                 "│  ▄███████████▄  │",
                                 "│ ▐█████████████▌ │",
                                 "│ ▐█████████████▌ │",
                                 "│  ▀███████████▀  │",
                                 "│    ▀▀█████▀▀    │",
                                 "│                 │",
                                 "│    ▄▄█████▄▄    │",
                                 "│  ▄███████████▄  │",
                                 "│ ▐█████████████▌ │",
                                 "│ ▐█████████████▌ │",
                                 "│  ▀███████████▀  │",
                                 "│    ▀▀█████▀▀    │",
                                 "│                 │",
                                 "│    ▄▄█████▄▄    │",
                                 "│  ▄███████████▄  │",
                                 "│ ▐█████████████▌ │",
                                 "│ ▐█████████████▌ │",
                                 "│  ▀███████████▀  │",
                                 "│    ▀▀█████▀▀    │",
                                 "╘═════════════════╛",
                             },
                             .attributes = std::vector<std::string>(22, std::string(19, 'b')),
                             .legend = {{'b', 0x03}}}));
    // The shadow: columns 77-78 from row 3 down to row 24, and row 24 from column 60.
    EXPECT_EQ(CellsAttributes(77, 2, 2), "1F1F");  // the header, no shadow in the first row
    // The window ends at column 76, so these are the two columns to its right. The shadow starts
    // one row below the window's top and runs one row past its bottom frame.
    for (int row = 3; row <= 24; ++row) EXPECT_EQ(CellsAttributes(77, row, 2), "0808") << row;
    // The 22 cells run from column 58 to 79: two of background, 19 of shadow in columns 60-78, and
    // one of background. The shadow is thus as wide as the window but moved two columns to the
    // right.
    EXPECT_EQ(CellsAttributes(58, 24, 22), "0303" + RepeatedAttribute(0x08, 19) + "03");
    // Over the header's right side and the endurance window's frame, characters kept.
    EXPECT_EQ(CellsText(77, 3, 3), "  ║");
    // Column 77 is the endurance window's right frame and 78-79 are background; all three
    // characters survive under the shadow.
    EXPECT_EQ(CellsText(77, 10, 3), "│▓▓");
    EXPECT_TRUE(WinIsActive(runState.AmpelWindow));
}

// The lamp is activated first and the header after it, so the header lies on top where they
// overlap, in rows 2-4. The lamp's other rows must stay on the screen, since activating a window
// does not hide the one it covers.
TEST_F(StartScreen, HeaderInFrontCoversTheTopTwoRowsOfTheRedLamp) {
    Build(false);
    WinAktivieren(runState.AmpelWindow);
    WinAktivieren(runState.HeaderWindow);
    // Starts at column 59 to skip the lamp's frame; the 16 blanks are the header's interior in
    // place of the lamp's first row.
    EXPECT_EQ(CellsText(59, 3, 16), std::string(16, ' '));
    // Row 4 is the header's bottom frame, which hides the lamp's second row.
    EXPECT_EQ(CellsText(58, 4, 19), RepeatedText("═", 19));
    // The top lamp starts in row 3, so row 5 shows its third row, index 5 - 3 = 2.
    EXPECT_EQ(CellsText(58, 5, 19), "│" + kLamp[2] + " │");
    // And the endurance window in front hides the lamp's rows 6-20 again.
    WinAktivieren(runState.DauerTestWindow);
    // Columns 58-76 lie inside the endurance window, whose right frame is at column 77, so only
    // blanks are expected.
    EXPECT_EQ(CellsText(58, 10, 19), std::string(19, ' '));
    // Row 21 is just below the endurance window's bottom frame. The lowest lamp starts in row 17,
    // so this is index 21 - 17 = 4.
    EXPECT_EQ(CellsText(58, 21, 19), "│" + kLamp[4] + " │");
}

TEST_F(StartScreen, PerformanceAndGraphWindowsWaitHidden) {
    Build(false);
    WinAktivieren(runState.PerfTestWindow);
    // The title sits near the right end: one corner, 35 line cells, 11 title cells and two closing
    // cells make 49.
    EXPECT_EQ(CellsText(6, 9, 49), "╒" + RepeatedText("═", 35) + " Perf-Test " + "═╕");
    EXPECT_EQ(CellsAttributes(6, 12, 49), RepeatedAttribute(0x71, 49));
    // The window covers columns 6-54, so its shadow falls on 55 and 56.
    EXPECT_EQ(CellsAttributes(55, 12, 2), "0808");
    WinAktivieren(runState.GraphWindow);
    EXPECT_TRUE(ScreenShows({.row = 0,
                             .text = {"╔═════════════════════════════ M O R V A  -  V2.1 ═════════════════════════════╗"},
                             .attributes = {RepeatedAttribute(0x70, 80)}}));
    // A corner in row 24 together with the top frame in row 0 shows that the window fills all 25
    // rows.
    EXPECT_EQ(CellsText(0, 24, 1), "╚");
    // The windows are hidden in the reverse order of their activation, after which the endurance
    // window must be active again.
    WinHide(runState.GraphWindow);
    WinHide(runState.PerfTestWindow);
    EXPECT_TRUE(WinIsActive(runState.DauerTestWindow));
    // Row 6 lies above the performance window, so this shows that the graph window gave back the
    // background and title it had covered.
    EXPECT_EQ(CellsText(0, 6, 16), "▓▓┌─ Dauer-Test ");
}

}  // namespace
