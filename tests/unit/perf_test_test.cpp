// The performance test: the stopwatch, the timed reads on the server, the name of the
// performance file, the window texts and the traffic light, and the ends it can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ends/signal_end.h"
#include "formats/history_line.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "results/history_file.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/recording_file_service.h"
#include "support/screen_cells.h"
#include "support/scripted_hardware_bus.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/light_turn.h"
#include "traffic/perf_test.h"
#include "traffic/run_end.h"
#include "traffic/traffic_light.h"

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

// Which log entries lie between the first entries that start with from and to.
std::vector<std::string> Between(const std::vector<std::string>& log, const std::string& from, const std::string& to) {
    auto starts = [](const std::string& prefix) { return [prefix](const std::string& e) { return e.starts_with(prefix); }; };
    auto first = std::find_if(log.begin(), log.end(), starts(from));
    if (first == log.end()) return {"(no " + from + ")"};
    auto last = std::find_if(first + 1, log.end(), starts(to));
    if (last == log.end()) return {"(no " + to + " after " + from + ")"};
    return {first + 1, last};
}

std::size_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

std::string AmpelText() {
    std::string stored = ReadWholeFile("ampel");
    return stored.substr(0, stored.find('\0'));
}

// A station set up as start-up leaves it: its windows, the light file in the current
// directory, WAIT on, and clocks that move on by themselves.
class RunPerf : public ::testing::Test {
protected:
    RunPerf() {
        ResetRunState();
        auto recording = std::make_unique<RecordingFileService>(std::make_unique<FakeFileService>());
        files = recording.get();
        InstallFileService(std::move(recording));
        fake().secondsPerReading = 1;
        fake().stopwatch = {100, 0};
        fake().msPerRead = 3;  // 1000 reads: 3000 ms, 1333 KB/s
        terminal = &InstallFakeTerminal();
        terminal->onPoll = [this] { files->log.push_back("keyboard"); };
        ResetToolbox();
        InstallScriptedHardwareBus();
        InstallFakeNetworkShell();
        runState.BOARDNR = "0a0b0c";
        runState.ENDUNG = "prf  ";
        runState.statusPath = "status/0a0b0c.prf";
        runState.tempPath = "temp1";
        runState.ampelPath = directory.path() + "/ampel";
        runState.WAIT = 1;
        FileService().MakeDirectory("status");
        BuildScreen();
        WriteWholeFile("ampel", std::string("gruen", 6));
        files->log.clear();
    }
    ~RunPerf() override {
        InstallHardwareBus(nullptr);
        InstallCriticalErrorHandler(nullptr);
        InstallFileService(nullptr);
    }

    FakeFileService& fake() { return files->inner(); }
    const std::vector<std::string>& log() { return files->log; }

    // Interior rows of PerfTestWindow: columns 7-53 of rows 10-15.
    // Interior rows of the performance window from its first on, each padded to its width.
    static ScreenRows PerfLines(std::vector<std::string> lines) {
        for (std::string& line : lines) line.resize(47, ' ');
        return {.column = 7, .row = 10, .text = std::move(lines)};
    }

    TempDirectory directory;
    RecordingFileService* files = nullptr;
    FakeTerminal* terminal = nullptr;
};

