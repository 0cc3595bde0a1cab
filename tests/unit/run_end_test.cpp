// A run asked to end from outside, by SIGHUP, SIGTERM or SIGINT or by its terminal's
// input ending, ends as Esc does (Testende, the own light back to green, the quiet
// exit), but inside the fatal-error path or before the run it only takes the exit. A
// terminal gone ends the run at once wherever the program looks at the keyboard, so a
// station never goes on cycling without testing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>
#include <string>

#include "control/main_loop.h"
#include "ends/signal_end.h"
#include "ground/program_exit.h"
#include "results/status_file.h"
#include "screen/old_status.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/run_end.h"
#include "traffic/traffic_light.h"

namespace {

const std::string kFailedLine = "0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Verify Fehler\r\n";
const std::string kTestende = "Kein Fehler, Testende\r\n";

// Stands for the terminal's input ending among the signal numbers.
constexpr int kTerminalGone = 0;
// The exit code of a child that went on looking at a gone terminal instead of ending.
constexpr int kKeptLooking = 3;
constexpr int kLooksAllowedAfterTheEnd = 100;

std::string RequestName(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "TerminalGone";
    }
}

class AskedEndTest : public StationTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The child must be a fork of this very test: its files are the ones checked here.
        GTEST_FLAG_SET(death_test_style, "fast");
        StationTest::SetUp();
        for (int i = 0; i < 4; ++i) shell->serverTimes.push_back(ServerAt(14, 6));
        runState.ampelPath = directory / "ampel";
        WriteWholeFile(kStationStatusPath, kFailedLine);
    }
};

// Inside a death test: the end is asked for, and the next look at the keyboard acts on it.
void AskThenLookAtTheKeyboard(int request, std::function<void()> onPoll = {}) {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.onPoll = std::move(onPoll);
    InstallSignalEnds();
    SetKeyLookHook(EndRunIfAsked);
    if (request == kTerminalGone)
        terminal.inputEnded = true;
    else
        std::raise(request);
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

TEST_P(AskedEndTest, DuringARunWritesTestendeAndReturnsTheOwnLight) {
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            WriteAmpel(kLampRed);  // this station is measuring
            AskThenLookAtTheKeyboard(GetParam());
        },
        ::testing::ExitedWithCode(255), "");
    std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_TRUE(line.ends_with(kTestende)) << line;
    std::string light = ReadWholeFile(runState.ampelPath);
    EXPECT_EQ(light.substr(0, 6), std::string("gruen\0", 6));
}

TEST_P(AskedEndTest, LeavesALightOfAnotherStationAlone) {
    std::ofstream(runState.ampelPath, std::ios::binary) << std::string("rot\0n\0", 6);
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            AskThenLookAtTheKeyboard(GetParam());
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWholeFile(runState.ampelPath), std::string("rot\0n\0", 6));
}

TEST_P(AskedEndTest, InsideTheFatalPathNeverOverwritesTheRecordedFailure) {
    EXPECT_EXIT(
        {
            runState.endState = EndState::kFatalPath;
            AskThenLookAtTheKeyboard(GetParam());
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kFailedLine);
}

// The " FEHLER " screen waits for a key; an end asked for there leaves, as the key would,
// a blank screen, and so does one before the run (the help menu, a start-up dialog).
TEST_P(AskedEndTest, TheExitAloneStillLeavesABlankScreen) {
    for (bool insideTheFatalPath : {true, false}) {
        EXPECT_EXIT(
            {
                if (insideTheFatalPath) runState.endState = EndState::kFatalPath;
                ScreenFill(0xB2, 0x03);
                WinAktivieren(WinCreate(4, 8, 72, 9));
                RegisterEndAction(TellTheScreen);
                AskThenLookAtTheKeyboard(GetParam());
            },
            ::testing::ExitedWithCode(255), "screen blank in 03")
            << (insideTheFatalPath ? "inside the fatal path" : "before the run");
    }
}

// The end is taken once: when its status line cannot be written, the error screen
// that says so waits for its key like any other, although the request still stands.
TEST_P(AskedEndTest, AnEndThatCannotWriteItsLineShowsWhy) {
    std::filesystem::remove_all("status");
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            AskThenLookAtTheKeyboard(GetParam(), [] {
                if (ScreenRowText(12).find("Das Status-File konnte nicht") != std::string::npos)
                    std::fprintf(stderr, "error screen at a key wait\n");
            });
        },
        ::testing::ExitedWithCode(255), "error screen at a key wait");
}

TEST_P(AskedEndTest, BeforeTheRunWritesNoStatusLine) {
    EXPECT_EXIT(AskThenLookAtTheKeyboard(GetParam()), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kFailedLine);
}

INSTANTIATE_TEST_SUITE_P(Requests, AskedEndTest, ::testing::Values(SIGHUP, SIGTERM, SIGINT, kTerminalGone),
                         RequestName);

