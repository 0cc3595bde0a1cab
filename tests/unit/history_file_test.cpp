// The station's history file: which lines it writes when and with what, that it holds
// still while the light is not green, that a failing server neither ends the run nor
// asks the user, that thinning keeps a week's file small and whole, and the end lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/history_line.h"
#include "platform/file_service.h"
#include "results/history_file.h"
#include "results/status_file.h"
#include "state/run_state.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "traffic/run_end.h"
#include "traffic/traffic_light.h"

namespace {

const std::string kHistoryPath = "history/0a1b2c";
constexpr std::uint32_t kBytesPerCycle = 1179648;

int dialogsAsked = 0;
bool AskedDialog(int) {
    ++dialogsAsked;
    return false;
}

class HistoryFileTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        runState.ampelPath = directory / "ampel";
        SetLight("gruen");
        SetHistoryLightCheck(LightIsGreenNow);
        files->stopwatch.seconds = 5000;
        dialogsAsked = 0;
    }
    void TearDown() override {
        SetHistoryLightCheck(nullptr);
        InstallCriticalErrorHandler(nullptr);
        StationTest::TearDown();
    }

    static void SetLight(const std::string& lamp) { WriteWholeFile("ampel", lamp + std::string(1, '\0')); }

    // A minute of run time with `cycles` complete cycles, then the test's look at the light.
    void RunMinute(std::uint32_t cycles = 10) {
        files->stopwatch.seconds += 60;
        runState.totalBytes += cycles * kBytesPerCycle;
        runState.cyclesCompleted += cycles;
        KeepHistory();
    }

    static std::string File() { return std::filesystem::exists(kHistoryPath) ? ReadWholeFile(kHistoryPath) : ""; }

    // The file as the report reads it: one run, nothing dropped.
    static std::vector<HistoryLine> OneRun() {
        History history = ParseHistory(File());
        EXPECT_EQ(history.damaged, 0u);
        EXPECT_EQ(history.outOfOrder, 0u);
        EXPECT_FALSE(history.cutShort);
        EXPECT_EQ(history.runs.size(), 1u);
        return history.runs.empty() ? std::vector<HistoryLine>{} : history.runs.front().lines;
    }

    // Esc's end, in a child as the end leaves the program; its file stays for the test.
    static void EndOrderlyInAChild() {
        EXPECT_EXIT(
            {
                InstallFakeTerminal();
                EndRunOrderly();
            },
            ::testing::ExitedWithCode(255), "");
    }

    static std::vector<HistoryKind> Kinds(const std::vector<HistoryLine>& lines) {
        std::vector<HistoryKind> kinds;
        for (const HistoryLine& line : lines) kinds.push_back(line.kind);
        return kinds;
    }
};

using K = HistoryKind;

}  // namespace

TEST_F(HistoryFileTest, StartLineAtOnceThenOneLineAMinuteWithItsFields) {
    StartHistory();
    KeepHistory();
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (HistoryLine{.sequence = 1, .at = {1995, 3, 21, 14, 5, 9}, .kind = K::kStart}));

    // Within the minute nothing more is written.
    runState.totalBytes += 3 * kBytesPerCycle;
    runState.cyclesCompleted += 3;
    files->stopwatch.seconds += 59;
    KeepHistory();
    EXPECT_EQ(OneRun().size(), 1u);

    runState.lastSpeed = 412;
    runState.serverNow = ServerAt(14, 6, 10);
    runState.adapter.record.counters[kCounterRxErrors].growth = 2;
    runState.adapter.record.counters[kCounterRxMissed].growth = 1;
    runState.adapter.record.counters[kCounterCarrierChanges].growth = 4;
    files->stopwatch.seconds += 1;
    runState.totalBytes += 4096;
    KeepHistory();
    lines = OneRun();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], (HistoryLine{.sequence = 2,
                                     .at = {1995, 3, 21, 14, 6, 10},
                                     .runMinutes = 1,
                                     .kind = K::kMinute,
                                     .spanMinutes = 1,
                                     .bytes = 3 * kBytesPerCycle + 4096,
                                     .cycles = 3,
                                     .speed = 412,
                                     .errors = 3,
                                     .carrierChanges = 4}));
}

TEST_F(HistoryFileTest, MeasurementLineGoesOutAtTheNextLook) {
    StartHistory();
    KeepHistory();
    runState.lastSpeed = 19417;
    NoteHistoryMeasurement();
    EXPECT_EQ(OneRun().size(), 1u);
    KeepHistory();
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].kind, K::kMeasure);
    EXPECT_EQ(lines[1].speed, 19417);
    EXPECT_EQ(lines[1].spanMinutes, 0u);
}