TEST_F(RunPerf, MeasuresWhileTheLightIsYellowThenRedAndTurnsItGreenAfterwards) {
    const std::string besideTheLamp = ScreenRowText(21);
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 1333);

    const std::vector<std::string>& events = log();
    std::size_t yellow = IndexOf(events, std::string("write ampel gelb"));
    std::size_t red = IndexOf(events, std::string("write ampel rot"));
    std::size_t create = IndexOf(events, std::string("open tmp4242 new direct"));
    std::size_t green = IndexOf(events, std::string("write ampel gruen"));
    ASSERT_LT(green, events.size()) << ::testing::PrintToString(events);
    EXPECT_LT(yellow, red);
    EXPECT_LT(red, create);
    EXPECT_LT(create, green);
    EXPECT_LT(IndexOf(events, "delete tmp4242"), green);
    // The turn is taken before the light and given back after it turned green, before
    // the green lamp's pause looks at the keyboard.
    const std::string turn = directory.path() + "/.keldo-turn";
    std::size_t taken = IndexOf(events, "open .keldo-turn new");
    // Moved aside to a name of this station's own before it is removed.
    std::size_t givenBack = static_cast<std::size_t>(
        std::find_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with("delete " + turn + "."); }) -
        events.begin());
    EXPECT_LT(taken, yellow);
    EXPECT_LT(green, givenBack);
    EXPECT_LT(givenBack, static_cast<std::size_t>(std::find(events.begin() + static_cast<long>(green), events.end(),
                                                            "keyboard") - events.begin()));
    EXPECT_FALSE(std::filesystem::exists(turn));

    // The timed section: nothing but a seek to 0 and a read, 1000 times, and every few
    // seconds the renewal of the turn (written, not read) with a look at the light's stamp.
    std::vector<std::string> timed = Between(events, "stopwatch", "stopwatch");
    const std::vector<std::string> renewal = {"open .keldo-turn", "seek .keldo-turn 0", "write .keldo-turn",
                                              "close .keldo-turn", "open ampel", "close ampel"};
    const auto renewals = std::count(timed.begin(), timed.end(), "write .keldo-turn");
    EXPECT_GT(renewals, 0) << "the turn is renewed while the reads go on";
    std::erase_if(timed, [&](const std::string& e) { return std::find(renewal.begin(), renewal.end(), e) != renewal.end(); });
    ASSERT_EQ(timed.size(), 2000u) << ::testing::PrintToString(timed);
    for (std::size_t i = 0; i < timed.size(); i += 2) {
        EXPECT_EQ(timed[i], "seek tmp4242 0");
        EXPECT_EQ(timed[i + 1], "read tmp4242");
    }
    std::vector<std::string> measuring = Between(events, "write ampel rot", "write ampel gruen");
    EXPECT_EQ(std::count(measuring.begin(), measuring.end(), "keyboard"), 0) << "no key is read while the light is red";

    EXPECT_TRUE(ScreenShows(PerfLines(
        {"Der Speed Test wird gestartet", "Der Speed Test ist in Bearbeitung !!!", "4096 Bytes 1000 Iterationen"})));
    EXPECT_TRUE(ScreenShows({.row = 21, .text = {besideTheLamp}})) << "the lamp window is hidden again";
    EXPECT_EQ(AmpelText(), "gruen");
    ASSERT_NE(runState.BoardWindow, kNoWindow);
    EXPECT_TRUE(WinIsActive(runState.BoardWindow));
    EXPECT_EQ(CellsText(1, 23, 9), "├─────200") << "the bar of 1333 KB/s";
    EXPECT_EQ(CellsAttributes(1, 23, 67), RepeatedAttribute(0x50, 66) + "1F");
}

TEST_F(RunPerf, VerifyShowsOnTheThirdLine) {
    runState.VERIFY = 1;
    RunPerfTest();
    EXPECT_TRUE(ScreenShows(PerfLines({"Der Speed Test wird gestartet", "Der Speed Test ist in Bearbeitung !!!",
                                       "4096 Bytes 1000 Iterationen  Verify"})));
    EXPECT_EQ(runState.lastSpeed, 1333);
}

// Logs what the terminal shows of the performance window's second line at each draw.
class DrawLoggingTerminal final : public FakeTerminal {
public:
    explicit DrawLoggingTerminal(std::vector<std::string>* log) : log_(log) {}
    void Draw(const ScreenCells& cells) override {
        std::string line;
        for (int column = 7; column < 54; ++column) line.push_back(static_cast<char>(cells[11 * kScreenColumns + column].character));
        line = cp437::ToUtf8(line.substr(0, line.find_last_not_of(' ') + 1));
        log_->push_back("draw " + line);
    }

private:
    std::vector<std::string>* log_;
};

TEST_F(RunPerf, TheScreenShowsTheMeasurementBeforeItStarts) {
    InstallTerminal(std::make_unique<DrawLoggingTerminal>(&files->log));
    EXPECT_EQ(RunPerfTest(), 1);
    std::vector<std::string> beforeTiming = Between(log(), "write ampel rot", "stopwatch");
    EXPECT_NE(std::find(beforeTiming.begin(), beforeTiming.end(), "draw Der Speed Test ist in Bearbeitung !!!"),
              beforeTiming.end())
        << ::testing::PrintToString(beforeTiming);
}

