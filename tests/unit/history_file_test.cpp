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
#include "platform/mount_table.h"
#include "state/station_stops.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_process_table.h"
#include "support/fake_terminal.h"
#include "support/key_script.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/critical_error_dialog.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/run_end.h"
#include "traffic/traffic_light.h"

namespace {

const std::string kHistoryPath = "history/0a1b2c";
constexpr std::uint32_t kBytesPerCycle = 1179648;
// This process as the fake process table names it, and so its run.
const std::uint64_t kRunId = HistoryRunId("boot-a", 4242, 9000);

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
        SetStationStopNote(NoteHistoryStop);
        files->stopwatch.seconds = 5000;
        runState.serverNowSecond = 5000;  // the last server reading, 14:05:09, was now
        dialogsAsked = 0;
    }
    void TearDown() override {
        SetHistoryLightCheck(nullptr);
        SetStationStopNote(nullptr);
        InstallCriticalErrorHandler(nullptr);
        StationTest::TearDown();
    }

    // A later run of the station: another process, the same history file.
    void Restart(long pid, int day = 21) {
        processes->self.pid = pid;
        runState.serverNow = ServerAt(14, 5, 9, day);
        files->stopwatch.seconds += 10;
        runState.totalBytes = runState.cyclesCompleted = 0;
        StartHistory();
    }

    static History Read() {
        History history = ParseHistory(File());
        EXPECT_EQ(history.damaged, 0u);
        EXPECT_EQ(history.outOfOrder, 0u);
        EXPECT_FALSE(history.cutShort);
        return history;
    }

    static std::vector<HistoryLine> StopLines() {
        std::vector<HistoryLine> stops;
        for (const HistoryRun& run : Read().runs)
            for (const HistoryLine& line : run.lines)
                if (line.kind == HistoryKind::kStop) stops.push_back(line);
        return stops;
    }

    ScopedFakeProcessTable processes;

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
    EXPECT_EQ(lines[0], (HistoryLine{.sequence = 1, .at = {1995, 3, 21, 14, 5, 9}, .kind = K::kStart, .runId = kRunId}));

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
                                     .carrierChanges = 4,
                                     .runId = kRunId}));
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

// Two machines with one node address write one history: the other's whole lines found
// behind this run's stay as the evidence, and only a torn end is cut off.
TEST_F(HistoryFileTest, AnotherRunsLinesWrittenMeanwhileStayAndOnlyATornEndGoes) {
    StartHistory();
    KeepHistory();
    const std::string ownStart = File();
    HistoryLine other{.sequence = 1, .at = {1995, 3, 21, 14, 5, 30}, .kind = K::kStart, .runId = 0x5eed};
    const std::string otherLine = FormatHistoryLine(other);
    ASSERT_FALSE(otherLine.empty());
    WriteWholeFile(kHistoryPath, ownStart + otherLine + otherLine.substr(0, 40));
    RunMinute();
    const std::string file = File();
    ASSERT_EQ(file.substr(0, ownStart.size() + otherLine.size()), ownStart + otherLine) << file;
    HistoryLine minute;
    const std::string rest = file.substr(ownStart.size() + otherLine.size());
    ASSERT_TRUE(rest.ends_with("\r\n")) << rest;
    ASSERT_TRUE(ParseHistoryLine(rest.substr(0, rest.size() - 2), minute)) << rest;
    EXPECT_EQ(minute.kind, K::kMinute);
    EXPECT_EQ(minute.runId, kRunId);
}

