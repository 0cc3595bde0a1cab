// The orderly end: Esc, F10 and the run-time limit leave "Kein Fehler, Testende" in the
// status file and take the quiet exit; other keys and a limit not yet reached leave
// the line alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/main_loop.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

const std::string kStatusPath = "status/0a1b2c.rep";
const std::string kRunningLine = "0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Kein Fehler, Test l\x84uft\r\n";
const char* const kPolledFile = "keyboard-polled.txt";

class OrderlyEndTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        runState.statusPath = kStatusPath;
        runState.P_ZEIT = 120;
        runState.lastSpeed = 412;  // no automatic performance test
        WriteWholeFile(kStatusPath, kRunningLine);
    }

    // Every reading of the server clock gives this time from now on.
    void ServerClockStaysAt(ServerDateTime time) {
        for (int i = 0; i < 4; ++i) shell->serverTimes.push_back(time);
    }

    std::string StatusFile() { return ReadWholeFile(kStatusPath); }
};

// Inside a death test: notes any look at the keyboard, which the quiet exit never takes.
void NoteKeyboardPolls() {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.onPoll = [&terminal] {
        std::ofstream(kPolledFile, std::ios::app) << "polled\n";
        terminal.keys.push_back(kKeyEnter);
    };
}

class OrderlyEndKeyTest : public OrderlyEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(OrderlyEndKeyTest, WritesTestendeAndLeavesQuietly) {
    ServerClockStaysAt(ServerAt(14, 6, 30));
    AppendPendingKey(GetParam());
    EXPECT_EXIT(
        {
            NoteKeyboardPolls();
            DispatchPendingKey();
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(StatusFile(), "0a1b2c  21.03.95  14:06:30  01 Hours  06 Min    412 Kb/s Kein Fehler, Testende\r\n");
    EXPECT_FALSE(std::filesystem::exists(kPolledFile));
}

INSTANTIATE_TEST_SUITE_P(Keys, OrderlyEndKeyTest, ::testing::Values(kKeyEsc, kKeyF10),
                         [](const auto& info) { return std::string(info.param == kKeyEsc ? "Esc" : "F10"); });

TEST_F(OrderlyEndTest, KeyWithoutAnActionLeavesTheLineAlone) {
    ServerClockStaysAt(ServerAt(14, 6));
    AppendPendingKey(kKeyF6);
    DispatchPendingKey();
    AppendPendingKey('x');
    DispatchPendingKey();
    EXPECT_EQ(runState.pendingKeys.keyCount, 0);
    EXPECT_EQ(StatusFile(), kRunningLine);
}

struct LimitCase {
    std::int16_t limit;
    ServerDateTime now;  // 13:00 is the start
    bool ends;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << "T_ZEIT " << c.limit << " at " << int(c.now.hour) << ":" << int(c.now.minute); }

class RunTimeLimitTest : public OrderlyEndTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RunTimeLimitTest, EndsOnlyWhenTheElapsedMinutesExceedTheLimit) {
    runState.T_ZEIT = GetParam().limit;
    ServerClockStaysAt(GetParam().now);
    if (!GetParam().ends) {
        // In a child, so that a wrong end shows as a failure rather than ending the tests.
        EXPECT_EXIT(
            {
                CheckRunTimeLimit();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(StatusFile(), kRunningLine);
        return;
    }
    EXPECT_EXIT(
        {
            NoteKeyboardPolls();
            CheckRunTimeLimit();
        },
        ::testing::ExitedWithCode(255), "");
    std::string line = StatusFile();
    EXPECT_NE(line.find(" Kb/s Kein Fehler, Testende\r\n"), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(kPolledFile));
}

INSTANTIATE_TEST_SUITE_P(Limits, RunTimeLimitTest,
                         ::testing::Values(LimitCase{0, ServerAt(23, 59), false}, LimitCase{10, ServerAt(13, 10), false},
                                           LimitCase{10, ServerAt(13, 11), true}, LimitCase{-1, ServerAt(13, 0), true}));

}  // namespace