TEST_F(RunPerf, EscAtTheYellowLightCancelsAndTurnsTheLightGreen) {
    runState.lastSpeed = 777;
    const std::string underThePerfWindow = ScreenRowText(10);
    terminal->keys = {27};
    EXPECT_EQ(RunPerfTest(), 0);
    EXPECT_EQ(runState.lastSpeed, 777);
    EXPECT_LT(IndexOf(log(), "write ampel gelb"), IndexOf(log(), "write ampel gruen"));
    for (const std::string& event : log()) EXPECT_FALSE(event.starts_with("open tmp")) << event;
    EXPECT_EQ(AmpelText(), "gruen");
    EXPECT_FALSE(WinIsActive(runState.PerfTestWindow));
    EXPECT_TRUE(ScreenShows({.row = 10, .text = {underThePerfWindow}})) << "the Perf-Test window is hidden";
    EXPECT_EQ(runState.BoardWindow, kNoWindow);
}

TEST_F(RunPerf, AnyOtherKeyAtTheYellowLightIsDroppedAndTheTestGoesOn) {
    terminal->keys = {'x'};
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 1333);
    EXPECT_TRUE(terminal->keys.empty());
    EXPECT_FALSE(KeyWaiting());
}

TEST_F(RunPerf, LightNotGreenWithoutWaitReturnsWithoutMeasuring) {
    runState.WAIT = 0;
    WriteWholeFile("ampel", std::string("rot", 4));
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 0);
    for (const std::string& event : log()) {
        EXPECT_FALSE(event.starts_with("open tmp")) << event;
        EXPECT_FALSE(event.starts_with("write ampel")) << event;
    }
    EXPECT_EQ(AmpelText(), "rot");
    EXPECT_TRUE(WinIsActive(runState.PerfTestWindow));
    EXPECT_TRUE(ScreenShows(PerfLines({""}))) << "the window stays, empty";
    EXPECT_EQ(runState.BoardWindow, kNoWindow);
}

TEST_F(RunPerf, SpeedIsTheWholeQuotientAndAZeroTimeCountsAsOneMillisecond) {
    struct Case {
        std::int32_t msPerRead;
        std::int32_t speed;
    };
    // 1000 reads of 10 and of 4 ms; then laps of 50 and of 0 ms.
    for (Case c : {Case{10, 400}, Case{4, 1000}}) {
        fake().msPerRead = c.msPerRead;
        RunPerfTest();
        EXPECT_EQ(runState.lastSpeed, c.speed);
    }
    fake().msPerRead = 0;
    fake().stopwatchMsPerReading = 50;  // one lap: 50 ms, beyond 16 bits
    RunPerfTest();
    EXPECT_EQ(runState.lastSpeed, 80000);
    EXPECT_EQ(CellsText(1, 23, 9), "├─────200");
    EXPECT_EQ(CellsAttributes(1, 23, 78), RepeatedAttribute(0x50, 78));
    fake().stopwatchMsPerReading = 0;
    RunPerfTest();
    EXPECT_EQ(runState.lastSpeed, 4000000);
}

TEST_F(RunPerf, SecondMeasurementKeepsTheFirstBoardNameAndProbesNothing) {
    ScriptedHardwareBus& bus = InstallScriptedHardwareBus();
    RunPerfTest();
    std::size_t probes = bus.Accesses().size();
    EXPECT_GT(probes, 0u) << "the first measurement identifies the board";
    bus.AnswerPort(0x100, 0x16);  // would now name the T53 board
    bus.AnswerPort(0x101, 0x7C);
    fake().msPerRead = 20;
    RunPerfTest();
    EXPECT_EQ(bus.Accesses().size(), probes);
    EXPECT_EQ(CellsText(27, 22, 25), " UNKNOWN NETWORK-ADAPTER ");
    EXPECT_EQ(CellsText(1, 23, 9), "├──────50") << "the bar of the second result, 200 KB/s";
}

// Another station's turn: the request is kept, and measured once that turn is over.
class TurnOfAnother : public RunPerf {
protected:
    TurnOfAnother() {
        turnPath = directory.path() + "/.keldo-turn";
        WriteWholeFile(turnPath, kOtherTurn);
        WriteWholeFile("ampel", std::string("rot", 4));
        shell = &InstallFakeNetworkShell();
        // Every look at the keyboard is a second on the station's clocks; the server's
        // clock goes along.
        terminal->onPoll = [this] {
            ++looks;
            ++fake().stopwatch.seconds;
            ++shell->serverClockShift;
            files->log.push_back("keyboard");
            if (onLook) onLook();
        };
    }
    void EndOtherTurn() {
        std::filesystem::remove(turnPath);
        WriteWholeFile("ampel", std::string("gruen", 6));
        files->log.push_back("other turn over");
    }
    bool Measured() {
        return std::any_of(log().begin(), log().end(), [](const std::string& e) { return e.starts_with("open tmp"); });
    }

