// The server clock on a fake network shell: the readings at start, the run time in
// minutes across midnight, a change of month and a clock set back, failed readings;
// and WaitSecondsOrKey on a fake station clock and a fake keyboard.
#include <gtest/gtest.h>

#include <vector>

#include "state/run_state.h"
#include "station/network_shell.h"
#include "station/server_clock.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Date first: these tests cross days and months.
ServerDateTime At(int day, int month, int hour, int minute, int second = 0) {
    return ServerAt(hour, minute, second, day, month, 2026);
}

bool Same(const ServerDateTime& a, const ServerDateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.dayOfWeek == b.dayOfWeek;
}

class ServerClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        shell = &InstallFakeNetworkShell();
    }
    void TearDown() override { InstallNetworkShell(nullptr); }

    // Appends, so a test can queue more answers between two readings; each successful request
    // takes the next one in order.
    void Queue(std::vector<ServerDateTime> times) {
        for (const ServerDateTime& t : times) shell->serverTimes.push_back(t);
    }

    FakeNetworkShell* shell = nullptr;
};

TEST_F(ServerClockTest, StartReadsTheStartThenTheLatestReading) {
    // The two answers differ by one second, which shows which request filled the start and which
    // the latest reading.
    Queue({At(5, 3, 10, 0, 1), At(5, 3, 10, 0, 2)});
    StartServerClock();
    EXPECT_TRUE(Same(runState.serverStart, At(5, 3, 10, 0, 1)));
    EXPECT_TRUE(Same(runState.serverNow, At(5, 3, 10, 0, 2)));
    EXPECT_EQ(shell->serverTimeRequests, 2);
}

struct RunTime {
    const char* name;
    ServerDateTime start;
    ServerDateTime now;
    // Negative when the server's clock has gone back behind the start.
    int minutes;
};

void PrintTo(const RunTime& c, std::ostream* out) { *out << c.name; }

class ElapsedMinutesTest : public ServerClockTest, public ::testing::WithParamInterface<RunTime> {};

TEST_P(ElapsedMinutesTest, CountsTheServersMinutesSinceTheStart) {
    const RunTime& c = GetParam();
    // The start is queued twice because StartServerClock makes two requests; the third answer is
    // left for ElapsedMinutes.
    Queue({c.start, c.start, c.now});
    StartServerClock();
    EXPECT_EQ(ElapsedMinutes(), c.minutes);
    EXPECT_TRUE(Same(runState.serverNow, c.now));
    EXPECT_EQ(shell->serverTimeRequests, 3);  // one request for the reading
}

// Seconds are dropped before subtracting: 10:00:59 to 10:01:00 counts 1 although one second
// passed. Days count 1440 minutes each, so 1 March 8:00 to 4 March 9:30 gives 4320 + 90 = 4410.
// Each case stays within one month, since a new month restarts the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElapsedMinutesTest,
    ::testing::Values(RunTime{"SameMinute", At(5, 3, 10, 0, 59), At(5, 3, 10, 0, 59), 0},
                      RunTime{"TheMinuteChangesAtTheFullMinute", At(5, 3, 10, 0, 59), At(5, 3, 10, 1, 0), 1},
                      RunTime{"AcrossMidnight", At(5, 3, 23, 50), At(6, 3, 0, 10), 20},
                      RunTime{"SeveralDays", At(1, 3, 8, 0), At(4, 3, 9, 30), 3 * 1440 + 90},
                      RunTime{"ServerClockSetBack", At(5, 3, 10, 30), At(5, 3, 10, 0), -30},
                      RunTime{"ServerClockSetBackADay", At(6, 3, 0, 10), At(5, 3, 23, 50), -20}),
    [](const ::testing::TestParamInfo<RunTime>& info) { return std::string(info.param.name); });

TEST_F(ServerClockTest, ANewMonthStartsTheRunTimeAgain) {
    // The third answer is in February while the start is in January, so ElapsedMinutes fetches a
    // new start and a new latest reading. Both fall in minute 0:05, which gives 0.
    Queue({At(31, 1, 23, 0), At(31, 1, 23, 0), At(1, 2, 0, 5, 10), At(1, 2, 0, 5, 11), At(1, 2, 0, 5, 12)});
    StartServerClock();
    EXPECT_EQ(ElapsedMinutes(), 0);
    EXPECT_EQ(shell->serverTimeRequests, 5);  // the reading, then the start read anew
    EXPECT_TRUE(Same(runState.serverStart, At(1, 2, 0, 5, 11)));
    EXPECT_TRUE(Same(runState.serverNow, At(1, 2, 0, 5, 12)));

    // The count now runs from the new start: 0:05 to 1:00 is 55 minutes, and one answer is enough
    // because the month is the same.
    Queue({At(1, 2, 1, 0)});
    EXPECT_EQ(ElapsedMinutes(), 55);
}

