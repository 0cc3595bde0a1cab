// Numbers that come back: a station restarted or reset finds its own claim through the
// index by its node address and takes its old number back, in a full set too; two
// processes of one station keep two numbers; a claim that another boot of the same node
// address still touches is refused, not shared. The stations are claim owners played on
// a temporary start directory; which of their processes run, the process table says.
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "station/connection_claims.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_process_table.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnAddress = "02:00:00:00:00:01";

ClaimOwner Owner(long pid, const std::string& boot, const std::string& nodeAddress = kOwnAddress) {
    return {nodeAddress, {"station", boot, "pid:[4026531836]", pid, 7000 + static_cast<unsigned long long>(pid)}};
}

std::string ClaimPath(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/connection.%03d", kClaimFolderName, number);
    return name;
}

class ReturningNumberTest : public ::testing::Test {
protected:
    // A station of this test, started now; it runs until Stop.
    ConnectionClaim& Start(const ClaimOwner& owner) {
        processes->running[owner.process.pid] = owner.process.startTime;
        stations.push_back(std::make_unique<ConnectionClaim>(directory.path(), owner));
        return *stations.back();
    }
    // Killed: its claim and its index entry stay as they were.
    void Stop(const ClaimOwner& owner) { processes->running.erase(owner.process.pid); }

    ClaimOutcome Take(ConnectionClaim& station) {
        int error = 0;
        return station.Take(error);
    }

    // Numbers held by stations of other machines that run and keep their claims fresh.
    void FillWithOthersExcept(const std::set<int>& free) {
        fs::create_directories(kClaimFolderName);
        for (int n = kFirstConnectionNumber; n <= kLastConnectionNumber; ++n)
            if (!free.contains(n))
                WriteWholeFile(ClaimPath(n), ClaimText(Owner(n, "machine-" + std::to_string(n),
                                                             "02:00:00:00:01:" + std::to_string(n % 100))));
    }

    static void Age(const std::string& path, int seconds) { ASSERT_TRUE(AgeFile(path, seconds)) << path; }

    static int ClaimsOf(const ClaimOwner& owner) {
        int held = 0;
        for (int n = kFirstConnectionNumber; n <= kLastConnectionNumber; ++n)
            if (fs::exists(ClaimPath(n)) && ReadWholeFile(ClaimPath(n)) == ClaimText(owner)) ++held;
        return held;
    }

    static std::vector<std::string> IndexEntries() {
        std::vector<std::string> entries;
        for (const std::string& name : FilesIn(kClaimFolderName))
            if (name.starts_with("node.")) entries.push_back(name);
        return entries;
    }

    TempDirectory directory;
    ScopedFakeFileService files;
    ScopedFakeProcessTable processes;
    std::vector<std::unique_ptr<ConnectionClaim>> stations;
};

struct Comeback {
    const char* name;
    const char* bootAfter;   // the boot id of the station started again
    int silentSeconds;       // how long its claim went untouched before that
};

void PrintTo(const Comeback& c, std::ostream* out) { *out << c.name; }

class ComebackTest : public ReturningNumberTest, public ::testing::WithParamInterface<Comeback> {};

