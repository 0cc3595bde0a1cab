// Signals end a running test as Esc does (Testende, the own light back to green, the
// quiet exit), but inside the fatal-error path or before the run they only take the exit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/program_exit.h"
#include "control/run_end.h"
#include "control/run_state.h"
#include "control/signal_end.h"
#include "screen/toolbox/terminal.h"
#include "screen/toolbox/toolbox.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/temp_directory.h"
#include "tests/traffic_light.h"

namespace {

const std::string kStatusPath = "status/0a1b2c";
const std::string kFailedLine = "0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Verify Fehler\r\n";

std::string ReadWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SignalEndTest : public ::testing::TestWithParam<int> {
protected:
    TempDirectory directory;
    ScopedFakeFileService files;

    void SetUp() override {
        // The child must be a fork of this very test: its files are the ones checked here.
        GTEST_FLAG_SET(death_test_style, "fast");
        ResetRunState();
        ResetToolbox();
        FakeNetworkShell& shell = InstallFakeNetworkShell();
        for (int i = 0; i < 4; ++i) shell.serverTimes.push_back({95, 3, 21, 14, 6, 0, 2});
        runState.BOARDNR = "0a1b2c";
        runState.statusPath = kStatusPath;
        runState.ampelPath = directory / "ampel";
        runState.serverStart = {95, 3, 21, 13, 0, 0, 2};
        std::filesystem::create_directory("status");
        std::ofstream(kStatusPath, std::ios::binary) << kFailedLine;
    }
    void TearDown() override { InstallNetworkShell(nullptr); }
};

// Inside a death test: the signal comes, and the next look at the keyboard acts on it.
void SignalThenLookAtTheKeyboard(int signalNumber) {
    InstallFakeTerminal();
    InstallSignalEnds();
    SetKeyLookHook(EndRunIfAsked);
    std::raise(signalNumber);
    KeyWaiting();
}

// An end action of the child: tells the parent, on standard error, what the screen
// holds as the program leaves.
void TellTheScreen() {
    bool blank = true;
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column)
            if (ScreenCell(column, row) != Cell{' ', 0x03}) blank = false;
    std::fprintf(stderr, blank ? "screen blank in 03\n" : "screen: %s\n", ScreenRowText(12).c_str());
}

TEST_P(SignalEndTest, DuringARunWritesTestendeAndReturnsTheOwnLight) {
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            WriteAmpel(kLampRed);  // this station is measuring
            SignalThenLookAtTheKeyboard(GetParam());
        },
        ::testing::ExitedWithCode(255), "");
    std::string line = ReadWhole(kStatusPath);
    EXPECT_TRUE(line.ends_with("Kein Fehler, Testende\r\n")) << line;
    std::string light = ReadWhole(runState.ampelPath);
    EXPECT_EQ(light.substr(0, 6), std::string("gruen\0", 6));
}

TEST_P(SignalEndTest, LeavesALightOfAnotherStationAlone) {
    std::ofstream(runState.ampelPath, std::ios::binary) << std::string("rot\0n\0", 6);
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            SignalThenLookAtTheKeyboard(GetParam());
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWhole(runState.ampelPath), std::string("rot\0n\0", 6));
}

TEST_P(SignalEndTest, InsideTheFatalPathNeverOverwritesTheRecordedFailure) {
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            runState.endState = EndState::kFatalPath;
            SignalThenLookAtTheKeyboard(GetParam());
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWhole(kStatusPath), kFailedLine);
}

// The " FEHLER " screen waits for a key; a signal there leaves, as the key would, a
// blank screen, and so does one before the run (the help menu, a start-up dialog).
TEST_P(SignalEndTest, TheExitAloneStillLeavesABlankScreen) {
    for (bool insideTheFatalPath : {true, false}) {
        EXPECT_EXIT(
            {
                if (insideTheFatalPath) {
                    runState.endState = EndState::kRunning;
                    runState.endState = EndState::kFatalPath;
                }
                ScreenFill(0xB2, 0x03);
                WinAktivieren(WinCreate(4, 8, 72, 9));
                RegisterEndAction(TellTheScreen);
                SignalThenLookAtTheKeyboard(GetParam());
            },
            ::testing::ExitedWithCode(255), "screen blank in 03")
            << (insideTheFatalPath ? "inside the fatal path" : "before the run");
    }
}

TEST_P(SignalEndTest, BeforeTheRunWritesNoStatusLine) {
    EXPECT_EXIT(SignalThenLookAtTheKeyboard(GetParam()), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWhole(kStatusPath), kFailedLine);
}

TEST(SignalEndNoSignalTest, AKeyLookWithoutASignalGoesOn) {
    InstallFakeTerminal();
    SetKeyLookHook(EndRunIfAsked);
    EXPECT_FALSE(KeyWaiting());
    SetKeyLookHook(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEndTest, ::testing::Values(SIGHUP, SIGTERM, SIGINT));

}  // namespace