// SIGTERM and SIGHUP together, as a login session ends at shutdown. Timings here only
// order events; the stand-still limit is one second so that a stall of twenty is clear.
class SignalPairTest : public AskedEndTest {
protected:
    static constexpr int kStandStillSeconds = 1;
    static constexpr int kStallMs = 20000;

    // Inside a death test: a run with its spare, the signals, the next key look; the
    // faults meet the end's file operations.
    void EndAfterSignals(std::initializer_list<int> signals, const std::vector<FileFault>& faults = {}) {
        InstallFakeTerminal();
        InstallSignalEnds(kStandStillSeconds);
        SetKeyLookHook(EndRunIfAsked);
        runState.endState = EndState::kRunning;
        ReserveStatusLineRoom();
        for (const FileFault& fault : faults) files->Inject(fault);
        for (int signalNumber : signals) std::raise(signalNumber);
        KeyWaiting();
    }

    static void SendLater(int signalNumber, int ms) {
        std::thread([=] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(getpid(), signalNumber);
        }).detach();
    }
};

TEST_F(SignalPairTest, BothAtOnceStillEndWithTestendeAndNothingLeftBehind) {
    EXPECT_EXIT(EndAfterSignals({SIGTERM, SIGHUP}), ::testing::ExitedWithCode(255), "");
    std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_TRUE(line.ends_with(kTestende)) << line;
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c"}) << "the spare is gone";
}

// Every step of the end is slow, and the end takes longer than the limit, but a new
// step always begins within it: the second signal, and the watch after it, let it be.
TEST_F(SignalPairTest, ASlowEndThatKeepsMovingIsNotCutShort) {
    const FileFault slow{.call = FileCall::kOpen, .times = -1, .stallMs = 400};
    EXPECT_EXIT(
        {
            SendLater(SIGHUP, 200);
            EndAfterSignals({SIGTERM}, {slow});
        },
        ::testing::ExitedWithCode(255), "");
    std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_TRUE(line.ends_with(kTestende)) << line;
}

// The server stops answering under the end: the second signal cuts it short, whether it
// comes during the stall or came with the first before the stall began.
TEST_F(SignalPairTest, AnEndThatStandsStillIsCutShort) {
    const FileFault stall{.call = FileCall::kOpen, .stallMs = kStallMs};
    for (bool secondDuringTheStall : {true, false}) {
        EXPECT_EXIT(
            {
                if (secondDuringTheStall) {
                    SendLater(SIGHUP, 3000);
                    EndAfterSignals({SIGTERM}, {stall});
                } else {
                    EndAfterSignals({SIGTERM, SIGHUP}, {stall});
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), "")
            << (secondDuringTheStall ? "second signal during the stall" : "both before the stall");
        EXPECT_EQ(ReadWholeFile(kStationStatusPath), kFailedLine) << "cut short before the line";
    }
}

TEST(AskedEndNoRequestTest, AKeyLookWithoutARequestGoesOn) {
    InstallFakeTerminal();
    SetKeyLookHook(EndRunIfAsked);
    EXPECT_FALSE(KeyWaiting());
    SetKeyLookHook(nullptr);
}

// A station whose terminal goes away in the middle of its test: the main loop runs on a
// fake terminal whose input ends during the second cycle.
class TerminalGoneTest : public StationTest {
protected:
    FakeTerminal* terminal = nullptr;
    int looksAfterTheEnd = 0;

    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        StationTest::SetUp();
        terminal = &InstallFakeTerminal();
        runState.lastSpeed = 412;  // no automatic performance test
        ReadyToCycle();
    }

    // Inside the child: the input ends once `bytes` have been written; a program that
    // keeps looking at the dead terminal leaves with kKeptLooking instead of for ever.
    void EndTheInputAt(std::uint32_t bytes) {
        SetKeyLookHook(EndRunIfAsked);
        terminal->onPoll = [this, bytes] {
            if (terminal->inputEnded && ++looksAfterTheEnd > kLooksAllowedAfterTheEnd) _exit(kKeptLooking);
            if (runState.totalBytes >= bytes) terminal->inputEnded = true;
        };
    }
};

TEST_F(TerminalGoneTest, InTheMiddleOfACycleEndsTheRunAsSighupDoes) {
    EXPECT_EXIT(
        {
            EndTheInputAt(1179648 + 100000);  // a complete cycle, then part of the next
            RunMainLoop();
        },
        ::testing::ExitedWithCode(255), "");
    std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_TRUE(line.ends_with(kTestende)) << line;
    EXPECT_FALSE(std::filesystem::exists("temp5")) << "the endurance file is left";
}

// F4's window waits for a key and then reads every key that waits, which on a gone
// terminal would never stop.
TEST_F(TerminalGoneTest, AtTheOldStatusWindowEndsTheRun) {
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            EndTheInputAt(0);
            ShowOldStatus();
        },
        ::testing::ExitedWithCode(255), "");
    std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_TRUE(line.ends_with(kTestende)) << line;
}

}  // namespace
