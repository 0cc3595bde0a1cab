// What a station asks of the file server for the light and the turn: while it waits a
// minute for another station's turn, and at one look at the light as its endurance test
// makes two of them a block size. Each call on a file is a request on a share; at 250
// stations the waiting ones are what the measuring one is timed against.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "screen/start_screen.h"
#include "state/run_state.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/scripted_hardware_bus.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/perf_test.h"
#include "traffic/traffic_light.h"

namespace {

namespace fs = std::filesystem;

class WaitingRequestsTest : public ::testing::Test {
protected:
    WaitingRequestsTest() {
        ResetRunState();
        files->secondsPerReading = 1;
        files->stopwatch = {100, 0};
        terminal = &InstallFakeTerminal();
        // Every look at the keyboard is a second on the station's clocks.
        terminal->onPoll = [this] {
            ++files->stopwatch.seconds;
            ++shell->serverClockShift;
            if (onLook) onLook();
        };
        ResetToolbox();
        InstallScriptedHardwareBus();
        shell = &InstallFakeNetworkShell();
        runState.BOARDNR = "0a0b0c";
        runState.statusPath = "status/0a0b0c.prf";
        runState.ampelPath = directory.path() + "/ampel";
        runState.WAIT = 1;
        fs::create_directory("status");
        BuildScreen();
    }
    ~WaitingRequestsTest() override {
        InstallHardwareBus(nullptr);
        InstallNetworkShell(nullptr);
        InstallTerminal(nullptr);
    }

    TempDirectory directory;
    ScopedFakeFileService files;
    FakeTerminal* terminal = nullptr;
    FakeNetworkShell* shell = nullptr;
    std::function<void()> onLook;
};

// Twelve looks at the turn to the minute and one ask of its age once it has stood a while.
TEST_F(WaitingRequestsTest, AMinuteWaitingForAnothersTurn) {
    WriteWholeFile(".keldo-turn", "keldo light turn\nstation 0d0e0f\nconnection 2\npid 77\n");
    WriteWholeFile("ampel", std::string("rot", 4));
    int looks = 0, lightAtStart = 0, turnAtStart = 0;
    onLook = [&] {
        if (++looks == 1) {
            lightAtStart = files->CallsOn("ampel");
            turnAtStart = files->CallsOn(".keldo-turn");
        }
        if (looks == 61) terminal->keys.push_back(kKeyEsc);
    };
    EXPECT_EQ(RunPerfTest(), 0);
    const int light = files->CallsOn("ampel") - lightAtStart;
    const int turn = files->CallsOn(".keldo-turn") - turnAtStart;
    std::fprintf(stderr, "waiting a minute: light %d, turn %d calls\n", light, turn);
    // Twelve looks at the turn; the light, eleven calls a read, at most every third look.
    EXPECT_LE(light, 4 * 11) << "the light is read at every look at the turn";
    EXPECT_LE(turn, 12 + 5);
}

TEST_F(WaitingRequestsTest, OneLookAtAGreenLight) {
    WriteWholeFile("ampel", std::string("gruen", 6));
    int before = files->CallsOn("ampel");
    WaitForGreen();
    const int first = files->CallsOn("ampel") - before;
    // The kept handle's first read meets the direct-transfer fallback of this file system.
    WaitForGreen();
    before = files->CallsOn("ampel");
    WaitForGreen();
    const int light = files->CallsOn("ampel") - before;
    std::fprintf(stderr, "one look at a green light: %d calls, the first %d\n", light, first);
    // The first by the name: a look for it, the open with its look at what it opened, the
    // length, the read, and the open of the handle kept. Then a seek and the one read,
    // with the fallback's drop of the cache on this file system.
    EXPECT_LE(first, 15);
    EXPECT_LE(light, 3);
}

}  // namespace