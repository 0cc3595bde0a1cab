// One node address, one live station: a station whose claim another machine with its
// node address took ends with outcome 7 in the status line and says so on the " FEHLER "
// screen, leaves a mark that the machine holding the number finds at its own next touch,
// and records no failure of its board or files while its number is not its own. A server
// that cannot be reached decides nothing. Stations are played by claim owners on a
// temporary start directory; whose processes run, the process table says.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "results/claim_defence.h"
#include "results/status_file.h"
#include "state/run_state.h"
#include "station/connection_claims.h"
#include "station/network_shell.h"
#include "station/station_identity.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_process_table.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/critical_error_dialog.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAddress = "00:00:00:00:00:00";  // what the shell's claim names before any reading
const std::string kFolder = kClaimFolderName;
const std::string kClaimOne = kFolder + "/connection.001";
const std::string kMark = kFolder + "/duplicate.000000000000";
const std::string kDuplicateOutcome = "Knotenadresse doppelt\r\n";
const std::string kDuplicateMessage = "Knotenadresse 00:00:00:00:00:00 auf zwei Rechnern (MAC DOPPELT ?)";
const char* const kSeenFile = "fatal-screen.txt";

ClaimOwner Owner(long pid, const std::string& boot, const std::string& nodeAddress = kAddress) {
    return {nodeAddress, {"station", boot, "pid:[4026531836]", pid, 7000 + static_cast<unsigned long long>(pid)}};
}

void Age(const std::string& path, int seconds) { ASSERT_TRUE(AgeFile(path, seconds)) << path; }

// The one answer to "is my claim still mine?".
struct Judgement {
    const char* name;
    ClaimOwner found;
    bool wholeText;
    std::string mark;
    std::optional<ClaimStanding> standing;
};

void PrintTo(const Judgement& j, std::ostream* out) { *out << j.name; }

class JudgeOwnClaimTest : public ::testing::TestWithParam<Judgement> {};

TEST_P(JudgeOwnClaimTest, SaysWhetherTheNumberIsStillThisStations) {
    const Judgement& j = GetParam();
    const std::string text = ClaimText(j.found);
    EXPECT_EQ(JudgeOwnClaim(Owner(101, "boot-a"), j.wholeText ? text : text.substr(0, text.size() - 4), j.mark),
              j.standing);
}

const ClaimOwner kSelf = Owner(101, "boot-a");

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeOwnClaimTest,
    ::testing::Values(
        Judgement{"Own", kSelf, true, "", ClaimStanding::kOwn},
        Judgement{"CloneOfTheNodeAddress", Owner(202, "boot-b"), true, "", ClaimStanding::kTakenByClone},
        Judgement{"CloneWithTheSameProcessId", Owner(101, "boot-b"), true, "", ClaimStanding::kTakenByClone},
        Judgement{"AnotherNodeAddress", Owner(202, "boot-b", "02:00:00:00:00:09"), true, "",
                  ClaimStanding::kTakenByOther},
        Judgement{"AnotherProcessOfThisSystem", Owner(102, "boot-a"), true, "", ClaimStanding::kTakenByOther},
        Judgement{"CaughtBeingWritten", Owner(202, "boot-b"), false, "", std::nullopt},
        Judgement{"OwnAndNamedAsHolderByTheMark", kSelf, true,
                  DuplicateMarkText(ClaimText(kSelf), ClaimText(Owner(202, "boot-b"))), ClaimStanding::kNamedAsClone},
        // An earlier run of this machine, or this station as the one that found it.
        Judgement{"OwnAndTheMarkNamesAnEarlierRun", kSelf, true,
                  DuplicateMarkText(ClaimText(Owner(99, "boot-z")), ClaimText(Owner(202, "boot-b"))),
                  ClaimStanding::kOwn},
        Judgement{"OwnAndTheMarkNamesItAsTheFinder", kSelf, true,
                  DuplicateMarkText(ClaimText(Owner(202, "boot-b")), ClaimText(kSelf)), ClaimStanding::kOwn}),
    [](const ::testing::TestParamInfo<Judgement>& info) { return std::string(info.param.name); });

class ClaimConflictTest : public ::testing::Test {
protected:
    // A station of this test, started now, with a file service of its own as a process has.
    ConnectionClaim& Start(const ClaimOwner& owner) {
        processes->running[owner.process.pid] = owner.process.startTime;
        fileServices.push_back(MakeRealFileService());
        stations.push_back(std::make_unique<ConnectionClaim>(directory.path(), owner, fileServices.back().get()));
        int error = 0;
        EXPECT_EQ(stations.back()->Take(error), ClaimOutcome::Claimed);
        return *stations.back();
    }
    static bool Stamp(ConnectionClaim& station) {
        timespec stamp{};
        return station.StampAndRead(stamp);
    }

