// The status panel's six items in the header window's cells: signed numbers, the whole
// year of the server's date, two server requests a refresh, and fields blanked so that a
// shorter text leaves nothing of a longer one.
#include <gtest/gtest.h>

#include <string>

#include "screen/status_panel.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_network_shell.h"
#include "toolbox/toolbox.h"

namespace {

std::string Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// The header's interior row as code-page-437 bytes, columns 1 to 78 of the screen.
std::string InteriorRow(int row) {
    std::string bytes;
    for (int column = 1; column <= 78; ++column) bytes.push_back(static_cast<char>(ScreenCell(column, row + 1).character));
    return bytes;
}

class StatusPanelTest : public ::testing::Test {
protected:
    FakeNetworkShell* shell = nullptr;

    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        shell = &InstallFakeNetworkShell();
        runState.ENDUNG = "     ";
        runState.BOARDNR = "0a1b2c";
        runState.connectionNumber = 5;
        runState.serverStart = ServerAt(13, 0);
        runState.serverNow = runState.serverStart;
        runState.HeaderWindow = WinCreate(0, 0, 80, 5);
        WinSetColours(runState.HeaderWindow, 0x1F, 0x1F, 0x1F);
        WinAktivieren(runState.HeaderWindow);
    }
    void TearDown() override { InstallNetworkShell(nullptr); }

    // One refresh: the first reading serves time and date, the second the run time.
    void ShowWith(ServerDateTime forTimeAndDate, ServerDateTime forRunTime) {
        shell->serverTimes.push_back(forTimeAndDate);
        shell->serverTimes.push_back(forRunTime);
        ShowStatusPanel();
    }
};

TEST_F(StatusPanelTest, PrintsTheSixItemsInTheirCellsWithTwoServerRequests) {
    ShowWith(ServerAt(14, 5, 9), ServerAt(14, 6, 10));
    EXPECT_EQ(shell->serverTimeRequests, 2);
    EXPECT_EQ(InteriorRow(0), Padded(" Nummer 0a1b2c", 36) + Padded(" Log 05             Bytes:", 42));
    EXPECT_EQ(InteriorRow(1), Padded(" Zeit 14:05:09", 36) + Padded(" Datum 21.03.1995", 42));
    EXPECT_EQ(InteriorRow(2), Padded(" Dauer 01 Stunden  06 Minuten", 36) + Padded("      000 Kb/s", 42));
    // "Bytes:" ends at column 62, one blank before the byte counter at 64.
    EXPECT_EQ(ScreenCell(62, 1).character, ':');
    EXPECT_EQ(ScreenCell(63, 1).character, ' ');
}

struct RunTimeCase {
    ServerDateTime now;
    std::string item;
};

void PrintTo(const RunTimeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.item); }

class StatusPanelRunTimeTest : public StatusPanelTest, public ::testing::WithParamInterface<RunTimeCase> {};

TEST_P(StatusPanelRunTimeTest, SplitsOneResultIntoHoursAndMinutesTowardZero) {
    runState.serverStart = ServerAt(12, 0, 0, 10);
    ShowWith(GetParam().now, GetParam().now);
    EXPECT_EQ(InteriorRow(2).substr(0, 36), Padded(GetParam().item, 36));
}

INSTANTIATE_TEST_SUITE_P(
    RunTimes, StatusPanelRunTimeTest,
    ::testing::Values(RunTimeCase{ServerAt(12, 59, 0, 10), " Dauer 00 Stunden  59 Minuten"},
                      RunTimeCase{ServerAt(13, 0, 0, 10), " Dauer 01 Stunden  00 Minuten"},
                      RunTimeCase{ServerAt(16, 0, 0, 14), " Dauer 100 Stunden  00 Minuten"},
                      RunTimeCase{ServerAt(11, 55, 0, 10), " Dauer 00 Stunden  -5 Minuten"},
                      RunTimeCase{ServerAt(10, 55, 0, 10), " Dauer -1 Stunden  -5 Minuten"}));

