// A live station keeps its connection number through waits of any length: the help
// viewer, the command shell, an unanswered critical-error dialog, the traffic-light
// hold and the " FEHLER " screen all touch the claim at least hourly on the station
// clock, and no more often than the touch interval, so another station never takes the
// number of a station that is only waiting.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ends/fatal_error.h"
#include "ground/program_exit.h"
#include "state/run_state.h"
#include "station/connection_claims.h"
#include "station/network_shell.h"
#include "station/server_clock.h"
#include "station/station_identity.h"
#include "support/fake_command_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_process_table.h"
#include "support/fake_terminal.h"
#include "support/temp_directory.h"
#include "toolbox/critical_error_dialog.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

constexpr std::int32_t kHours = 6;

// Nobody at the keyboard: each key wait comes back empty once a while of the station
// clock has passed (on a real terminal a minute; here the test says how long), until
// no empty waits are left; then the keys of the queue.
class UnattendedTerminal : public FakeTerminal {
public:
    FakeFileService* clock = nullptr;
    int emptyWaitsLeft = 0;
    std::int32_t secondsPerEmptyWait = 0;

    int NextKey(int timeoutMs) override {
        if (timeoutMs == kWaitForKey && emptyWaitsLeft > 0) {
            --emptyWaitsLeft;
            clock->seconds += secondsPerEmptyWait;
            return 0;
        }
        return FakeTerminal::NextKey(timeoutMs);
    }
};

struct LongWait {
    const char* name;
    std::function<void(UnattendedTerminal&, FakeFileService&, FakeCommandShell&)> wait;
};

void PrintTo(const LongWait& wait, std::ostream* out) { *out << wait.name; }

class ClaimFreshnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        auto unattended = std::make_unique<UnattendedTerminal>();
        terminal = unattended.get();
        terminal->clock = &*files;
        InstallTerminal(std::move(unattended));
        ResetToolbox();
        shell = &InstallFakeNetworkShell();
        SetWaitChore(KeepConnectionClaimFresh);
    }
    void TearDown() override {
        SetWaitChore(nullptr);
        InstallTerminal(nullptr);
        InstallNetworkShell(nullptr);
    }

    // Nobody at the keyboard for that long, in steps of that many seconds.
    void Unattended(std::int32_t seconds, std::int32_t step) {
        terminal->emptyWaitsLeft = static_cast<int>(seconds / step);
        terminal->secondsPerEmptyWait = step;
    }

    TempDirectory directory;
    ScopedFakeFileService files;
    ScopedFakeCommandShell commandShell;
    ScopedFakeProcessTable processes;
    UnattendedTerminal* terminal = nullptr;
    FakeNetworkShell* shell = nullptr;
};

class LongWaitTest : public ClaimFreshnessTest, public ::testing::WithParamInterface<LongWait> {};

