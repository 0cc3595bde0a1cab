// The turn as a lease: a measurement that stalled past the hold time lost its turn and
// its light to the other stations, so its time is no speed; a station waiting for it
// takes it soon after the hold time; a turn renewed is never taken; and a turn moved
// aside by one station goes back over one that another station made meanwhile, which
// that station then does not measure under.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/scripted_hardware_bus.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/light_turn.h"
#include "traffic/perf_test.h"
#include "traffic/traffic_light.h"

namespace {

namespace fs = std::filesystem;

const std::string kOtherTurn = "keldo light turn\nstation 0d0e0f\nconnection 2\npid 77\n";
const std::string kThirdTurn = "keldo light turn\nstation 0f0f0f\nconnection 3\npid 88\n";

std::string LightText() {
    std::string stored = ReadWholeFile("ampel");
    return stored.substr(0, stored.find('\0'));
}

// A network shell whose server clock reading is also the moment another station acts.
class ActingNetworkShell : public FakeNetworkShell {
public:
    std::function<void()> onServerTime;
    bool ReadServerTime(std::timespec& now) override {
        if (onServerTime) std::exchange(onServerTime, nullptr)();
        return FakeNetworkShell::ReadServerTime(now);
    }
};

// A station ready to measure, as start-up leaves it, with WAIT on.
class TurnLeaseTest : public ::testing::Test {
protected:
    TurnLeaseTest() {
        ResetRunState();
        files->secondsPerReading = 1;
        files->stopwatch = {100, 0};
        files->msPerRead = 3;  // 1000 reads: 3000 ms, 1333 KB/s
        terminal = &InstallFakeTerminal();
        // Every look at the keyboard is a second on the station's clocks; the server's
        // clock goes along.
        terminal->onPoll = [this] {
            ++files->stopwatch.seconds;
            ++shell->serverClockShift;
            if (onLook) onLook();
        };
        ResetToolbox();
        InstallScriptedHardwareBus();
        auto acting = std::make_unique<ActingNetworkShell>();
        shell = acting.get();
        InstallNetworkShell(std::move(acting));
        runState.BOARDNR = "0a0b0c";
        runState.ENDUNG = "prf  ";
        runState.statusPath = "status/0a0b0c.prf";
        runState.tempPath = "temp1";
        runState.ampelPath = directory.path() + "/ampel";
        runState.WAIT = 1;
        fs::create_directory("status");
        BuildScreen();
        WriteWholeFile("ampel", std::string("gruen", 6));
        turnPath = directory.path() + "/.keldo-turn";
    }
    ~TurnLeaseTest() override {
        files->afterRead = nullptr;
        InstallHardwareBus(nullptr);
        InstallNetworkShell(nullptr);
        InstallTerminal(nullptr);
    }

    static std::uint64_t InodeOf(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    static bool MakeExclusively(const std::string& path, const std::string& text) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return close(fd) == 0 && written;
    }

    static void AgeBy(const std::string& path, int seconds) {
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(seconds));
    }

    TempDirectory directory;
    ScopedFakeFileService files;
    FakeTerminal* terminal = nullptr;
    ActingNetworkShell* shell = nullptr;
    std::function<void()> onLook;
    std::string turnPath;
};

// What the others did while this station stood still in its reads for 92 s: its turn,
// not renewed, was cleared as stale and its light turned green; then perhaps another
// station took its turn and set the light red for its own measurement.
struct Stall {
    const char* name;
    bool turnTaken;
    std::string lightAfter;  // empty: left as the measurement set it
    bool anotherMeasures;
    bool serverReturned = false;  // a dialog answered with Enter, well within the lease
};

void PrintTo(const Stall& s, std::ostream* out) { *out << s.name; }

class StalledMeasurement : public TurnLeaseTest, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledMeasurement, IsNoSpeedAndIsMeasuredAgain) {
    const Stall& stall = GetParam();
    runState.lastSpeed = 777;
    int reads = 0;
    files->afterRead = [&] {
        if (fs::exists("tmp4242") && ++reads == 500) {
            files->stopwatch.seconds += stall.serverReturned ? 20 : 92;
            if (stall.turnTaken) fs::remove(turnPath);
            if (stall.anotherMeasures) WriteWholeFile(turnPath, kOtherTurn);
            if (stall.serverReturned) ++runState.serverComebacks;
            if (!stall.lightAfter.empty()) WriteWholeFile("ampel", stall.lightAfter + std::string(1, '\0'));
        }
    };
    const std::string disturbed = "Messung gestört, neuer Versuch                 ";
    bool disturbedShown = false, looked = false;
    onLook = [&] {
        if (reads < 500) return;
        disturbedShown |= CellsText(7, 10, 47) == disturbed;
        if (looked) return;
        looked = true;
        // The other station's measurement ends; this one's request is waiting for a turn.
        if (stall.anotherMeasures) {
            fs::remove(turnPath);
            WriteWholeFile("ampel", std::string("gruen", 6));
        }
    };

