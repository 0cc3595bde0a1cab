// The speed bar: the board window made once under the board's name, the scale chosen
// for the speed, the bar's width with its truncations, and a shorter bar replacing a
// longer one. Row 23 is the window's only interior row (columns 1-78).
#include <gtest/gtest.h>

#include <string>

#include "screen/speed_bar.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/scripted_hardware_bus.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

const std::string kScale400 = "├──────50├──────100├──────150├──────200├──────250├──────300├──────350├──────4";
const std::string kScale600 = "├──────75├──────150├──────225├──────300├──────375├──────450├──────525├──────6";
const std::string kScale800 = "├─────100├──────200├──────300├──────400├──────500├──────600├──────700├──────8";
const std::string kScale1200 = "├─────150├──────300├──────450├──────600├──────750├──────900├─────1050├─────12";
const std::string kScale1600 = "├─────200├──────400├──────600├──────800├─────1000├─────1200├─────1400├─────16";

constexpr int kBarRow = 23;

class SpeedBar : public ::testing::Test {
protected:
    SpeedBar() : bus(InstallScriptedHardwareBus()), shell(InstallFakeNetworkShell()) {
        ResetRunState();
        InstallFakeTerminal();
        ResetToolbox();
        runState.videoMode = 3;
    }
    ~SpeedBar() override { InstallHardwareBus(nullptr); }

    void Show(std::int32_t speed) {
        runState.lastSpeed = speed;
        ShowSpeedBar();
    }

    // Row 23 as it should be: frame, the scale in cells 0-76, a blank cell 77, frame;
    // the first width cells of the interior in the bar attribute.
    static void ExpectBarRow(const std::string& scale, int width, std::uint8_t bar, std::uint8_t window) {
        int cells = width < 1 ? 1 : width;
        EXPECT_TRUE(ScreenShows({.row = kBarRow,
                                 .text = {"│" + scale + " │"},
                                 .attributes = {RepeatedAttribute(window, 1) + RepeatedAttribute(bar, cells) +
                                                RepeatedAttribute(window, 78 - cells) + RepeatedAttribute(window, 1)}}));
    }

    ScriptedHardwareBus& bus;
    FakeNetworkShell& shell;
};

TEST_F(SpeedBar, ScaleAndWidthFollowTheSpeed) {
    struct Case {
        std::int32_t speed;
        const std::string& scale;
        int width;
    };
    const Case cases[] = {
        {0, kScale400, 0},       // width 0 still colours the first cell
        {1, kScale400, 0},
        {399, kScale400, 78},    // computes 80
        {400, kScale600, 53},
        {447, kScale600, 59},    // 450 * 2 / 15 is exactly 60: one cell less
        {448, kScale600, 60},
        {599, kScale600, 78},    // computes 80
        {600, kScale800, 60},
        {799, kScale800, 78},    // computes 80
        {800, kScale1200, 53},
        {1199, kScale1200, 78},  // computes 80
        {1200, kScale1600, 60},
        {1556, kScale1600, 77},
        {1557, kScale1600, 78},
        // The whole 32-bit speed: the low 16 bits of 65636 would be 100, a short bar.
        {65636, kScale1600, 78},
        {4000000, kScale1600, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Show(c.speed);
        ExpectBarRow(c.scale, c.width, 0x50, 0x1F);
    }
}

// On each scale the pair where s + 3 reaches a whole cell tells the width's formula from
// a near one (s or s + 2 or s + 4, a rounded or exact quotient): the bar grows by one
// cell from the first speed of the pair to the second, and at no other place.
TEST_F(SpeedBar, EachScalesWidthIsItsFormulaAndNoNearOne) {
    struct Case {
        std::int32_t speed;
        const std::string& scale;
        int width;
    };
    const Case cases[] = {
        {11, kScale400, 2},     {12, kScale400, 3},     // (s + 3) / 5
        {402, kScale600, 53},   {403, kScale600, 54},   // 2 (s + 3) / 15 exactly 54: one cell less
        {409, kScale600, 54},   {410, kScale600, 55},   // just below and just above 55
        {606, kScale800, 60},   {607, kScale800, 61},   // (s + 3) / 10
        {806, kScale1200, 53},  {807, kScale1200, 54},  // (s + 3) / 15
        {1216, kScale1600, 60}, {1217, kScale1600, 61}, // (s + 3) / 20
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Show(c.speed);
        ExpectBarRow(c.scale, c.width, 0x50, 0x1F);
    }
}

TEST_F(SpeedBar, FirstShowingMakesTheBoardWindowUnderTheBoardsName) {
    Show(1000);
    ASSERT_NE(runState.BoardWindow, kNoWindow);
    EXPECT_TRUE(WinIsActive(runState.BoardWindow));
    EXPECT_TRUE(ScreenShows({.row = 22,
                             .text = {"┌────────────────────────── UNKNOWN NETWORK-ADAPTER ───────────────────────────┐",
                                      "",
                                      "└──────────────────────────────────────────────────────────────────────────────┘"},
                             .attributes = {RepeatedAttribute(0x1F, 80), "", RepeatedAttribute(0x1F, 80)}}));
}

TEST_F(SpeedBar, BoardIsIdentifiedOnceAndTheTitleStays) {
    shell.address = {0x00, 0x00, 0x3C, 0x00, 0x12, 0x34};  // names the ORLAN board
    Show(500);
    WindowHandle window = runState.BoardWindow;
    EXPECT_EQ(CellsText(32, 22, 16), " ORLAN - BOARD  ");

    shell.address = {};
    bus.AnswerPort(0x100, 0x16);  // would now name the T53 board
    bus.AnswerPort(0x101, 0x7C);
    std::size_t accesses = bus.Accesses().size();
    Show(300);
    EXPECT_EQ(runState.BoardWindow, window);
    EXPECT_EQ(bus.Accesses().size(), accesses) << "nothing is probed again";
    EXPECT_EQ(CellsText(32, 22, 16), " ORLAN - BOARD  ");
    ExpectBarRow(kScale400, 60, 0x50, 0x1F);
}

TEST_F(SpeedBar, ShorterBarLeavesNothingOfTheLongerOne) {
    Show(1557);
    ExpectBarRow(kScale1600, 78, 0x50, 0x1F);
    Show(1);
    ExpectBarRow(kScale400, 0, 0x50, 0x1F);
    Show(447);
    ExpectBarRow(kScale600, 59, 0x50, 0x1F);
}

TEST_F(SpeedBar, MonochromeShowsTheBarInverse) {
    runState.videoMode = 7;
    Show(400);
    ExpectBarRow(kScale600, 53, 0x70, 0x07);
    EXPECT_TRUE(ScreenShows({.row = 22, .attributes = {RepeatedAttribute(0x07, 80)}}));
}

TEST_F(SpeedBar, BoardWindowComesBackToTheFrontOverOtherWindows) {
    Show(800);
    WindowHandle lamp = WinCreate(58, 2, 19, 22);
    WinAktivieren(lamp);
    EXPECT_EQ(CellsText(58, 23, 3), "└──") << "the lamp window's bottom frame covers the bar";
    Show(800);
    EXPECT_TRUE(WinIsActive(runState.BoardWindow));
    ExpectBarRow(kScale1200, 53, 0x50, 0x1F);
}

}  // namespace