    TempDirectory directory;
    ScopedFakeProcessTable processes;
    std::vector<std::unique_ptr<FileServiceBackend>> fileServices;  // outlive the stations
    std::vector<std::unique_ptr<ConnectionClaim>> stations;
};

// The lab's fault: the original stalled beyond the watch, its clone took the number.
TEST_F(ClaimConflictTest, TheOriginalFindsItsNumberTakenMarksItAndTheHolderLearnsAtItsNextTouch) {
    const ClaimOwner original = Owner(101, "boot-a"), clone = Owner(202, "boot-b");
    ConnectionClaim& first = Start(original);
    ASSERT_EQ(first.Number(), 1);
    Age(kClaimOne, static_cast<int>(kOwnClaimLiveSeconds) + 15);
    ConnectionClaim& second = Start(clone);
    ASSERT_EQ(second.Number(), 1) << "taken back as a reset of this machine";

    EXPECT_FALSE(Stamp(first));
    EXPECT_EQ(first.Standing(), ClaimStanding::kTakenByClone);
    EXPECT_EQ(ReadWholeFile(kClaimOne), ClaimText(clone)) << "never written over";
    EXPECT_EQ(ReadWholeFile(kMark), DuplicateMarkText(ClaimText(clone), ClaimText(original)));
    first.Release();
    EXPECT_EQ(ReadWholeFile(kClaimOne), ClaimText(clone)) << "another machine's claim is not given back";
    EXPECT_FALSE(Stamp(first)) << "never written again";

    EXPECT_TRUE(Stamp(second));
    EXPECT_EQ(second.Standing(), ClaimStanding::kNamedAsClone);
    EXPECT_FALSE(fs::exists(kMark)) << "the holder has read it";
    second.Release();
    EXPECT_FALSE(fs::exists(kFolder)) << "nothing of the conflict is left behind";
}

// A mark names processes: a later run of the machine (a new boot, the original gone)
// is never held to it, and a mark nobody came for goes after a day.
TEST_F(ClaimConflictTest, AMarkOfAnEarlierConflictNeverStopsALaterRun) {
    fs::create_directories(kFolder);
    const std::string earlier = DuplicateMarkText(ClaimText(Owner(7, "boot-old")), ClaimText(Owner(8, "boot-older")));
    for (int ageHours : {1, 25}) {
        SCOPED_TRACE(ageHours);
        WriteWholeFile(kMark, earlier);
        Age(kMark, ageHours * 3600);
        ConnectionClaim& later = Start(Owner(300 + ageHours, "boot-new"));
        EXPECT_TRUE(Stamp(later));
        EXPECT_EQ(later.Standing(), ClaimStanding::kOwn);
        EXPECT_EQ(fs::exists(kMark), ageHours < 24) << "left while its holder may still come";
        later.Release();
    }
}

TEST_F(ClaimConflictTest, ANumberThatAnotherNodeAddressHoldsIsLostButNoDuplicate) {
    ConnectionClaim& station = Start(Owner(101, "boot-a"));
    const ClaimOwner other = Owner(202, "boot-b", "02:00:00:00:00:09");
    WriteWholeFile(kClaimOne, ClaimText(other));
    EXPECT_FALSE(Stamp(station));
    EXPECT_EQ(station.Standing(), ClaimStanding::kTakenByOther);
    EXPECT_FALSE(fs::exists(kMark));
    station.Release();
    EXPECT_EQ(ReadWholeFile(kClaimOne), ClaimText(other));
}

// Only a claim that could be read decides; a server that does not answer, or a text
// caught half-written, leaves the claim this station's.
struct Unsettled {
    const char* name;
    std::function<void(FakeFileService&)> make;
};

void PrintTo(const Unsettled& u, std::ostream* out) { *out << u.name; }

class UnsettledClaimTest : public ClaimConflictTest, public ::testing::WithParamInterface<Unsettled> {};

