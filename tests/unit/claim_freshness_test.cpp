// A live station keeps its connection number through waits of any length: the help
// viewer and menu, the command shell, the light's hold, the graph's and the previous
// status's windows and the " FEHLER " screen all touch the claim every few seconds of
// the station clock, never more often than the touch interval, so another station never
// takes the number of a station that is only waiting, and a clone's watch always sees it
// touched. The critical-error dialog alone does not: the server fails while it is up.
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
#include "results/claim_defence.h"
#include "screen/start_screen.h"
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
#include "traffic/traffic_light.h"

namespace {

constexpr std::int32_t kWaitSeconds = 10 * 60;

// Nobody at the keyboard: each key wait comes back empty once a while of the station
// clock has passed (on a real terminal a second; here the test says how long), until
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
        SetWaitChore(DefendConnectionClaim);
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

// At least one touch in every two intervals (a clock reading just before a due touch
// spares it), never two within one.
TEST_P(LongWaitTest, TouchesTheClaimEveryFewSecondsAndNoMoreOftenThanItsInterval) {
    const std::int32_t start = files->seconds;
    GetParam().wait(*terminal, *files, *commandShell);
    const std::int32_t passed = files->seconds - start;
    ASSERT_GE(passed, 60) << "the wait did not last";
    EXPECT_GE(shell->claimTouches, passed / (2 * kClaimTouchSeconds));
    EXPECT_LE(shell->claimTouches, passed / kClaimTouchSeconds + 2);
}

// Each look at the keyboard a second of the station clock, as the waits' polls are.
void SecondPerLook(UnattendedTerminal& terminal, FakeFileService& files) {
    terminal.onPoll = [&files] { ++files.seconds; };
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LongWaitTest,
    ::testing::Values(
        LongWait{"HelpViewer",
                 [](UnattendedTerminal& terminal, FakeFileService&, FakeCommandShell&) {
                     terminal.emptyWaitsLeft = kWaitSeconds;
                     terminal.secondsPerEmptyWait = 1;
                     terminal.keys = {kKeyEsc};
                     HelpShow("Hilfe", {"Eine Zeile"});
                 }},
        LongWait{"HelpMenu",
                 [](UnattendedTerminal& terminal, FakeFileService&, FakeCommandShell&) {
                     terminal.emptyWaitsLeft = kWaitSeconds;
                     terminal.secondsPerEmptyWait = 1;
                     terminal.keys = {kKeyEsc};
                     MenuRun({"Hilfe", {{"Tasten", 1}, {"Ampel", 2}}});
                 }},
        LongWait{"CommandShell",
                 [](UnattendedTerminal& terminal, FakeFileService& files, FakeCommandShell& commandShell) {
                     terminal.keys = {kKeyEnter};
                     commandShell.waitActions = kWaitSeconds;
                     commandShell.onWait = [&files] { files.seconds += 1; };
                     DosShell(0x0F, nullptr);
                 }},
        LongWait{"TrafficLightPause",
                 [](UnattendedTerminal& terminal, FakeFileService& files, FakeCommandShell&) {
                     SecondPerLook(terminal, files);
                     WaitSecondsOrKey(static_cast<std::int16_t>(kWaitSeconds));
                 }},
        LongWait{"GraphOrPreviousStatusWindow",
                 [](UnattendedTerminal& terminal, FakeFileService& files, FakeCommandShell&) {
                     SecondPerLook(terminal, files);
                     ShowUntilKeyOrSecondsPassed(kWaitSeconds);
                 }},
        // Red until the hold time runs out: the light's own polls, seconds apart.
        LongWait{"TrafficLightHold",
                 [](UnattendedTerminal& terminal, FakeFileService& files, FakeCommandShell&) {
                     SecondPerLook(terminal, files);
                     runState.WAIT = 1;
                     runState.ampelPath = std::filesystem::current_path() / "ampel";
                     WriteWholeFile(runState.ampelPath, std::string("rot\0", 4));
                     BuildScreen();
                     WaitForGreen();
                 }}),
    [](const ::testing::TestParamInfo<LongWait>& info) { return std::string(info.param.name); });

// A touch there would hang on the failing server and hold up the Enter that answers it.
TEST_F(ClaimFreshnessTest, TheCriticalErrorDialogLeavesTheClaimAlone) {
    const std::int32_t start = files->seconds;
    terminal->emptyWaitsLeft = kWaitSeconds;
    terminal->secondsPerEmptyWait = 1;
    terminal->keys = {kKeyEsc};
    AskRetryAfterCriticalError(EIO);
    ASSERT_GE(files->seconds - start, 60) << "the dialog did not wait";
    EXPECT_EQ(shell->claimTouches, 0);
    EXPECT_FALSE(CriticalErrorDialogUp());
}

constexpr std::int32_t kHour = 3600;
FakeNetworkShell* shellAtEnd = nullptr;
// Said by the ending child, which the parent cannot look into.
void ReportTouches() {
    const int touches = shellAtEnd->claimTouches;
    const bool fresh = touches >= kHour / (2 * kClaimTouchSeconds) && touches <= kHour / kClaimTouchSeconds + 2;
    std::fprintf(stderr, "touches=%d %s\n", touches, fresh ? "every few seconds" : "out of bounds");
}

TEST_F(ClaimFreshnessTest, TheErrorScreenLeftForAnHourTouchesTheClaimEveryFewSeconds) {
    EXPECT_EXIT(
        {
            Unattended(kHour, 1);
            terminal->keys = {'x'};
            shellAtEnd = shell;
            RegisterEndAction(ReportTouches);
            FatalError("Schreiben nicht m\x94glich");
        },
        ::testing::ExitedWithCode(kExitCode), "touches=[0-9]+ every few seconds\n");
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

    Unattended(5 * 60, 1);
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

// The main loop asks for the run time several times a cycle: one write of the claim
// serves the seconds up to the claim's next touch, each moved on by the station clock,
// and the reading after them asks anew.
TEST_F(ClaimFreshnessTest, AReadingServesUntilTheNextTouchMovedOnByTheStationClock) {
    InstallNetworkShell(MakeRealNetworkShell());
    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(CurrentNetworkShell().ClaimConnectionNumber(number, failure)) << failure;
    ServerDateTime first, again, later;
    int writes = files->Calls(FileCall::kWrite);
    ASSERT_TRUE(CurrentNetworkShell().ReadServerDateTime(first));
    const int firstSecond = first.hour * 3600 + first.minute * 60 + first.second;
    for (int i = 0; i < kClaimTouchSeconds; ++i) {
        for (int ask = 0; ask < 3; ++ask) ASSERT_TRUE(CurrentNetworkShell().ReadServerDateTime(again));
        EXPECT_EQ((again.hour * 3600 + again.minute * 60 + again.second - firstSecond + 86400) % 86400, i);
        files->seconds += 1;
    }
    EXPECT_EQ(files->Calls(FileCall::kWrite) - writes, 1);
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
    EXPECT_EQ(CurrentNetworkShell().TouchConnectionClaim(), ClaimStanding::kOwn);
    EXPECT_EQ(files->Calls(FileCall::kWrite), writes);

    files->seconds += 1;
    EXPECT_EQ(CurrentNetworkShell().TouchConnectionClaim(), ClaimStanding::kOwn);
    EXPECT_GT(files->Calls(FileCall::kWrite), writes);
}

// What a touch costs the server: every request of it, counted at the file service.
TEST_F(ClaimFreshnessTest, ATouchIsAFewRequestsOnTheServer) {
    InstallNetworkShell(MakeRealNetworkShell());
    std::uint8_t number = 0;
    std::string failure;
    ASSERT_TRUE(CurrentNetworkShell().ClaimConnectionNumber(number, failure)) << failure;
    ASSERT_EQ(CurrentNetworkShell().CheckConnectionClaim(), ClaimStanding::kOwn);
    auto allCalls = [this] {
        int calls = 0;
        for (int call = 0; call < static_cast<int>(FileCall::kCount); ++call) calls += files->Calls(static_cast<FileCall>(call));
        return calls;
    };
    const int before = allCalls();
    files->seconds += kClaimTouchSeconds;
    ASSERT_EQ(CurrentNetworkShell().TouchConnectionClaim(), ClaimStanding::kOwn);
    const int perTouch = allCalls() - before;
    RecordProperty("file_service_calls_per_touch", perTouch);
    // The folder and the claim opened (each an open, a look at what it is and a change of
    // its flags), the claim looked at by name, read to its end, rewritten, synced and its
    // stamp read, the conflict mark looked for, both closed: 17 calls, of which the two
    // seeks and two flag changes never leave the station.
    EXPECT_LE(perTouch, 17);
    EXPECT_GE(files->Calls(FileCall::kWrite), 1);
}

}  // namespace