    const std::string kOtherTurn = "keldo light turn\nstation 0d0e0f\nconnection 2\npid 77\n";
    std::string turnPath;
    FakeNetworkShell* shell = nullptr;
    int looks = 0;
    std::function<void()> onLook;
};

TEST_F(TurnOfAnother, IsWaitedForWithTheLampAndTheRequestMeasuredAfterIt) {
    std::string lampWhileWaiting;
    onLook = [&] {
        if (looks == 3) lampWhileWaiting = ScreenRowAttributes(3).substr(59 * 2, 2);
        if (looks == 12) {
            EXPECT_FALSE(Measured()) << "measured during another's turn";
            EndOtherTurn();
        }
    };
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 1333);
    EXPECT_EQ(lampWhileWaiting, "0C") << "the red lamp while another measures";
    std::size_t over = IndexOf(log(), "other turn over");
    EXPECT_LT(over, IndexOf(log(), "write ampel gelb"));
    for (std::size_t i = 0; i < over; ++i) EXPECT_FALSE(log()[i].starts_with("delete")) << log()[i];
    EXPECT_FALSE(std::filesystem::exists(turnPath));
    EXPECT_EQ(AmpelText(), "gruen");
}

TEST_F(TurnOfAnother, EscWhileWaitingGivesTheRequestUp) {
    runState.lastSpeed = 777;
    onLook = [&] {
        if (looks == 7) terminal->keys.push_back(kKeyEsc);
    };
    EXPECT_EQ(RunPerfTest(), 0);
    EXPECT_EQ(runState.lastSpeed, 777);
    EXPECT_FALSE(Measured());
    EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn);
    EXPECT_EQ(AmpelText(), "rot");
    EXPECT_FALSE(WinIsActive(runState.PerfTestWindow));
    EXPECT_FALSE(WinIsActive(runState.AmpelWindow));
}

TEST_F(TurnOfAnother, WithoutWaitIsNotWaitedFor) {
    runState.WAIT = 0;
    WriteWholeFile("ampel", std::string("gruen", 6));
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 0);
    EXPECT_FALSE(Measured());
    EXPECT_EQ(looks, 0);
    EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn);
}

// A stop while waiting for the turn ends the run as Esc in a hold does: the end line
// written, the other station's turn and light left as they are.
TEST_F(TurnOfAnother, AStopWhileWaitingWritesTheEndLine) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            InstallSignalEnds();
            SetKeyLookHook(EndRunIfAsked);
            onLook = [&] {
                if (looks == 4) std::raise(SIGTERM);
            };
            RunPerfTest();
            std::exit(3);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_TRUE(ReadWholeFile(runState.statusPath).ends_with("Kein Fehler, Testende\r\n"));
    EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn);
    EXPECT_EQ(AmpelText(), "rot");
}

// sshfs answers an exclusive create that lost with a plain failure: a turn file there
// is another's; without one, no turn can be had and the light alone decides.
TEST_F(TurnOfAnother, ACreateRefusedWithAPlainFailure) {
    fake().Inject({.call = FileCall::kOpen, .times = -1, .errorNumber = EPERM, .namePrefix = ".keldo-turn"});
    // Green: the other station has just taken its turn and not yet turned the light.
    WriteWholeFile("ampel", std::string("gruen", 6));
    onLook = [&] {
        if (looks == 6) EndOtherTurn();
    };
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_LT(IndexOf(log(), "other turn over"), IndexOf(log(), "write ampel gelb")) << "waited while it was there";
    EXPECT_EQ(runState.lastSpeed, 1333) << "measured once it was gone";

    // No turn file there: none can be had, and the light alone decides.
    files->log.clear();
    runState.lastSpeed = 0;
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 1333);
}