TEST_F(HistoryFileTest, NothingIsWrittenWhileTheLightIsNotGreenAndTheHeldMinutesComeAsOneSpan) {
    StartHistory();
    KeepHistory();
    const std::string startOnly = File();
    for (const std::string lamp : {"gelb", "rot"}) {
        SetLight(lamp);
        const int writes = files->Calls(FileCall::kWrite);
        const int renames = files->Calls(FileCall::kRename);
        RunMinute(5);
        NoteHistoryMeasurement();
        KeepHistory();
        EXPECT_EQ(files->Calls(FileCall::kWrite), writes) << lamp;
        EXPECT_EQ(files->Calls(FileCall::kRename), renames) << lamp;
        EXPECT_EQ(File(), startOnly) << lamp;
    }
    SetLight("gruen");
    RunMinute(5);
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(Kinds(lines), (std::vector<HistoryKind>{K::kStart, K::kMeasure, K::kMeasure, K::kMinute}));
    EXPECT_EQ(lines[3].spanMinutes, 3u);
    EXPECT_EQ(lines[3].runMinutes, 3);
    EXPECT_EQ(lines[3].bytes, 15ull * kBytesPerCycle);
    EXPECT_EQ(lines[3].cycles, 15u);
}

TEST_F(HistoryFileTest, StartLineWaitsForTheGreenLightToo) {
    SetLight("rot");
    StartHistory();
    KeepHistory();
    EXPECT_FALSE(std::filesystem::exists(kHistoryPath));
    SetLight("gruen");
    files->stopwatch.seconds += 5;
    KeepHistory();
    EXPECT_EQ(Kinds(OneRun()), (std::vector<HistoryKind>{K::kStart}));
}

// A server that fails every history write, in several ways: the run goes on, no dialog
// comes up, and once the server is back the owed lines arrive in order.
struct ServerFault {
    const char* name;
    std::vector<FileFault> faults;
};

void PrintTo(const ServerFault& c, std::ostream* out) { *out << c.name; }

class HistoryServerFaultTest : public HistoryFileTest, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(HistoryServerFaultTest, RunGoesOnWithoutADialogAndTheOwedLinesFollow) {
    InstallCriticalErrorHandler(AskedDialog);
    StartHistory();
    KeepHistory();
    ASSERT_EQ(OneRun().size(), 1u);

    for (const FileFault& fault : GetParam().faults) files->Inject(fault);
    RunMinute();
    RunMinute();
    files->ClearFaults();
    EXPECT_EQ(dialogsAsked, 0);