TEST_F(ServerClockTest, ANewMonthWhoseMinuteTurnsBetweenTheTwoReadingsCountsOne) {
    // The count is taken from the two fresh readings, 0:05:59 and 0:06:00, not set to zero by the
    // restart.
    Queue({At(31, 1, 23, 0), At(31, 1, 23, 0), At(1, 2, 0, 5, 58), At(1, 2, 0, 5, 59), At(1, 2, 0, 6, 0)});
    StartServerClock();
    EXPECT_EQ(ElapsedMinutes(), 1);
}

TEST_F(ServerClockTest, AFailedReadingKeepsTheLastOne) {
    Queue({At(5, 3, 10, 0), At(5, 3, 10, 2), At(5, 3, 10, 7)});
    StartServerClock();
    EXPECT_EQ(ElapsedMinutes(), 7);
    // The failed request is still counted, but the result comes from the kept 10:07 reading and
    // the untouched start.
    EXPECT_EQ(ElapsedMinutes(), 7);  // the shell has no more answers
    EXPECT_TRUE(Same(runState.serverNow, At(5, 3, 10, 7)));
    EXPECT_TRUE(Same(runState.serverStart, At(5, 3, 10, 0)));
    EXPECT_EQ(shell->serverTimeRequests, 4);
}

TEST_F(ServerClockTest, AStartWithoutAnswerCountsFromTheFirstReadingThatComes) {
    StartServerClock();
    // Three answers are needed: the first reading finds no valid start, so start and latest
    // reading are both fetched again. If one were left over, the next call would take it and
    // return 0 instead of 9.
    Queue({At(5, 3, 10, 0), At(5, 3, 10, 0), At(5, 3, 10, 0)});
    EXPECT_EQ(ElapsedMinutes(), 0);
    Queue({At(5, 3, 10, 9)});
    EXPECT_EQ(ElapsedMinutes(), 9);
}

class WaitSecondsOrKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetToolbox();
        terminal = &InstallFakeTerminal();
        files->seconds = 1000;
        // Every look at the clock moves it on one second, so the wait passes without real time.
        files->secondsPerReading = 1;
    }
    void TearDown() override { InstallTerminal(nullptr); }

    // Works back from the clock's advance: 1004 means four readings. It holds only while the step
    // is not zero and nothing else moves the clock.
    int ClockReadings() const { return (fileService->seconds - 1000) / fileService->secondsPerReading; }

    ScopedFakeFileService files;
    // Points into the fake held by files, so it must be declared after it.
    FakeFileService* fileService = &*files;
    FakeTerminal* terminal = nullptr;
};

TEST_F(WaitSecondsOrKeyTest, ZeroSecondsReturnAtOnceWithoutLookingAtTheKeyboard) {
    terminal->keys = {'x'};
    WaitSecondsOrKey(0);
    // One reading for the start and one that finds the time already up; the clock is checked
    // before the keyboard, so the key stays unread.
    EXPECT_EQ(ClockReadings(), 2);
    EXPECT_EQ(terminal->polls, 0);
    EXPECT_EQ(KeyRead(), 'x');
}

TEST_F(WaitSecondsOrKeyTest, NegativeSecondsReturnAtOnce) {
    WaitSecondsOrKey(-5);
    EXPECT_EQ(ClockReadings(), 2);
    EXPECT_EQ(terminal->polls, 0);
}

TEST_F(WaitSecondsOrKeyTest, AWaitingKeyEndsTheWaitAndStaysForTheCaller) {
    terminal->keys = {kKeyF2};
    WaitSecondsOrKey(3);
    // The second reading shows 1 of 3 seconds gone, then the keyboard look finds the key and ends
    // the wait without reading it.
    EXPECT_EQ(ClockReadings(), 2);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(KeyRead(), kKeyF2);
}

TEST_F(WaitSecondsOrKeyTest, WithoutAKeyItWaitsTheSeconds) {
    WaitSecondsOrKey(3);
    EXPECT_EQ(ClockReadings(), 4);  // the start, then 1, 2 and 3 seconds later
    // The keyboard is looked at after 1 and 2 seconds; the reading at 3 ends the wait before
    // another look.
    EXPECT_EQ(terminal->polls, 2);
}

TEST_F(WaitSecondsOrKeyTest, AKeyPressedDuringTheWaitEndsIt) {
    // With the clock standing still, only the key can end the wait.
    fileService->secondsPerReading = 0;
    terminal->onPoll = [this] {
        if (terminal->polls == 50) terminal->keys.push_back(kKeyEsc);
        if (terminal->polls > 1000) fileService->seconds += 10;  // a missed key fails, it does not hang
    };
    WaitSecondsOrKey(2);
    EXPECT_EQ(terminal->polls, 50);
    EXPECT_EQ(KeyRead(), kKeyEsc);
}

TEST_F(WaitSecondsOrKeyTest, AStationClockSetBackDoesNotHoldTheStation) {
    fileService->secondsPerReading = -3600;
    WaitSecondsOrKey(3);
    // The second reading lies an hour before the start, and that alone ends the wait: two steps of
    // -3600 and no more. Waiting for the clock to catch up would take over an hour.
    EXPECT_EQ(fileService->seconds, 1000 - 2 * 3600);
}

}  // namespace
