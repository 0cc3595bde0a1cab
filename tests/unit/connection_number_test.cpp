// The connection number as the station's own network shell gives it, over a fake file
// service on a temporary start directory: the message when the number cannot be had,
// the message when it cannot be given back, and in every case nothing left behind but
// what was there before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ground/program_exit.h"
#include "station/connection_claims.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_process_table.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// What the start directory holds, claim folder included, as sorted names.
std::vector<std::string> Contents() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        names.push_back(fs::relative(entry.path(), ".").string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ClaimPath(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/connection.%03d", kClaimFolderName, number);
    return name;
}

// A station of another system that runs and keeps its claim fresh.
ClaimOwner LiveStationElsewhere(int n) {
    ClaimOwner owner;
    owner.nodeAddress = "02:00:00:00:00:" + std::to_string(n % 100);
    owner.process = {"cloned", "other-system", "pid:[1]", n, 1};
    return owner;
}

int criticalErrorsAsked = 0;
bool CountCriticalError(int) {
    ++criticalErrorsAsked;
    return false;
}

class ConnectionNumberTest : public ::testing::Test {
protected:
    void SetUp() override {
        criticalErrorsAsked = 0;
        InstallCriticalErrorHandler(CountCriticalError);
    }
    void TearDown() override { InstallNetworkShell(nullptr); }

    // The station's own shell, fresh, as at start-up.
    NetworkShell& NewShell() {
        InstallNetworkShell(MakeRealNetworkShell());
        return CurrentNetworkShell();
    }

    TempDirectory directory;
    ScopedFakeFileService files;
    ScopedFakeProcessTable processes;
};

struct ClaimFault {
    const char* name;
    FileFault fault;
    std::string message;
};

void PrintTo(const ClaimFault& c, std::ostream* out) { *out << c.name; }

class ClaimFaultTest : public ConnectionNumberTest, public ::testing::WithParamInterface<ClaimFault> {};

TEST_P(ClaimFaultTest, IsToldWithItsLikelyCauseAndLeavesNothingBehind) {
    files->Inject(GetParam().fault);
    std::uint8_t number = 0;
    std::string failure;
    EXPECT_FALSE(NewShell().ClaimConnectionNumber(number, failure));
    EXPECT_EQ(failure, GetParam().message);
    EXPECT_EQ(Contents(), std::vector<std::string>{});
    // The claim is taken before the dialog exists, and its files never ask it later.
    EXPECT_EQ(criticalErrorsAsked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClaimFaultTest,
    ::testing::Values(
        ClaimFault{"FolderRefusedByRights", {.call = FileCall::kMakeDirectory, .times = -1, .errorNumber = EACCES},
                   "Die Verbindungsnummer kann nicht belegt werden (CREAT-RECHTE ?)"},
        ClaimFault{"FolderOnAReadOnlyServer", {.call = FileCall::kMakeDirectory, .times = -1, .errorNumber = EROFS},
                   "Die Verbindungsnummer kann nicht belegt werden (CREAT-RECHTE ?)"},
        ClaimFault{"NoRoomForTheClaimFile",
                   {.call = FileCall::kOpen, .times = -1, .errorNumber = ENOSPC, .namePrefix = "connection."},
                   "Die Verbindungsnummer kann nicht belegt werden (PLATTE VOLL ?)"},
        ClaimFault{"DiskFullAtTheClaimsWrite",
                   {.call = FileCall::kWrite, .times = -1, .errorNumber = ENOSPC, .namePrefix = "connection."},
                   "Die Verbindungsnummer kann nicht belegt werden (PLATTE VOLL ?)"},
        ClaimFault{"QuotaFullAtTheClaimsSync",
                   {.call = FileCall::kDataSync, .times = -1, .errorNumber = EDQUOT, .namePrefix = "connection."},
                   "Die Verbindungsnummer kann nicht belegt werden (PLATTE VOLL ?)"},
        ClaimFault{"IoErrorAtTheClaimsWrite",
                   {.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .namePrefix = "connection."},
                   "Die Verbindungsnummer kann nicht belegt werden (NETZWERK OK ?)"}),
    [](const ::testing::TestParamInfo<ClaimFault>& info) { return std::string(info.param.name); });

// Two stations create the same claim at once; the server tells the loser only that its
// create failed (sshfs: EPERM), not that the name exists.
TEST_F(ConnectionNumberTest, ACreateThatLostTheRaceWithAGenericErrorTakesTheNextNumber) {
    fs::create_directory(kClaimFolderName);
    WriteWholeFile(ClaimPath(1), ClaimText(LiveStationElsewhere(1)));
    files->Inject({.call = FileCall::kOpen, .times = 1, .errorNumber = EPERM, .namePrefix = "connection.001"});

    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(NewShell().ClaimConnectionNumber(number, failure)) << failure;
    EXPECT_EQ(number, 2);
}

TEST_F(ConnectionNumberTest, TheLastNumberIsHadAndOneStationMoreIsToldThereAreTooMany) {
    fs::create_directory(kClaimFolderName);
    for (int n = kFirstConnectionNumber; n < kLastConnectionNumber; ++n)
        WriteWholeFile(ClaimPath(n), ClaimText(LiveStationElsewhere(n)));

    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(NewShell().ClaimConnectionNumber(number, failure)) << failure;
    EXPECT_EQ(number, 250);
    NetworkShell& last = CurrentNetworkShell();

    auto oneMore = MakeRealNetworkShell();
    EXPECT_FALSE(oneMore->ClaimConnectionNumber(number, failure));
    EXPECT_EQ(failure, "Alle 250 Verbindungsnummern sind belegt (ZU VIELE STATIONEN ?)");
    // The folder, the claims and the last station's entry in the index: nothing of the one more.
    EXPECT_EQ(Contents().size(), 2u + kLastConnectionNumber);
    EXPECT_EQ(&last, &CurrentNetworkShell());
}

struct ReleaseFault {
    const char* name;
    FileFault fault;
};

void PrintTo(const ReleaseFault& c, std::ostream* out) { *out << c.name; }

class ReleaseFaultTest : public ConnectionNumberTest, public ::testing::WithParamInterface<ReleaseFault> {};

TEST_P(ReleaseFaultTest, KeepsTheClaimWholeAndSaysSoAtTheEnd) {
    EXPECT_EXIT(
        {
            std::uint8_t number = 0;
            std::string failure;
            if (!NewShell().ClaimConnectionNumber(number, failure) || number != 1) std::exit(1);
            files->Inject(GetParam().fault);
            EndProgram();
        },
        ::testing::ExitedWithCode(kExitCode),
        "keldo: Die Verbindungsnummer 1 konnte nicht freigegeben werden \\(NETZWERK OK \\?\\)");
    // Only the claim itself, as it was, and its entry in the index: no copy moved aside, no lock.
    EXPECT_EQ(Contents(), (std::vector<std::string>{kClaimFolderName, ClaimPath(1),
                                                    std::string(kClaimFolderName) + "/node.000000000000.001"}));
    ClaimOwner owner;
    EXPECT_TRUE(ParseClaimText(ReadWholeFile(ClaimPath(1)), owner));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReleaseFaultTest,
    ::testing::Values(
        ReleaseFault{"IoErrorMovingTheClaimAside",
                     {.call = FileCall::kRename, .times = -1, .errorNumber = EIO, .namePrefix = "connection."}},
        ReleaseFault{"IoErrorReadingWhatWasMovedAside",
                     {.call = FileCall::kRead, .times = -1, .errorNumber = EIO, .namePrefix = ".gone."}},
        ReleaseFault{"FolderCannotBeOpened",
                     {.call = FileCall::kOpen, .times = -1, .errorNumber = EIO, .namePrefix = ".keldo-stations"}}),
    [](const ::testing::TestParamInfo<ReleaseFault>& info) { return std::string(info.param.name); });

TEST_F(ConnectionNumberTest, APassingIoErrorAtTheReleaseStillGivesTheNumberBack) {
    EXPECT_EXIT(
        {
            std::uint8_t number = 0;
            std::string failure;
            if (!NewShell().ClaimConnectionNumber(number, failure)) std::exit(1);
            files->Inject({.call = FileCall::kRename, .errorNumber = EIO, .namePrefix = "connection."});
            std::fprintf(stderr, "claimed\n");
            EndProgram();
        },
        ::testing::ExitedWithCode(kExitCode), "^claimed\n$");
    EXPECT_EQ(Contents(), std::vector<std::string>{});
}

// An end that bypasses the program's exit path still gives the number back as the
// shell goes, and finds the file service still there to do it with.
TEST(ConnectionNumberEndTest, AClaimStillHeldAsTheProcessEndsIsGivenBack) {
    TempDirectory directory;
    EXPECT_EXIT(
        {
            InstallNetworkShell(MakeRealNetworkShell());
            std::uint8_t number = 0;
            std::string failure;
            if (!CurrentNetworkShell().ClaimConnectionNumber(number, failure)) std::exit(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Contents(), std::vector<std::string>{});
}

}  // namespace