// The file gone, or a link planted under its name: the next minute writes the file
// whole again in its place, and the link's target stays as it was.
TEST_F(HistoryFileTest, FileRemovedOrReplacedUnderTheRunIsWrittenAnewWhole) {
    WriteWholeFile("elsewhere", "untouched");
    for (bool planted : {false, true}) {
        std::filesystem::remove(kHistoryPath);
        Restart(planted ? 5001 : 5000);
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

TEST_F(HistoryFileTest, NextRunAppendsBehindTheEndOfTheRunBefore) {
    StartHistory();
    KeepHistory();
    RunMinute();
    EndHistory(kStatusVerifyFailed);
    const std::string firstRun = File();
    ASSERT_EQ(OneRun().size(), 3u);

    Restart(5151);
    KeepHistory();
    const std::uint64_t secondId = HistoryRunId("boot-a", 5151, 9000);
    EXPECT_EQ(File(), firstRun + FormatHistoryLine({.sequence = 1,
                                                    .at = {1995, 3, 21, 14, 5, 9},
                                                    .kind = K::kStart,
                                                    .runId = secondId}));
    RunMinute();
    History history = Read();
    ASSERT_EQ(history.runs.size(), 2u);
    EXPECT_EQ(history.runs[0].runId, kRunId);
    EXPECT_EQ(Kinds(history.runs[0].lines), (std::vector<HistoryKind>{K::kStart, K::kMinute, K::kEnd}));
    EXPECT_EQ(history.runs[0].lines.back().outcome, kStatusVerifyFailed);
    EXPECT_EQ(history.runs[1].runId, secondId);
    EXPECT_EQ(Kinds(history.runs[1].lines), (std::vector<HistoryKind>{K::kStart, K::kMinute}));
    EXPECT_EQ(history.runs[1].lines.back().sequence, 2u);
}

// A file the first version left, with a line torn by its end: its lines stay byte for
// byte, in their version, the torn rest is cut off, and the new run follows.
TEST_F(HistoryFileTest, FirstVersionFileIsAppendedToAndKeepsItsLines) {
    std::filesystem::create_directory("history");
    const std::string firstVersion =
        FormatHistoryLine({.sequence = 1, .at = {1995, 3, 20, 9, 0, 0}, .kind = K::kStart}) +
        FormatHistoryLine({.sequence = 2, .at = {1995, 3, 20, 9, 1, 0}, .runMinutes = 1, .spanMinutes = 1, .bytes = 7});
    ASSERT_EQ(firstVersion.substr(0, 3), "h1 ");
    WriteWholeFile(kHistoryPath, firstVersion + "h1 seq=3 at=1995-03-2");
    StartHistory();
    KeepHistory();
    RunMinute();
    const std::string file = File();
    EXPECT_EQ(file.substr(0, firstVersion.size()), firstVersion);
    History history = ParseHistory(file);
    EXPECT_EQ(history.damaged, 0u);
    ASSERT_EQ(history.runs.size(), 2u);
    EXPECT_EQ(history.runs[0].runId, 0u);
    EXPECT_EQ(history.runs[0].lines.size(), 2u);
    EXPECT_EQ(Kinds(history.runs[1].lines), (std::vector<HistoryKind>{K::kStart, K::kMinute}));
}

// A week in seven runs of a day, each run with a stop and the third ending in a duplicated
// node address, behind a first-version run: every thinning keeps each run's start and end,
// the failure and the stops, and the file stays within the week's bound.
TEST_F(HistoryFileTest, ThinningAWeekOfRunsKeepsEveryBoundaryFailureAndStop) {
    std::filesystem::create_directory("history");
    const std::string firstVersion =
        FormatHistoryLine({.sequence = 1, .at = {1995, 3, 14, 9, 0, 0}, .kind = K::kStart}) +
        FormatHistoryLine({.sequence = 2, .at = {1995, 3, 14, 9, 0, 5}, .kind = K::kEnd, .outcome = kStatusTestEnd});
    WriteWholeFile(kHistoryPath, firstVersion);
    runState.lastSpeed = 118000;
    constexpr int kRuns = 7;
    for (int run = 0; run < kRuns; ++run) {
        Restart(6000 + run, 21 + run);
        KeepHistory();
        for (int minute = 1; minute <= 1440; ++minute) {
            RunMinute();
            if (minute == 700) {
                const std::int32_t now = files->stopwatch.seconds;
                const HistoryStopReason away{.cause = StopCause::kAway, .error = "ENOTCONN", .server = ""};
                NoteHistoryStop(away, now - 40, now - 10);
                NoteHistoryStop(away, now - 3, now);  // too short to be one
            }
        }
        EndHistory(run == 2 ? kStatusDuplicateAddress : kStatusTestEnd);
    }
    const std::string file = File();
    EXPECT_LT(file.size(), 200u * 1024u);
    EXPECT_EQ(file.substr(0, firstVersion.size()), firstVersion);
    History history = Read();
    ASSERT_EQ(history.runs.size(), 1u + kRuns);
    for (int run = 1; run <= kRuns; ++run) {
        const std::vector<HistoryLine>& lines = history.runs[run].lines;
        SCOPED_TRACE(run);
        EXPECT_EQ(history.runs[run].runId, HistoryRunId("boot-a", 6000 + run - 1, 9000));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().kind, K::kStart);
        EXPECT_EQ(lines.back().kind, K::kEnd);
        EXPECT_EQ(lines.back().outcome, run == 3 ? kStatusDuplicateAddress : kStatusTestEnd);
        std::uint64_t spans = 0;
        std::size_t stops = 0;
        for (const HistoryLine& line : lines) {
            if (line.kind == K::kMinute) spans += line.spanMinutes;
            if (line.kind == K::kStop) {
                ++stops;
                EXPECT_EQ(line.why, "away,ENOTCONN");
                EXPECT_EQ(line.lastedSeconds, 30u);
            }
        }
        EXPECT_EQ(spans, 1440u);
        EXPECT_EQ(stops, 1u);
    }
}

// The dialog on a failed transfer stays up for 30 s of the stopwatch: nothing is written
// while it is up, and the next look at the light writes one stop line that says when it
// began, how long it lasted, the error and the share the dialog named.
TEST_F(HistoryFileTest, ThirtySecondDialogIsOneStopLineWrittenAfterIt) {
    FakeTerminal& terminal = InstallFakeTerminal();
    StartHistory();
    KeepHistory();
    RunMinute();  // 14:05:09 was read at 5000; the minute line is at 5060
    const std::string before = File();
    std::string directory;
    ASSERT_TRUE(FileService().CurrentDirectory(directory));
    const ShareName share = ShareOfDirectory(directory, ReadMountTable());
    CriticalErrorDialog(505);
    WriteWholeFile("temp5", "endurance");
    files->stopwatch.seconds += 7;
    files->Inject({.call = FileCall::kOpen, .errorNumber = EIO, .namePrefix = "temp5"});
    {
        KeyScript script(terminal, {{kKeyEnter, [&] {
                                         files->stopwatch.seconds += 30;
                                         EXPECT_EQ(File(), before);
                                     }}});
        FileHandle file = FileOpen("temp5", kOpenRead);
        EXPECT_NE(file, kNoFile);
        FileClose(file);
        EXPECT_TRUE(script.Finished());
    }
    InstallCriticalErrorHandler(nullptr);
    InstallTerminal(nullptr);
    EXPECT_EQ(File(), before);
    KeepHistory();
    HistoryLine stop{.sequence = 3,
                     .at = {1995, 3, 21, 14, 6, 16},
                     .runMinutes = 1,
                     .kind = K::kStop,
                     .runId = kRunId,
                     .lastedSeconds = 30,
                     .why = FormatStopReason({.cause = StopCause::kDialog,
                                              .error = "EIO",
                                              .server = share.server + ":" + share.share})};
    EXPECT_EQ(File(), before + FormatHistoryLine(stop));
    EXPECT_EQ(StopLines().size(), 1u);
}

// History writes the server does not answer, quietly, for a minute: a stop of the kind
// away once they go through again, dated at the first that failed.
TEST_F(HistoryFileTest, QuietWritesWithoutAnAnswerAreAnAwayStop) {
    StartHistory();
    KeepHistory();
    files->Inject({.call = FileCall::kOpen, .times = -1, .errorNumber = ENOTCONN, .namePrefix = "0a1b2c"});
    RunMinute();
    files->ClearFaults();
    RunMinute();
    EXPECT_TRUE(StopLines().empty());  // told after the write that ended it, written at the next
    RunMinute();
    std::vector<HistoryLine> stops = StopLines();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].why, "away,ENOTCONN");
    EXPECT_EQ(stops[0].lastedSeconds, 60u);
    EXPECT_EQ(stops[0].at, (HistoryTime{1995, 3, 21, 14, 6, 9}));
    EXPECT_EQ(stops[0].runMinutes, 1);
}