TEST_P(UnsettledClaimTest, IsNoDuplicate) {
    ScopedFakeFileService files;
    ConnectionClaim station(directory.path(), Owner(101, "boot-a"));
    int error = 0;
    ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
    GetParam().make(*files);
    EXPECT_FALSE(Stamp(station));
    EXPECT_EQ(station.Standing(), ClaimStanding::kOwn);
    files->ClearFaults();
    WriteWholeFile(kClaimOne, ClaimText(Owner(101, "boot-a")));
    EXPECT_TRUE(Stamp(station)) << "the number is still its own";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsettledClaimTest,
    ::testing::Values(
        Unsettled{"FolderUnreachable",
                  [](FakeFileService& f) {
                      f.Inject({.call = FileCall::kOpen, .times = -1, .errorNumber = EIO, .namePrefix = ".keldo"});
                  }},
        Unsettled{"ClaimUnreadable",
                  [](FakeFileService& f) {
                      f.Inject({.call = FileCall::kRead, .times = -1, .errorNumber = EIO, .namePrefix = "connection"});
                  }},
        Unsettled{"ClaimCaughtHalfWritten",
                  [](FakeFileService&) {
                      const std::string text = ClaimText(Owner(202, "boot-b"));
                      WriteWholeFile(kClaimOne, text.substr(0, text.size() / 2));
                  }}),
    [](const ::testing::TestParamInfo<Unsettled>& info) { return std::string(info.param.name); });

// The whole station, through its shell, in a wait for a key: what the status line and
// the " FEHLER " screen say.
class UnattendedTerminal : public FakeTerminal {
public:
    FakeFileService* clock = nullptr;
    int emptyWaitsLeft = 0;
    std::function<void(int)> onEmptyWait;  // the count of empty waits left

    int NextKey(int timeoutMs) override {
        if (timeoutMs == kWaitForKey && runState.endState == EndState::kFatalPath) {
            // The error screen's wait: its message row and the window's title row, cell by cell.
            std::ofstream(kSeenFile) << CellsText(5, 12, 70) << '\n'
                                     << CellsText(4, 8, 72) << '\n'
                                     << emptyWaitsLeft << '\n';
            return kKeyEnter;
        }
        if (timeoutMs == kWaitForKey && emptyWaitsLeft > 0) {
            --emptyWaitsLeft;
            clock->seconds += 1;
            if (onEmptyWait) onEmptyWait(emptyWaitsLeft);
            return 0;
        }
        return FakeTerminal::NextKey(timeoutMs);
    }
};

class DuplicateAddressEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        auto unattended = std::make_unique<UnattendedTerminal>();
        terminal = unattended.get();
        terminal->clock = &*files;
        InstallTerminal(std::move(unattended));
        SetKeyLookHook(nullptr);
        // The node address read as the shell's claim names it before any reading.
        InstallFakeNetworkShell();
        ReadStationIdentity();
        runState.statusPath = "status/" + runState.BOARDNR;
        runState.serverStart = ServerAt(13, 0);
        runState.serverNow = ServerAt(14, 5, 9);
        fs::create_directory("status");
    }
    void TearDown() override {
        SetServerReturnLook(nullptr);
        InstallCriticalErrorHandler(nullptr);
        SetWaitChore(nullptr);
        InstallTerminal(nullptr);
        InstallNetworkShell(nullptr);
    }

    // This station, as the program starts it, with `self` as its process.
    void StartStation(const ClaimOwner& self) {
        processes->self = self.process;
        InstallNetworkShell(MakeRealNetworkShell());
        std::uint8_t number = 0;
        std::string failure;
        ASSERT_TRUE(CurrentNetworkShell().ClaimConnectionNumber(number, failure)) << failure;
        runState.connectionNumber = number;
        runState.tempPath = "temp" + std::to_string(number);
        WriteWholeFile(runState.tempPath, "endurance");
        SetWaitChore(DefendConnectionClaim);
    }

    std::string StatusLine() { return ReadWholeFile(runState.statusPath); }
    std::vector<std::string> Seen() {
        std::vector<std::string> rows;
        std::ifstream in(kSeenFile);
        for (std::string row; std::getline(in, row);) rows.push_back(row);
        return rows;
    }
    static std::string Padded(const std::string& text, int cells) {
        return text + std::string(static_cast<std::size_t>(cells) - text.size(), ' ');
    }

    TempDirectory directory;
    ScopedFakeFileService files;
    ScopedFakeProcessTable processes;
    UnattendedTerminal* terminal = nullptr;
};