// A station that died holding the turn costs the others the hold time: its turn is
// cleared once the server's clock shows it more than 60 s old, never before, and its
// light is turned green.
TEST_F(TurnOfAnother, LeftByAStationThatDiedIsClearedAfterTheHoldTime) {
    for (std::time_t ageAtStart : {0, 30, 100}) {
        SCOPED_TRACE(ageAtStart);
        WriteWholeFile(turnPath, kOtherTurn);
        std::filesystem::last_write_time(turnPath, std::filesystem::file_time_type::clock::now());
        WriteWholeFile("ampel", std::string("rot", 4));
        shell->serverClockShift = ageAtStart;
        files->log.clear();
        std::time_t ageWhenCleared = -1;
        onLook = [&] {
            if (ageWhenCleared < 0 && !std::filesystem::exists(turnPath)) ageWhenCleared = shell->serverClockShift;
            if (looks > 1000) EndOtherTurn();  // bounds a test that would wait for ever
        };
        EXPECT_EQ(RunPerfTest(), 1);
        EXPECT_GT(ageWhenCleared, 60);
        EXPECT_LE(ageWhenCleared, std::max<std::time_t>(ageAtStart, 60) + 15) << "cleared well after it was stale";
        EXPECT_EQ(IndexOf(log(), "other turn over"), log().size()) << "the test had to end the turn";
        EXPECT_LT(IndexOf(log(), "write ampel gruen"), IndexOf(log(), "write ampel gelb")) << "its light turned green";
        EXPECT_EQ(runState.lastSpeed, 1333);
        EXPECT_FALSE(std::filesystem::exists(turnPath));
    }
}

// A station that only waits for green (its endurance test) sees a queue of
// measurements as one long red light. Beside a turn younger than the hold time the
// light is another's measurement and stays red past the hold; a turn that stays older
// than that is one left by a station that died, and the hold turns the light green.
TEST_F(TurnOfAnother, TheHoldTurnsNoLightGreenBesideALiveTurn) {
    const auto stampTurn = [&] {
        std::filesystem::last_write_time(
            turnPath, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(shell->serverClockShift));
    };
    for (bool turnsGoOn : {true, false}) {
        SCOPED_TRACE(turnsGoOn ? "a new turn every 20 s" : "one turn that grows old");
        WriteWholeFile(turnPath, kOtherTurn);
        WriteWholeFile("ampel", std::string("rot", 4));
        shell->serverClockShift = 0;
        stampTurn();
        files->log.clear();
        looks = 0;
        onLook = [&] {
            if (turnsGoOn && looks % 20 == 0) stampTurn();
            if (looks == 300) EndOtherTurn();  // bounds a test that would wait for ever
        };
        WaitForGreen();
        const std::size_t forced = IndexOf(log(), "write ampel gruen");
        const std::size_t over = IndexOf(log(), "other turn over");
        if (turnsGoOn) {
            EXPECT_LT(over, forced) << "turned green during the queue";
        } else {
            EXPECT_LT(forced, over) << "a dead turn's light was held for ever";
            const auto heldFor = std::count(log().begin(), log().begin() + static_cast<std::ptrdiff_t>(forced), "keyboard");
            // A hold may run out just before the turn is past the hold time on the
            // server's clock: then the next one turns the light green.
            EXPECT_LE(heldFor, 2 * 60 + 15);
        }
    }
}

// The turn is given back only while it is still this station's own.
TEST_F(TurnOfAnother, GivingBackLeavesATurnThatIsNoLongerOwn) {
    std::filesystem::remove(turnPath);
    ASSERT_EQ(TakeTurn(), TurnTaking::kOwn);
    EXPECT_EQ(TakeTurn(), TurnTaking::kOther);
    WriteWholeFile(turnPath, kOtherTurn);
    GiveTurnBack();
    EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn);
}