    EXPECT_EQ(RunPerfTest(), 1);
    // 4000 KB in 95 s would have been 42 KB/s, told as the station's speed (in 23 s, 173).
    EXPECT_EQ(runState.lastSpeed, 1333) << "the second measurement, undisturbed";
    EXPECT_TRUE(disturbedShown);
    EXPECT_FALSE(fs::exists(turnPath));
    EXPECT_EQ(LightText(), "gruen");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledMeasurement,
    ::testing::Values(Stall{"TurnClearedAndLightGreen", true, "gruen", false},
                      Stall{"AnotherStationMeasuresUnderItsOwnRed", true, "rot", true},
                      Stall{"LightTurnedGreenBesideItsTurn", false, "gruen", false},
                      Stall{"ServerAwayUnderTheReadsWithTurnAndLightKept", false, "", false, true}),
    [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

TEST_F(TurnLeaseTest, EscWhileWaitingForTheTurnAgainGivesTheRequestUpAndKeepsTheSpeed) {
    runState.lastSpeed = 777;
    int reads = 0;
    files->afterRead = [&] {
        if (fs::exists("tmp4242") && ++reads == 500) {
            files->stopwatch.seconds += 92;
            fs::remove(turnPath);
            WriteWholeFile(turnPath, kOtherTurn);
            WriteWholeFile("ampel", std::string("rot", 4));
        }
    };
    int looks = 0;
    onLook = [&] {
        if (reads >= 500 && ++looks == 5) terminal->keys.push_back(kKeyEsc);
    };
    EXPECT_EQ(RunPerfTest(), 0);
    EXPECT_EQ(runState.lastSpeed, 777);
    EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn) << "the other station's turn is left alone";
    EXPECT_EQ(LightText(), "rot") << "and so is its light";
}

// This station holds at another's red light, its request to measure waiting behind the
// hold, while the other station renews its turn every 2 s and then stalls, at the start
// of the hold, within it or near its end: the turn is taken once it has gone unrenewed
// for the hold time, and within a few looks after that, never a second hold later.
class StallDuringTheHold : public TurnLeaseTest, public ::testing::WithParamInterface<int> {};

TEST_P(StallDuringTheHold, TheTurnIsTakenSoonAfterTheHoldTime) {
    const std::time_t stallAt = GetParam();  // seconds into the hold, on the server's clock
    WriteWholeFile(turnPath, kOtherTurn);
    WriteWholeFile("ampel", std::string("rot", 4));
    std::time_t renewedAt = 0;
    const auto renew = [&] {
        fs::last_write_time(turnPath, fs::file_time_type::clock::now() + std::chrono::seconds(shell->serverClockShift));
        renewedAt = shell->serverClockShift;
    };
    renew();
    std::time_t takenAfter = -1;
    onLook = [&] {
        const std::time_t now = shell->serverClockShift;
        const bool others = fs::exists(turnPath) && ReadWholeFile(turnPath) == kOtherTurn;
        if (others && now <= stallAt && now % 2 == 0) renew();
        // The yellow light of this station's own measurement: the turn is its own.
        if (takenAfter < 0 && LightText() == "gelb") takenAfter = now - renewedAt;
        if (now > 1000 && others) {  // bounds a test that would wait for ever
            fs::remove(turnPath);
            WriteWholeFile("ampel", std::string("gruen", 6));
        }
    };
    WaitForGreen();
    EXPECT_EQ(RunPerfTest(), 1);
    EXPECT_EQ(runState.lastSpeed, 1333);
    EXPECT_GT(takenAfter, 60) << "taken before it went unrenewed for the hold time";
    EXPECT_LE(takenAfter, 60 + 12) << "taken " << takenAfter << " s after its last renewal";
    EXPECT_FALSE(fs::exists(turnPath));
    for (const std::string& name : FilesIn(".")) EXPECT_FALSE(name.starts_with(".keldo-turn.")) << name << " left aside";
}

INSTANTIATE_TEST_SUITE_P(Moments, StallDuringTheHold, ::testing::Values(0, 20, 58),
                         [](const ::testing::TestParamInfo<int>& info) { return "At" + std::to_string(info.param) + "s"; });

struct Renewal {
    const char* name;
    bool renewed;
    bool expectTaken;
};

void PrintTo(const Renewal& r, std::ostream* out) { *out << r.name; }

class RenewedTurn : public TurnLeaseTest, public ::testing::WithParamInterface<Renewal> {};

// The holder's turn was taken 100 s ago on the server's clock.
TEST_P(RenewedTurn, IsTakenOnlyWhenNotRenewedForTheHoldTime) {
    ASSERT_EQ(TakeTurn(), TurnTaking::kOwn);
    const std::string own = ReadWholeFile(turnPath);
    AgeBy(turnPath, 100);
    if (GetParam().renewed) {
        EXPECT_EQ(RenewTurn(), TurnRenewal::kRenewed);
    }
    const bool taken = CaptureStaleTurn(60);
    EXPECT_EQ(taken, GetParam().expectTaken);
    if (taken) {
        DropCapturedTurn();
        EXPECT_EQ(RenewTurn(), TurnRenewal::kLost) << "the holder learns it at its next renewal";
    } else {
        EXPECT_EQ(ReadWholeFile(turnPath), own);
        EXPECT_EQ(RenewTurn(), TurnRenewal::kRenewed);
    }
    for (const std::string& name : FilesIn("."))
        EXPECT_FALSE(name.starts_with(".keldo-turn.")) << name << " left aside";
}

INSTANTIATE_TEST_SUITE_P(Cases, RenewedTurn,
                         ::testing::Values(Renewal{"Renewed", true, false}, Renewal{"Stalled", false, true}),
                         [](const ::testing::TestParamInfo<Renewal>& info) { return std::string(info.param.name); });

// A station moved a turn aside to judge it and found it young; in that moment a third
// station found the name free and made its turn there. The young turn goes back as it was.
struct PutBack {
    const char* name;
    bool renameCannotReplace;
};

void PrintTo(const PutBack& p, std::ostream* out) { *out << p.name; }

class YoungTurnPutBack : public TurnLeaseTest, public ::testing::WithParamInterface<PutBack> {};

TEST_P(YoungTurnPutBack, GoesBackOverOneMadeInTheGap) {
    WriteWholeFile(turnPath, kOtherTurn);
    const std::uint64_t youngFile = InodeOf(turnPath);
    bool madeInGap = false;
    files->Inject({.call = FileCall::kRename,
                   .namePrefix = ".keldo-turn",
                   .afterwards = [&] { madeInGap = MakeExclusively(turnPath, kThirdTurn); }});
    if (GetParam().renameCannotReplace)
        files->Inject({.call = FileCall::kRename, .errorNumber = EEXIST, .namePrefix = ".keldo-turn."});
    EXPECT_FALSE(CaptureStaleTurn(60));
    ASSERT_TRUE(madeInGap);
    EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn);
    EXPECT_EQ(InodeOf(turnPath), youngFile) << "its holder's own file, which it renews";
    for (const std::string& name : FilesIn(".")) EXPECT_FALSE(name.starts_with(".keldo-turn.")) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, YoungTurnPutBack,
                         ::testing::Values(PutBack{"RenameReplaces", false}, PutBack{"RenameCannotReplace", true}),
                         [](const ::testing::TestParamInfo<PutBack>& info) { return std::string(info.param.name); });