TEST_F(DuplicateAddressEndTest, ACloneTakingTheClaimDuringTheHelpViewerEndsTheRunWithOutcome7) {
    const ClaimOwner original = Owner(101, "boot-a"), clone = Owner(202, "boot-b");
    StartStation(original);
    terminal->emptyWaitsLeft = 600;
    terminal->onEmptyWait = [&](int left) {
        if (left == 580) WriteWholeFile(kClaimOne, ClaimText(clone));
    };
    terminal->keys = {kKeyEsc};
    EXPECT_EXIT(HelpShow("Hilfe", {"Eine Zeile"}), ::testing::ExitedWithCode(255), "");

    EXPECT_TRUE(StatusLine().ends_with("Kb/s " + kDuplicateOutcome)) << StatusLine();
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Padded(kDuplicateMessage, 70));
    EXPECT_NE(seen[1].find(" FEHLER "), std::string::npos) << seen[1];
    // Seconds of the wait, one an empty wait: found within two touch intervals.
    EXPECT_GE(std::stoi(seen[2]), 580 - 2 * kClaimTouchSeconds);
    // The number and its endurance file are the clone's now.
    EXPECT_EQ(ReadWholeFile(kClaimOne), ClaimText(clone));
    EXPECT_EQ(ReadWholeFile("temp1"), "endurance");
    EXPECT_EQ(ReadWholeFile(kMark), DuplicateMarkText(ClaimText(clone), ClaimText(original)));
}

// The clone took the number of an original stalled beyond the watch; the original
// found it and left its mark. The clone, holding at the light, learns at its next touch.
TEST_F(DuplicateAddressEndTest, TheStationHoldingTheNumberFindsTheMarkAndEndsWithOutcome7) {
    const ClaimOwner original = Owner(101, "boot-a"), clone = Owner(202, "boot-b");
    fs::create_directories(kFolder);
    WriteWholeFile(kClaimOne, ClaimText(original));
    WriteWholeFile(kFolder + "/node.000000000000.001", "connection.001\n");
    Age(kClaimOne, static_cast<int>(kOwnClaimLiveSeconds) + 15);
    StartStation(clone);
    ASSERT_EQ(runState.connectionNumber, 1);
    ASSERT_EQ(ReadWholeFile(kClaimOne), ClaimText(clone));

    terminal->emptyWaitsLeft = 600;
    terminal->onEmptyWait = [&](int left) {
        if (left == 580) WriteWholeFile(kMark, DuplicateMarkText(ClaimText(clone), ClaimText(original)));
    };
    terminal->keys = {kKeyEsc};
    EXPECT_EXIT(MenuRun({"Hilfe", {{"Tasten", 1}}}), ::testing::ExitedWithCode(255), "");

    EXPECT_TRUE(StatusLine().ends_with("Kb/s " + kDuplicateOutcome)) << StatusLine();
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Padded(kDuplicateMessage, 70));
    EXPECT_GE(std::stoi(seen[2]), 580 - 2 * kClaimTouchSeconds);
    EXPECT_FALSE(fs::exists(kMark));
    EXPECT_FALSE(fs::exists(kClaimOne)) << "its own claim, given back at the end";
    EXPECT_FALSE(fs::exists("temp1")) << "its own endurance file, removed at the end";
}

// The original stood in the critical-error dialog while its clone took the number and
// the file with it: Enter answers the dialog, and the run ends with outcome 7 before the
// failed write is tried again on what is the clone's file now.
TEST_F(DuplicateAddressEndTest, TheRetryAfterTheDialogNeverWritesTheClonesFile) {
    const ClaimOwner original = Owner(101, "boot-a"), clone = Owner(202, "boot-b");
    StartStation(original);
    SetServerReturnLook(EndIfClaimWasTakenWhileAway);
    CriticalErrorDialog(505);
    FileHandle file = FileOpen(runState.tempPath, kOpenRead | kOpenWrite);
    ASSERT_NE(file, kNoFile);
    WriteWholeFile(kClaimOne, ClaimText(clone));
    files->Inject({.call = FileCall::kWrite, .errorNumber = EIO, .namePrefix = "temp"});
    terminal->keys = {kKeyEnter};
    EXPECT_EXIT(FileWrite(file, "original", 8), ::testing::ExitedWithCode(255), "");

    EXPECT_EQ(ReadWholeFile("temp1"), "endurance");
    EXPECT_TRUE(StatusLine().ends_with("Kb/s " + kDuplicateOutcome)) << StatusLine();
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Padded(kDuplicateMessage, 70));
    EXPECT_EQ(ReadWholeFile(kMark), DuplicateMarkText(ClaimText(clone), ClaimText(original)));
}