// The failures, each in a process of its own: at the key wait of the " FEHLER " screen
// the child prints its message row, the status line, the light and whether the
// performance file is still there.
void ReportAtTheErrorScreen() {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.onPoll = [] {
        if (ScreenRowText(8).find(" FEHLER ") == std::string::npos) return;
        std::string status = cp437::ToUtf8(ReadWholeFile(runState.statusPath));
        bool perfFile = !std::filesystem::is_empty(".") &&
                        std::any_of(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator(),
                                    [](const auto& entry) { return entry.path().filename().string().starts_with("tmp"); });
        std::fprintf(stderr, "message=[%s] status=[%s] light=[%s] perf-file=[%s]\n", ScreenRowText(12).c_str(),
                     status.c_str(), AmpelText().c_str(), perfFile ? "kept" : "gone");
    };
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("()?.*+[]{}|\\^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST_F(RunPerf, EveryFailureWritesItsOutcomeThenShowsItsMessage) {
    struct Case {
        const char* what;
        FileFault fault;
        std::uint16_t verify;
        std::string message;
        std::string outcome;
    };
    const Case cases[] = {
        {"create refused", {.call = FileCall::kOpen, .times = -1, .errorNumber = EACCES, .namePrefix = "tmp"}, 0,
         "Das Perf-File läßt sich nicht oeffnen (CREAT-RECHTE ?)", "Datei nicht gefunden"},
        {"short write", {.call = FileCall::kWrite, .shortCount = 100, .namePrefix = "tmp"}, 0,
         "Schreiben nicht möglich (WRITE-RECHTE ?)", "Schreiben nicht möglich"},
        {"short read, verify on", {.call = FileCall::kRead, .after = 500, .shortCount = 4095, .namePrefix = "tmp"}, 1,
         "Bei Speed-Test zuwenig Daten gelesen (ETHERNET-BOARD OK ?)", "Zu wenig Daten gelesen"},
        {"short read, verify off", {.call = FileCall::kRead, .shortCount = 0, .namePrefix = "tmp"}, 0,
         "Bei Speed-Test zuwenig Daten gelesen (ETHERNET-BOARD OK ?", "Zu wenig Daten gelesen"},
        {"verify", {.call = FileCall::kRead, .after = 999, .flipOffset = 4095, .flipMask = 0x80, .namePrefix = "tmp"}, 1,
         "Verify Fehler im Speed-File (ETHERNET-BOARD OK ?)", "Verify Fehler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed measurement gives its light back green before its error screen, so no
        // station holds for a red that nothing measures under; each case is a station of
        // its own.
        std::filesystem::remove(".keldo-turn");
        // The message stands alone in its row: no closing parenthesis where the text has none.
        std::string expected = "message=\\[[^]]*║" + Escaped(c.message) + " *║[^]]*\\] status=\\[0a0b0c  [^]]* " +
                               Escaped(c.outcome) + "\r?\n?\\] light=\\[gruen\\] perf-file=\\[" +
                               (std::string(c.what) == "create refused" ? "gone" : "kept") + "\\]";
        EXPECT_EXIT(
            {
                fake().Inject(c.fault);
                runState.VERIFY = c.verify;
                ReportAtTheErrorScreen();
                RunPerfTest();
            },
            ::testing::ExitedWithCode(255), expected);
    }
}

// The light this station set red for its own measurement does not keep its own history
// back: the failed measurement's end line goes out with its outcome, behind the start.
TEST_F(RunPerf, FailedMeasurementEndsTheHistoryWithItsOutcome) {
    runState.serverNow = ServerAt(14, 5, 9);
    SetHistoryLightCheck(LightIsGreenNow);
    StartHistory();
    KeepHistory();
    EXPECT_EXIT(
        {
            fake().Inject({.call = FileCall::kRead, .after = 10, .shortCount = 0, .namePrefix = "tmp"});
            RunPerfTest();
        },
        ::testing::ExitedWithCode(255), "");
    SetHistoryLightCheck(nullptr);
    History history = ParseHistory(ReadWholeFile("history/0a0b0c.prf"));
    ASSERT_EQ(history.runs.size(), 1u);
    const std::vector<HistoryLine>& lines = history.runs[0].lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, HistoryKind::kStart);
    EXPECT_EQ(lines[1].kind, HistoryKind::kEnd);
    EXPECT_EQ(lines[1].outcome, kStatusShortRead);
    EXPECT_EQ(AmpelText(), "gruen");
}

// A server that went away under the measurement, its dialog answered, may have lost the
// block: a difference then is written and read again, and only one met again without the
// dialog blames the board.
TEST_F(RunPerf, AReadThatMetTheDialogIsWrittenAndReadAgainBeforeTheBoardIsBlamed) {
    runState.VERIFY = 1;
    fake().Inject({.call = FileCall::kRead, .after = 400, .flipOffset = 7, .flipMask = 0x10, .namePrefix = "tmp",
                   .meanwhile = [] { ++runState.serverComebacks; }});
    RunPerfTest();
    EXPECT_EQ(AmpelText(), "gruen");
    EXPECT_GT(runState.lastSpeed, 0);

    EXPECT_EXIT(
        {
            int strikes = 0;
            fake().Inject({.call = FileCall::kRead, .after = 10, .times = -1, .flipOffset = 7, .flipMask = 0x10,
                           .namePrefix = "tmp", .meanwhile = [&strikes] {
                               if (++strikes == 1) ++runState.serverComebacks;
                           }});
            ReportAtTheErrorScreen();
            RunPerfTest();
        },
        ::testing::ExitedWithCode(255), "Verify Fehler im Speed-File");
}

}  // namespace