// The light's hold on a clock that each look at the keyboard moves on by a second, the
// light turning green after `greenAfter` seconds. Up to the hold time (60 s) a hold is the
// normal wait for one measurement and no stop; beyond it the whole hold is one, naming the
// connection the turn file names, or none where no turn stands.
struct HoldCase {
    const char* name;
    int greenAfter;
    bool turnOfSeven;
    std::string why;  // empty: no stop line
    std::uint32_t lastedAtLeast = 0;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class HistoryHoldTest : public HistoryFileTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HistoryHoldTest, OnlyAHoldBeyondTheHoldTimeIsAStop) {
    const HoldCase& c = GetParam();
    FakeTerminal& terminal = InstallFakeTerminal();
    ReadyToCycle();
    runState.WAIT = 1;
    if (c.turnOfSeven) WriteWholeFile(".keldo-turn", "keldo light turn\nstation 0d0e0f\nconnection 7\npid 77\n");
    StartHistory();
    KeepHistory();
    SetLight("rot");
    const std::int32_t began = files->stopwatch.seconds;
    terminal.onPoll = [&] {
        ++files->seconds;
        ++files->stopwatch.seconds;
        if (files->stopwatch.seconds - began >= c.greenAfter) SetLight("gruen");
    };
    WaitForGreen();
    terminal.onPoll = nullptr;
    const std::int32_t ended = files->stopwatch.seconds;
    KeepHistory();
    std::vector<HistoryLine> stops = StopLines();
    InstallTerminal(nullptr);
    if (c.why.empty()) {
        EXPECT_TRUE(stops.empty());
        return;
    }
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].why, c.why);
    EXPECT_GE(stops[0].lastedSeconds, c.lastedAtLeast);
    EXPECT_LE(stops[0].lastedSeconds, static_cast<std::uint32_t>(ended - began));
    EXPECT_EQ(stops[0].at, (HistoryTime{1995, 3, 21, 14, 5, 9}));
}

INSTANTIATE_TEST_SUITE_P(Holds, HistoryHoldTest,
                         ::testing::Values(HoldCase{"ShortHold", 20, true, ""},
                                           HoldCase{"QueueOfMeasurements", 150, true, "hold,7", 150},
                                           HoldCase{"LightLeftRedWithoutATurn", 1000, false, "hold,0", 61}),
                         [](const auto& info) { return std::string(info.param.name); });