TEST_F(StatusPanelTest, SignedBytesArePrintedAsSuch) {
    ShowWith(ServerAt(14, 5, -3, 21, 3, 2000), ServerAt(14, 5, -3, 21, 3, 2000));
    EXPECT_EQ(InteriorRow(1), Padded(" Zeit 14:05:-3", 36) + Padded(" Datum 21.03.2000", 42));
}

struct YearCase {
    int year;
    const char* item;
};

void PrintTo(const YearCase& c, std::ostream* out) { *out << c.year; }

class StatusPanelYearTest : public StatusPanelTest, public ::testing::WithParamInterface<YearCase> {};

// The item keeps its 17 cells in every century, so nothing of it stands beside the field.
TEST_P(StatusPanelYearTest, ShowsTheServersWholeYearInTheSameCells) {
    ServerDateTime date = ServerAt(9, 30, 0, 24, 12, GetParam().year);
    ShowWith(date, date);
    EXPECT_EQ(InteriorRow(1).substr(36), Padded(GetParam().item, 42));
}

INSTANTIATE_TEST_SUITE_P(Years, StatusPanelYearTest,
                         ::testing::Values(YearCase{1999, " Datum 24.12.1999"}, YearCase{2000, " Datum 24.12.2000"},
                                           YearCase{2026, " Datum 24.12.2026"}, YearCase{2100, " Datum 24.12.2100"}),
                         [](const auto& info) { return "Year" + std::to_string(info.param.year); });

// Each field is blanked over its full width first, so a shorter text leaves nothing of
// the longer one; the byte counter in the first row's right field stays.
TEST_F(StatusPanelTest, AShorterTextClearsTheRestOfItsFieldAndTheByteCounterStays) {
    runState.ENDUNG = "rep  ";
    runState.lastSpeed = 1781;
    ShowWith(runState.serverStart, ServerAt(17, 0, 0, 25));  // 100 hours
    ASSERT_EQ(InteriorRow(2), Padded(" Dauer 100 Stunden  00 Minuten", 36) + Padded(" rep  1781 Kb/s", 42));
    ScreenPutText(64, 1, "1.179.648   ");
    runState.lastSpeed = 178;
    ShowWith(runState.serverStart, runState.serverStart);
    EXPECT_EQ(InteriorRow(2), Padded(" Dauer 00 Stunden  00 Minuten", 36) + Padded(" rep  178 Kb/s", 42));
    EXPECT_EQ(InteriorRow(0).substr(36), Padded(" Log 05             Bytes: 1.179.648", 42));
}

TEST_F(StatusPanelTest, SpeedIsPrintedWholeAndSigned) {
    runState.lastSpeed = 123456;
    ShowWith(runState.serverStart, runState.serverStart);
    EXPECT_EQ(InteriorRow(2).substr(36), Padded("      123456 Kb/s", 42));
    runState.lastSpeed = -7;
    ShowWith(runState.serverStart, runState.serverStart);
    EXPECT_EQ(InteriorRow(2).substr(36), Padded("      -07 Kb/s", 42));
}

TEST_F(StatusPanelTest, BringsTheHeaderToTheFrontAndNeverPrintsIntoAnotherWindow) {
    WindowHandle other = WinCreate(30, 1, 30, 4);
    WinSetColours(other, 0x4E, 0x4E, 0x4E);
    WinAktivieren(other);
    ASSERT_FALSE(WinIsActive(runState.HeaderWindow));

    ShowWith(ServerAt(14, 5, 9), ServerAt(14, 5, 9));
    EXPECT_TRUE(WinIsActive(runState.HeaderWindow));
    EXPECT_EQ(InteriorRow(0), Padded(" Nummer 0a1b2c", 36) + Padded(" Log 05             Bytes:", 42));
    EXPECT_EQ(ScreenCell(40, 1).attribute, 0x1F);

    // Back in front, the other window still holds none of the panel's text.
    WinAktivieren(other);
    for (int row = 2; row <= 3; ++row)
        for (int column = 31; column <= 58; ++column) EXPECT_EQ(ScreenCell(column, row).character, ' ');
}

}  // namespace