// Giving back moves the turn aside before it looks at it: a look and a removal by name
// would remove a turn that another station took in between.
TEST_F(TurnLeaseTest, GivingBackRemovesOnlyItsOwnTurnAndPutsAnothersBack) {
    ASSERT_EQ(TakeTurn(), TurnTaking::kOwn);
    // While the turn is read, it is cleared and a third station takes the turn.
    files->afterRead = [&] {
        files->afterRead = nullptr;
        WriteWholeFile(turnPath + ".new", kThirdTurn);
        fs::rename(turnPath + ".new", turnPath);
    };
    GiveTurnBack();
    EXPECT_EQ(ReadWholeFile(turnPath), kThirdTurn);

    // Another's turn found there is put back, also over a turn made while it was aside.
    for (bool madeMeanwhile : {false, true}) {
        fs::remove(turnPath);
        ASSERT_EQ(TakeTurn(), TurnTaking::kOwn);
        WriteWholeFile(turnPath + ".new", kOtherTurn);
        fs::rename(turnPath + ".new", turnPath);
        if (madeMeanwhile) {
            files->afterRead = [&] {
                files->afterRead = nullptr;
                WriteWholeFile(turnPath, kThirdTurn);
            };
        }
        GiveTurnBack();
        EXPECT_EQ(ReadWholeFile(turnPath), kOtherTurn);
    }
    for (const std::string& name : FilesIn(".")) EXPECT_FALSE(name.starts_with(".keldo-turn.")) << name;
}

// A turn made here whose text could not be written is given up as any other: a turn that
// another station made in its place meanwhile stays, and nothing is left aside.
TEST_F(TurnLeaseTest, ATurnThatCouldNotBeWrittenIsGivenUpWithoutTouchingAnothers) {
    for (bool madeMeanwhile : {false, true}) {
        SCOPED_TRACE(madeMeanwhile ? "another's turn made meanwhile" : "nothing made meanwhile");
        fs::remove(turnPath);
        FileFault fault{.call = FileCall::kWrite, .errorNumber = EIO, .namePrefix = ".keldo-turn"};
        if (madeMeanwhile) {
            fault.meanwhile = [&] {
                WriteWholeFile(turnPath + ".new", kThirdTurn);
                fs::rename(turnPath + ".new", turnPath);
            };
        }
        files->Inject(fault);
        EXPECT_EQ(TakeTurn(), TurnTaking::kUnavailable);
        files->ClearFaults();
        if (madeMeanwhile) EXPECT_EQ(ReadWholeFile(turnPath), kThirdTurn);
        else EXPECT_FALSE(fs::exists(turnPath));
        for (const std::string& name : FilesIn(".")) EXPECT_FALSE(name.starts_with(".keldo-turn.")) << name;
    }
}

}  // namespace