TEST_P(LongWaitTest, TouchesTheClaimAtLeastHourlyAndNoMoreOftenThanItsInterval) {
    const std::int32_t start = files->seconds;
    GetParam().wait(*terminal, *files, *commandShell);
    const std::int32_t passed = files->seconds - start;
    ASSERT_GE(passed, kHours * 3600) << "the wait did not last";
    EXPECT_GE(shell->claimTouches, passed / 3600);
    EXPECT_LE(shell->claimTouches, passed / kClaimTouchSeconds + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LongWaitTest,
    ::testing::Values(
        LongWait{"HelpViewer",
                 [](UnattendedTerminal& terminal, FakeFileService&, FakeCommandShell&) {
                     terminal.emptyWaitsLeft = kHours * 2;
                     terminal.secondsPerEmptyWait = 1800;
                     terminal.keys = {kKeyEsc};
                     HelpShow("Hilfe", {"Eine Zeile"});
                 }},
        LongWait{"UnansweredCriticalErrorDialog",
                 [](UnattendedTerminal& terminal, FakeFileService&, FakeCommandShell&) {
                     terminal.emptyWaitsLeft = kHours * 60;
                     terminal.secondsPerEmptyWait = 60;
                     terminal.keys = {kKeyEsc};
                     AskRetryAfterCriticalError(EIO);
                 }},
        LongWait{"CommandShell",
                 [](UnattendedTerminal& terminal, FakeFileService& files, FakeCommandShell& commandShell) {
                     terminal.keys = {kKeyEnter};
                     commandShell.waitActions = kHours * 60;
                     commandShell.onWait = [&files] { files.seconds += 60; };
                     DosShell(0x0F, nullptr);
                 }},
        LongWait{"TrafficLightPause",
                 [](UnattendedTerminal&, FakeFileService& files, FakeCommandShell&) {
                     files.secondsPerReading = 30;
                     WaitSecondsOrKey(static_cast<std::int16_t>(kHours * 3600));
                     files.secondsPerReading = 0;
                 }}),
    [](const ::testing::TestParamInfo<LongWait>& info) { return std::string(info.param.name); });

FakeNetworkShell* shellAtEnd = nullptr;
void ReportTouches() { std::fprintf(stderr, "touches=%d\n", shellAtEnd->claimTouches); }

TEST_F(ClaimFreshnessTest, TheErrorScreenLeftForAWeekendTouchesTheClaim) {
    EXPECT_EXIT(
        {
            Unattended(60 * 3600, 3600);
            terminal->keys = {'x'};
            shellAtEnd = shell;
            RegisterEndAction(ReportTouches);
            FatalError("Schreiben nicht m\x94glich");
        },
        ::testing::ExitedWithCode(kExitCode), "touches=(6[0-9]|[7-9][0-9])\n");
}

// The fault itself, on real claims: a station whose claim has aged a day while it sat
// in the help viewer keeps its number when another station comes.
TEST_F(ClaimFreshnessTest, AStationInALongWaitKeepsItsNumberFromANewcomer) {
    InstallNetworkShell(MakeRealNetworkShell());
    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(CurrentNetworkShell().ClaimConnectionNumber(number, failure)) << failure;
    ASSERT_EQ(number, 1);
    const std::string claim = std::string(kClaimFolderName) + "/connection.001";
    const std::string text = ReadWholeFile(claim);

    // Untouched for 25 hours of the server's clock: any station may take it back now.
    struct stat st {};
    ASSERT_EQ(stat(claim.c_str(), &st), 0);
    timespec aged[2] = {st.st_atim, st.st_mtim};
    aged[0].tv_sec -= 25 * 3600;
    aged[1].tv_sec -= 25 * 3600;
    ASSERT_EQ(utimensat(AT_FDCWD, claim.c_str(), aged, 0), 0);

    Unattended(2 * 3600, 1800);
    terminal->keys = {kKeyEsc};
    HelpShow("Hilfe", {"Eine Zeile"});

    ClaimOwner newcomer{"02:00:00:00:00:99", {"station", "another-system", "pid:[4026531836]", 77, 1}};
    std::unique_ptr<FileServiceBackend> newcomersFiles = MakeRealFileService();
    ConnectionClaim station(directory.path(), newcomer, newcomersFiles.get());
    int error = 0;
    ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
    EXPECT_EQ(station.Number(), 2);
    EXPECT_EQ(ReadWholeFile(claim), text);
}

// The main loop asks for the run time several times a cycle: within one second of the
// station clock one write of the claim serves them all, and the next second asks anew.
TEST_F(ClaimFreshnessTest, ReadingsWithinASecondAskTheServerOnce) {
    InstallNetworkShell(MakeRealNetworkShell());
    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(CurrentNetworkShell().ClaimConnectionNumber(number, failure)) << failure;
    ServerDateTime first, again, later;
    int writes = files->Calls(FileCall::kWrite);
    ASSERT_TRUE(CurrentNetworkShell().ReadServerDateTime(first));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(CurrentNetworkShell().ReadServerDateTime(again));
    EXPECT_EQ(files->Calls(FileCall::kWrite) - writes, 1);
    EXPECT_EQ(again.second, first.second);
    files->seconds += 1;
    ASSERT_TRUE(CurrentNetworkShell().ReadServerDateTime(later));
    EXPECT_EQ(files->Calls(FileCall::kWrite) - writes, 2);
}

// In the main loop the clock readings keep the claim fresh; the wait's touch then does
// no work on the server until an interval has passed without one.
TEST_F(ClaimFreshnessTest, AClockReadingJustNowSparesTheWaitItsTouch) {
    InstallNetworkShell(MakeRealNetworkShell());
    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(CurrentNetworkShell().ClaimConnectionNumber(number, failure)) << failure;
    ServerDateTime now;
    ASSERT_TRUE(CurrentNetworkShell().ReadServerDateTime(now));

    int writes = files->Calls(FileCall::kWrite);
    files->seconds += kClaimTouchSeconds - 1;
    EXPECT_TRUE(CurrentNetworkShell().TouchConnectionClaim());
    EXPECT_EQ(files->Calls(FileCall::kWrite), writes);

    files->seconds += 1;
    EXPECT_TRUE(CurrentNetworkShell().TouchConnectionClaim());
    EXPECT_GT(files->Calls(FileCall::kWrite), writes);
}

}  // namespace