// The set is full: every number but this station's old one is held by a live station.
TEST_P(ComebackTest, InAFullSetGetsItsOldNumberBackWithoutReadingTheOtherClaims) {
    const Comeback& c = GetParam();
    FillWithOthersExcept({17});
    const ClaimOwner before = Owner(101, "boot-a");
    ConnectionClaim& first = Start(before);
    ASSERT_EQ(Take(first), ClaimOutcome::Claimed);
    ASSERT_EQ(first.Number(), 17);
    Stop(before);
    Age(ClaimPath(17), c.silentSeconds);

    const ClaimOwner after = Owner(202, c.bootAfter);
    processes->self = after.process;
    const int opensBefore = files->Calls(FileCall::kOpen);
    ConnectionClaim& again = Start(after);
    ASSERT_EQ(Take(again), ClaimOutcome::Claimed);
    EXPECT_EQ(again.Number(), 17);
    EXPECT_EQ(ReadWholeFile(ClaimPath(17)), ClaimText(after));
    // A look along the claims opens each of 250; the index leads to the one.
    EXPECT_LT(files->Calls(FileCall::kOpen) - opensBefore, 30);
    EXPECT_EQ(IndexEntries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComebackTest,
    ::testing::Values(Comeback{"RestartedOnTheSameBoot", "boot-a", 0},
                      Comeback{"ResetAndBootedAgain", "boot-b", 2 * 60},
                      Comeback{"ResetAfterADay", "boot-b", 25 * 3600}),
    [](const ::testing::TestParamInfo<Comeback>& info) { return std::string(info.param.name); });

// A restarted station took the lowest free number before: one that another station had
// just given back, leaving its own held for a day.
TEST_F(ReturningNumberTest, RestartsNeverLeaveTheOldNumberHeld) {
    const ClaimOwner first = Owner(101, "boot-a", "02:00:00:00:00:0a");
    const ClaimOwner second = Owner(102, "boot-a", "02:00:00:00:00:0b");
    ConnectionClaim& one = Start(first);
    ASSERT_EQ(Take(one), ClaimOutcome::Claimed);
    ASSERT_EQ(Take(Start(second)), ClaimOutcome::Claimed);
    ClaimOwner restarted = Owner(103, "boot-a");
    ASSERT_EQ(Take(Start(restarted)), ClaimOutcome::Claimed);
    ASSERT_EQ(stations.back()->Number(), 3);
    one.Release();  // number 1 is free now

    for (long pid = 104; pid < 110; ++pid) {
        Stop(restarted);
        restarted = Owner(pid, "boot-a");
        ConnectionClaim& station = Start(restarted);
        ASSERT_EQ(Take(station), ClaimOutcome::Claimed);
        EXPECT_EQ(station.Number(), 3) << "restart as process " << pid;
    }
    EXPECT_FALSE(fs::exists(ClaimPath(1)));
    EXPECT_EQ(ClaimsOf(restarted), 1);
    EXPECT_EQ(IndexEntries().size(), 2u) << "the second station's and the restarted one's";
}

TEST_F(ReturningNumberTest, OfSeveralDeadClaimsOfItsOwnOneIsTakenBackAndTheOthersGiven) {
    const ClaimOwner a = Owner(101, "boot-a"), b = Owner(102, "boot-a"), c = Owner(103, "boot-a");
    for (const ClaimOwner& owner : {a, b, c}) ASSERT_EQ(Take(Start(owner)), ClaimOutcome::Claimed);
    ASSERT_EQ(Take(Start(Owner(104, "boot-a", "02:00:00:00:00:0f"))), ClaimOutcome::Claimed);
    for (const ClaimOwner& owner : {a, b, c}) Stop(owner);

    const ClaimOwner reset = Owner(201, "boot-b");
    Age(ClaimPath(1), 120);
    Age(ClaimPath(2), 120);
    Age(ClaimPath(3), 120);
    ConnectionClaim& station = Start(reset);
    ASSERT_EQ(Take(station), ClaimOutcome::Claimed);
    EXPECT_EQ(station.Number(), 1);
    EXPECT_FALSE(fs::exists(ClaimPath(2)));
    EXPECT_FALSE(fs::exists(ClaimPath(3)));
    EXPECT_TRUE(fs::exists(ClaimPath(4))) << "another station's claim stays";
    EXPECT_EQ(IndexEntries().size(), 2u);
    for (const std::string& name : FilesIn(kClaimFolderName)) EXPECT_FALSE(name.ends_with(".lock")) << name;
}

TEST_F(ReturningNumberTest, TwoProcessesOfOneStationGetTwoNumbers) {
    const ClaimOwner first = Owner(101, "boot-a"), second = Owner(102, "boot-a");
    ConnectionClaim& one = Start(first);
    ConnectionClaim& two = Start(second);
    ASSERT_EQ(Take(one), ClaimOutcome::Claimed);
    ASSERT_EQ(Take(two), ClaimOutcome::Claimed);
    EXPECT_NE(one.Number(), two.Number());
    EXPECT_EQ(ReadWholeFile(ClaimPath(one.Number())), ClaimText(first));
    EXPECT_EQ(ReadWholeFile(ClaimPath(two.Number())), ClaimText(second));

    // The first one restarts; the second still runs and keeps its number.
    Stop(first);
    ConnectionClaim& three = Start(Owner(103, "boot-a"));
    ASSERT_EQ(Take(three), ClaimOutcome::Claimed);
    EXPECT_EQ(three.Number(), one.Number());
    EXPECT_EQ(ReadWholeFile(ClaimPath(two.Number())), ClaimText(second));
}

// Another machine with this node address runs and touches its claim: the station waits
// the live window and, still touched, is refused; nothing of it is left there but the
// mark that tells the machine holding the number.
TEST_F(ReturningNumberTest, ACloneOfTheNodeAddressThatRunsIsRefusedAndTellsTheHolder) {
    FillWithOthersExcept({17, 18});
    const ClaimOwner clone = Owner(101, "boot-of-the-clone");
    WriteWholeFile(ClaimPath(17), ClaimText(clone));
    WriteWholeFile(std::string(kClaimFolderName) + "/node.020000000001.001", "connection.017\n");
    const std::vector<std::string> before = FilesIn(kClaimFolderName);

    processes->self = Owner(202, "boot-a").process;
    ConnectionClaim& station = Start(Owner(202, "boot-a"));
    EXPECT_EQ(Take(station), ClaimOutcome::OwnClaimRecent);
    EXPECT_EQ(FilesIn(kClaimFolderName), before) << "nothing taken while it is watched";
    WriteWholeFile(ClaimPath(17), ClaimText(clone));  // the clone touches it again
    EXPECT_EQ(Take(station), ClaimOutcome::AddressInUse);
    std::vector<std::string> withMark = before;
    withMark.push_back("duplicate.020000000001");
    std::sort(withMark.begin(), withMark.end());
    EXPECT_EQ(FilesIn(kClaimFolderName), withMark);
    EXPECT_EQ(ReadWholeFile(std::string(kClaimFolderName) + "/duplicate.020000000001"),
              DuplicateMarkText(ClaimText(clone), ClaimText(Owner(202, "boot-a"))));
    EXPECT_EQ(JudgeOwnClaim(clone, ClaimText(clone),
                            ReadWholeFile(std::string(kClaimFolderName) + "/duplicate.020000000001")),
              ClaimStanding::kNamedAsClone);
    EXPECT_EQ(ReadWholeFile(ClaimPath(17)), ClaimText(clone));
    EXPECT_EQ(station.Number(), 0);
}

// Through the station's own network shell: a reset a moment ago is watched and then has
// its number; a clone is told in the program's words.
TEST_F(ReturningNumberTest, TheShellWatchesAFreshClaimOfAnotherBootAndTellsAClone) {
    // The watch looks at the keyboard: no terminal or hook that an earlier test left.
    InstallTerminal(nullptr);
    SetKeyLookHook(nullptr);
    SetWaitChore(nullptr);
    const ClaimOwner zeroAddress = Owner(101, "boot-before", "00:00:00:00:00:00");
    processes->self = Owner(202, "boot-a", "00:00:00:00:00:00").process;
    files->secondsPerReading = 1;
    for (bool touchedMeanwhile : {false, true}) {
        SCOPED_TRACE(touchedMeanwhile ? "a clone that runs" : "a reset a moment ago");
        fs::remove_all(kClaimFolderName);
        fs::create_directories(kClaimFolderName);
        ScreenFill(' ', 0x07);
        WriteWholeFile(ClaimPath(5), ClaimText(zeroAddress));
        WriteWholeFile(std::string(kClaimFolderName) + "/node.000000000000.001", "connection.005\n");
        // The station's clock runs on while the server's stamps stand: the claim is as
        // old after the watch as the watch made it, unless it was touched.
        if (!touchedMeanwhile) Age(ClaimPath(5), static_cast<int>(kOwnClaimLiveSeconds) + 5);
        const int startSecond = files->seconds;
        InstallNetworkShell(MakeRealNetworkShell());
        std::uint8_t number = 0;
        std::string failure;
        const bool claimed = CurrentNetworkShell().ClaimConnectionNumber(number, failure);
        if (touchedMeanwhile) {
            EXPECT_FALSE(claimed);
            EXPECT_EQ(failure, "Knotenadresse 00:00:00:00:00:00 auf zwei Rechnern (MAC DOPPELT ?)");
            EXPECT_GT(files->seconds - startSecond, kOwnClaimLiveSeconds) << "refused only after the watch";
            EXPECT_EQ(ReadWholeFile(ClaimPath(5)), ClaimText(zeroAddress));
            // A still screen would look like a hung station to a person and to the fleet's start.
            EXPECT_EQ(ScreenRowText(12).find("Verbindungsnummer dieser Station eben noch belegt: Prüfung 46 s (NEUSTART ?)"),
                      0u)
                << ScreenRowText(12);
        } else {
            EXPECT_TRUE(claimed) << failure;
            EXPECT_EQ(number, 5);
        }
        InstallNetworkShell(nullptr);
    }
}

// An entry whose number another station took after a day is cleared, not followed.
TEST_F(ReturningNumberTest, AnEntryWhoseNumberIsAnotherStationsNowIsCleared) {
    fs::create_directories(kClaimFolderName);
    WriteWholeFile(ClaimPath(1), ClaimText(Owner(900, "elsewhere", "02:00:00:00:09:09")));
    WriteWholeFile(std::string(kClaimFolderName) + "/node.020000000001.001", "connection.001\n");
    ConnectionClaim& station = Start(Owner(101, "boot-a"));
    ASSERT_EQ(Take(station), ClaimOutcome::Claimed);
    EXPECT_EQ(station.Number(), 2);
    EXPECT_EQ(IndexEntries(), std::vector<std::string>{"node.020000000001.001"});
    EXPECT_EQ(ReadWholeFile(std::string(kClaimFolderName) + "/node.020000000001.001"), "connection.002\n");
}

}  // namespace