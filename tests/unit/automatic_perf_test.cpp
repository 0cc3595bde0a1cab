// The performance test that starts by itself: at the first dispatch whose elapsed minutes
// exceed P_ZEIT, before the pending key is acted on, and never once a speed is measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "control/main_loop.h"
#include "platform/file_service.h"
#include "platform/hardware_bus.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/scripted_hardware_bus.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Minutes after a start at 10:00 on the 21st.
ServerDateTime MinutesAfterStart(int minutes) {
    // Whole days move the date and the rest moves the clock: 3000 minutes give two days and 120
    // minutes, so the 23rd at 12:00. Hours are not carried past midnight, so the rest of a day
    // must stay below 840 minutes.
    return {26, 3, static_cast<std::int8_t>(21 + minutes / 1440), static_cast<std::int8_t>(10 + minutes % 1440 / 60),
            static_cast<std::int8_t>(minutes % 60), 0, 6, 20};
}

struct StartCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::int16_t pZeit;
    int elapsed;
    // Zero stands for no speed measured yet; even 1 keeps the test from starting.
    std::int32_t speedBefore;
    bool starts;
};

// googletest finds this by argument type and prints it for a failing case instead of the raw
// bytes.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << "P_ZEIT " << c.pZeit << ", " << c.elapsed << " minutes, speed " << c.speedBefore;
}

class AutomaticPerfTest : public ::testing::TestWithParam<StartCase> {
protected:
    AutomaticPerfTest() {
        // Comes before the runState assignments below, which a later reset would undo.
        ResetRunState();
        files->secondsPerReading = 1;
        files->stopwatch = {100, 0};
        files->msPerRead = 3;  // 1000 reads: 3000 ms, 1333 KB/s
        InstallFakeTerminal();
        ResetToolbox();
        InstallScriptedHardwareBus();
        shell = &InstallFakeNetworkShell();
        runState.BOARDNR = "0a0b0c";
        runState.statusPath = "status/0a0b0c";
        runState.tempPath = "temp1";
        runState.ampelPath = directory.path() + "/ampel";
        runState.WAIT = 1;
        runState.serverStart = MinutesAfterStart(0);
        // Equal to the start, so no time has elapsed until the dispatch reads the server's clock.
        runState.serverNow = runState.serverStart;
        FileService().MakeDirectory("status");
        BuildScreen();
        // Six bytes: the five letters and the terminating zero. The relative name meets ampelPath
        // because the temporary directory is the working directory.
        WriteWholeFile("ampel", std::string("gruen", 6));
    }
    ~AutomaticPerfTest() override {
        InstallHardwareBus(nullptr);
        InstallNetworkShell(nullptr);
    }

    // Declared first, so it is destroyed last, after the fake file service.
    TempDirectory directory;
    ScopedFakeFileService files;
    FakeNetworkShell* shell = nullptr;
};

TEST_P(AutomaticPerfTest, StartsOnlyOnceTheElapsedMinutesExceedPZeitWithoutASpeed) {
    const StartCase& c = GetParam();
    runState.P_ZEIT = c.pZeit;
    runState.lastSpeed = c.speedBefore;
    // The same time is queued eight times, so repeated readings within one dispatch agree on the
    // elapsed minutes.
    for (int reading = 0; reading < 8; ++reading) shell->serverTimes.push_back(MinutesAfterStart(c.elapsed));
    // A key without an action is pending: the test comes first, the key is still taken.
    AppendPendingKey(kKeyF6);
    // Counted after the setup, so that only writes of the dispatch show up in the difference.
    const int writesBefore = files->Calls(FileCall::kWrite);

    DispatchPendingKey();

    EXPECT_EQ(runState.pendingKeys.keyCount, 0);
    if (c.starts) {
        // 4000 KB in 3000 ms are 1333.3 KB/s, cut to a whole number.
        EXPECT_EQ(runState.lastSpeed, 1333);
        EXPECT_NE(runState.BoardWindow, kNoWindow) << "the speed bar is shown";
    } else {
        EXPECT_EQ(runState.lastSpeed, c.speedBefore);
        EXPECT_EQ(files->Calls(FileCall::kWrite), writesBefore) << "neither the light nor a performance file is written";
        EXPECT_EQ(runState.BoardWindow, kNoWindow);
    }
}

// The limits are tried in pairs, since equality must not start the test: 120 against 120 stays
// quiet, 121 starts it. With -1, zero elapsed minutes already exceed the limit.
INSTANTIATE_TEST_SUITE_P(Minutes, AutomaticPerfTest,
                         ::testing::Values(StartCase{"AtPZeit", 120, 120, 0, false},
                                           StartCase{"OneMinuteAfterPZeit", 120, 121, 0, true},
                                           StartCase{"OneMinuteAfterPZeitWithASpeed", 120, 121, 412, false},
                                           StartCase{"LongAfterPZeitWithASpeed", 60, 3000, 1, false},
                                           StartCase{"NegativePZeitAtTheFirstDispatch", -1, 0, 0, true},
                                           StartCase{"PZeitFiveAtFive", 5, 5, 0, false},
                                           StartCase{"PZeitFiveAtSix", 5, 6, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
