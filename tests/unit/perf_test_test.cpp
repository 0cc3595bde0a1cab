// The performance test: the stopwatch, the timed reads on the server, the name of the
// performance file, the window texts and the traffic light, and the ends it can meet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "control/run_state.h"
#include "station/file_service.h"
#include "support/fake_file_service.h"
#include "support/temp_directory.h"
#include "tests/perf_test.h"

namespace {

class PerfTest : public ::testing::Test {
protected:
    PerfTest() { ResetRunState(); }

    // Keeps the performance file on disk after the run, so a test sees which name it took.
    void KeepFile(const std::string& name) {
        fake->Inject({.call = FileCall::kUnlink, .times = -1, .errorNumber = EACCES, .namePrefix = name});
    }

    TempDirectory directory;
    ScopedFakeFileService fake;
};

TEST_F(PerfTest, StopwatchFirstLapOnlyStartsAndLaterLapsSubtractMilliseconds) {
    fake->stopwatch = {10, 990};
    EXPECT_EQ(StopwatchLap(), 0);
    fake->stopwatch = {11, 20};
    EXPECT_EQ(StopwatchLap(), 30);
    fake->stopwatch = {14, 20};
    EXPECT_EQ(StopwatchLap(), 3000);
    EXPECT_EQ(runState.stopwatchBase.seconds, 14);
    EXPECT_EQ(runState.stopwatchBase.milliseconds, 20);
}

TEST_F(PerfTest, StopwatchLapOfWeeksStaysThirtyTwoBits) {
    fake->stopwatch = {1, 0};
    StopwatchLap();
    fake->stopwatch = {1 + 30 * 24 * 3600, 0};  // 2 592 000 000 ms: beyond a signed 32-bit count
    EXPECT_EQ(StopwatchLap(), static_cast<std::int32_t>(std::int64_t{30} * 24 * 3600 * 1000 - (std::int64_t{1} << 32)));
}

TEST_F(PerfTest, TimedReadLoopReturnsTheTimeOfItsReadsEachReachingTheFileSystem) {
    fake->stopwatch = {500, 0};
    fake->msPerRead = 4;
    for (std::uint16_t verify : {0, 1}) {
        int readsBefore = fake->Calls(FileCall::kRead);
        EXPECT_EQ(TimedReadLoop(4096, 1000, verify), 4000);
        EXPECT_EQ(fake->Calls(FileCall::kRead) - readsBefore, 1000);
        EXPECT_FALSE(std::filesystem::exists("tmp4242")) << "the performance file is deleted after the measurement";
    }
}

TEST_F(PerfTest, PerfFileIsTmpAndTheLastFourDigitsOfTheProcessId) {
    struct Case {
        int pid;
        const char* name;
    };
    for (Case c : {Case{873, "tmp0873"}, Case{123456, "tmp3456"}, Case{10000, "tmp0000"}}) {
        fake->pid = c.pid;
        KeepFile(c.name);
        TimedReadLoop(4096, 3, 0);
        EXPECT_EQ(std::filesystem::file_size(c.name), 4096u) << c.pid;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1)
            << "nothing but " << c.name;
        std::filesystem::remove(c.name);
        fake->ClearFaults();
    }
}

TEST_F(PerfTest, TakenNameMovesToTheNextNumberAndLeavesTheOtherStationsFileAlone) {
    struct Case {
        int pid;
        const char* taken;
        const char* used;
    };
    for (Case c : {Case{4242, "tmp4242", "tmp4243"}, Case{19999, "tmp9999", "tmp0000"}}) {
        fake->pid = c.pid;
        WriteWholeFile(c.taken, "another station measures");
        KeepFile(c.used);
        TimedReadLoop(4096, 3, 1);
        EXPECT_EQ(ReadWholeFile(c.taken), "another station measures");
        EXPECT_EQ(std::filesystem::file_size(c.used), 4096u);
        std::filesystem::remove(c.taken);
        std::filesystem::remove(c.used);
        fake->ClearFaults();
    }
}

TEST_F(PerfTest, ReadsTravelToTheServerWhereDirectIoIsRefused) {
    fake->RefuseDirectIo();
    int dropsBefore = fake->Calls(FileCall::kDropCache);
    TimedReadLoop(4096, 50, 1);
    EXPECT_GE(fake->Calls(FileCall::kDropCache) - dropsBefore, 50) << "every read fetches the file anew";
}

}  // namespace