    RunMinute();
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(Kinds(lines), (std::vector<HistoryKind>{K::kStart, K::kMinute, K::kMinute, K::kMinute}));
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].runMinutes, static_cast<std::int32_t>(i));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HistoryServerFaultTest,
    ::testing::Values(
        ServerFault{"ServerSilent",
                    {{.call = FileCall::kOpen, .times = -1, .errorNumber = EIO, .namePrefix = "0a1b2c"}}},
        ServerFault{"WritesFail", {{.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .namePrefix = "0a1b2c"}}},
        // The append stops part way: what it left is cut off before the next one.
        ServerFault{"AppendTorn",
                    {{.call = FileCall::kWrite, .times = 1, .shortCount = 30, .namePrefix = "0a1b2c"},
                     {.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .namePrefix = "0a1b2c"}}},
        ServerFault{"CloseFails", {{.call = FileCall::kClose, .times = 2, .errorNumber = EIO, .namePrefix = "0a1b2c"}}},
        ServerFault{"DiskFull",
                    {{.call = FileCall::kWrite, .times = -1, .errorNumber = ENOSPC, .onlyGrowing = true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file gone, or a link planted under its name: the next minute writes the file
// whole again in its place, and the link's target stays as it was.
TEST_F(HistoryFileTest, FileRemovedOrReplacedUnderTheRunIsWrittenAnewWhole) {
    WriteWholeFile("elsewhere", "untouched");
    for (bool planted : {false, true}) {
        StartHistory();
        KeepHistory();
        RunMinute();
        std::filesystem::remove(kHistoryPath);
        if (planted) std::filesystem::create_symlink(directory / "elsewhere", kHistoryPath);
        RunMinute();
        EXPECT_FALSE(std::filesystem::is_symlink(kHistoryPath));
        EXPECT_EQ(Kinds(OneRun()), (std::vector<HistoryKind>{K::kStart, K::kMinute, K::kMinute})) << planted;
    }
    EXPECT_EQ(ReadWholeFile("elsewhere"), "untouched");
}

// A week of run time at ten cycles a minute, with a measurement every six hours: old
// minutes are merged so the file stays small, and it still reads as one whole run
// whose spans and bytes add up to what the test did.
TEST_F(HistoryFileTest, WeekStaysSmallAndReadsAsOneRunThatAddsUp) {
    constexpr std::uint32_t kWeek = 7 * 1440;
    runState.lastSpeed = 118000;
    StartHistory();
    KeepHistory();
    for (std::uint32_t minute = 1; minute <= kWeek; ++minute) {
        RunMinute();
        if (minute % 360 == 0) {
            NoteHistoryMeasurement();
            KeepHistory();
        }
    }
    RunMinute();  // the week's last rewrite, if due, is on the server
    const std::uint32_t minutes = kWeek + 1;

    EXPECT_LT(File().size(), 200u * 1024u);
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().kind, K::kStart);
    std::uint64_t spans = 0, bytes = 0, cycles = 0;
    std::size_t measurements = 0;
    for (const HistoryLine& line : lines) {
        if (line.kind == K::kMeasure) ++measurements;
        if (line.kind != K::kMinute) continue;
        spans += line.spanMinutes;
        bytes += line.bytes;
        cycles += line.cycles;
        // The last twelve hours stay at one minute a line; what is older by another
        // hour, the time between two thinnings, is merged.
        const auto age = minutes - static_cast<std::uint32_t>(line.runMinutes);
        if (age < 12 * 60) {
            EXPECT_EQ(line.spanMinutes, 1u) << line.runMinutes;
        }
        if (age >= 13 * 60) {
            EXPECT_GT(line.spanMinutes, 1u) << line.runMinutes;
        }
    }
    EXPECT_EQ(spans, minutes);
    EXPECT_EQ(bytes, static_cast<std::uint64_t>(minutes) * 10 * kBytesPerCycle);
    EXPECT_EQ(cycles, minutes * 10ull);
    EXPECT_EQ(measurements, kWeek / 360);
    EXPECT_EQ(lines.back().runMinutes, static_cast<std::int32_t>(minutes));
}

TEST_F(HistoryFileTest, OrderlyEndWritesTheOwedLinesAndTheEndLine) {
    runState.endState = EndState::kRunning;
    runState.lastSpeed = 412;
    shell->serverTimes.push_back(ServerAt(14, 7));
    StartHistory();
    KeepHistory();
    SetLight("rot");
    RunMinute();  // held by the light
    SetLight("gruen");
    files->stopwatch.seconds += 30;
    EndOrderlyInAChild();
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(Kinds(lines), (std::vector<HistoryKind>{K::kStart, K::kMinute, K::kEnd}));
    EXPECT_EQ(lines[2].outcome, kStatusTestEnd);
    EXPECT_EQ(lines[2].speed, 412);
}

// The run's last, unfinished minute is not lost: the end line carries its work, so the
// lines add up to all the run moved.
TEST_F(HistoryFileTest, TheEndLineCarriesTheWorkOfTheUnfinishedMinute) {
    runState.endState = EndState::kRunning;
    shell->serverTimes.push_back(ServerAt(14, 7));
    StartHistory();
    KeepHistory();
    RunMinute(10);
    files->stopwatch.seconds += 30;
    runState.totalBytes += 2 * kBytesPerCycle;
    runState.cyclesCompleted += 2;
    EndOrderlyInAChild();
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(Kinds(lines), (std::vector<HistoryKind>{K::kStart, K::kMinute, K::kEnd}));
    EXPECT_EQ(lines[1].bytes, 10 * kBytesPerCycle);
    EXPECT_EQ(lines[2].bytes, 2 * kBytesPerCycle);
    EXPECT_EQ(lines[2].cycles, 2u);
}

TEST_F(HistoryFileTest, FailureWritesTheEndLineWithItsOutcome) {
    shell->serverTimes.push_back(ServerAt(14, 7));
    StartHistory();
    KeepHistory();
    EXPECT_EXIT(
        {
            RecordFatalScreenTo("fatal-screen.txt");
            FailWithStatus(kStatusVerifyFailed);
        },
        ::testing::ExitedWithCode(255), "");
    std::vector<HistoryLine> lines = OneRun();
    ASSERT_EQ(Kinds(lines), (std::vector<HistoryKind>{K::kStart, K::kEnd}));
    EXPECT_EQ(lines[1].outcome, kStatusVerifyFailed);
}

TEST_F(HistoryFileTest, EndWhileAnotherStationMeasuresLosesTheEndLineAndWritesNothing) {
    StartHistory();
    KeepHistory();
    const std::string before = File();
    SetLight("rot");
    EXPECT_EXIT(
        {
            RecordFatalScreenTo("fatal-screen.txt");
            FailWithStatus(kStatusShortRead);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(File(), before);
}

TEST_F(HistoryFileTest, NextRunBeginsTheFileAnew) {
    StartHistory();
    KeepHistory();
    RunMinute();
    EndHistory(kStatusTestEnd);
    ASSERT_EQ(OneRun().size(), 3u);
    StartHistory();
    KeepHistory();
    EXPECT_EQ(Kinds(OneRun()), (std::vector<HistoryKind>{K::kStart}));
}