TEST_F(DuplicateAddressEndTest, AServerAwayInTheWaitIsNoDuplicateAndIsAskedLessOften) {
    StartStation(Owner(101, "boot-a"));
    files->Inject({.call = FileCall::kOpen, .times = -1, .errorNumber = EIO, .namePrefix = ".keldo"});
    terminal->emptyWaitsLeft = 120;
    terminal->keys = {kKeyEsc};
    const int before = files->CallsOn(".keldo");
    HelpShow("Hilfe", {"Eine Zeile"});
    EXPECT_EQ(terminal->emptyWaitsLeft, 0);
    EXPECT_FALSE(fs::exists(runState.statusPath));
    // Each look at a server away may hold the wait up for seconds: asked less often then.
    const int looks = files->CallsOn(".keldo") - before;
    EXPECT_GE(looks, 1);
    EXPECT_LE(looks, 120 / (2 * kClaimTouchSeconds) + 1);
}

// A failure of the station's own files, recorded while the claim's standing is what the
// shell says: only the station's own claim lets the board's outcome stand.
struct RecordedFailure {
    const char* name;
    ClaimStanding standing;
    std::string statusEnd;  // code page 437, CR LF
    std::string message;    // UTF-8
};

void PrintTo(const RecordedFailure& r, std::ostream* out) { *out << r.name; }

class FailureWithClaimTest : public StationTest, public ::testing::WithParamInterface<RecordedFailure> {};

TEST_P(FailureWithClaimTest, TheVerdictFollowsTheClaim) {
    const RecordedFailure& r = GetParam();
    const std::string lastCycle = "the line of the last cycle\r\n";
    WriteWholeFile(kStationStatusPath, lastCycle);
    shell->address = {0x02, 0, 0, 0x0a, 0x1b, 0x2c};
    ReadStationIdentity();
    shell->claimStanding = r.standing;
    shell->serverTimes.push_back(ServerAt(14, 6));
    EXPECT_EXIT(
        {
            RecordFatalScreenTo(kSeenFile);
            FailWithStatus(kStatusVerifyFailed);
        },
        ::testing::ExitedWithCode(255), "");
    const std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_TRUE(line.ends_with(r.statusEnd)) << line;
    EXPECT_NE(ReadWholeFile(kSeenFile).find(r.message), std::string::npos) << ReadWholeFile(kSeenFile);
}

INSTANTIATE_TEST_SUITE_P(
    Standings, FailureWithClaimTest,
    ::testing::Values(
        RecordedFailure{"Own", ClaimStanding::kOwn, "Kb/s Verify Fehler\r\n",
                        "Verify Error beim zweiten lesen (ETHERNET-BOARD OK ?)"},
        RecordedFailure{"TakenByClone", ClaimStanding::kTakenByClone, "Kb/s Knotenadresse doppelt\r\n",
                        "Knotenadresse 02:00:00:0a:1b:2c auf zwei Rechnern (MAC DOPPELT ?)"},
        RecordedFailure{"NamedAsClone", ClaimStanding::kNamedAsClone, "Kb/s Knotenadresse doppelt\r\n",
                        "Knotenadresse 02:00:00:0a:1b:2c auf zwei Rechnern (MAC DOPPELT ?)"},
        // Nothing of this station failed: the line stays as the last cycle left it.
        RecordedFailure{"TakenByAnotherStation", ClaimStanding::kTakenByOther, "the line of the last cycle\r\n",
                        "Verbindungsnummer 0 von anderer Station belegt (ANGEHALTEN ?)"}),
    [](const ::testing::TestParamInfo<RecordedFailure>& info) { return std::string(info.param.name); });

// Through the real claim: a verify failure that the clone's writes into the shared
// endurance file caused is recorded as the duplicated address.
TEST_F(DuplicateAddressEndTest, AVerifyFailureWhileAnotherBootHoldsTheClaimEndsWithOutcome7Not4) {
    StartStation(Owner(101, "boot-a"));
    WriteWholeFile(kClaimOne, ClaimText(Owner(202, "boot-b")));
    EXPECT_EXIT(FailWithStatus(kStatusVerifyFailed), ::testing::ExitedWithCode(255), "");
    EXPECT_TRUE(StatusLine().ends_with("Kb/s " + kDuplicateOutcome)) << StatusLine();
    const std::vector<std::string> seen = Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], Padded(kDuplicateMessage, 70));
    EXPECT_TRUE(fs::exists(kMark));
}

}  // namespace
