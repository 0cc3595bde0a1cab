// The station set-up shared by the tests of the status line.
#include "support/station_test.h"

#include <filesystem>

#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "toolbox/toolbox.h"

void StationTest::SetUp() {
    ResetRunState();
    ResetToolbox();
    shell = &InstallFakeNetworkShell();
    runState.BOARDNR = "0a1b2c";
    runState.statusPath = kStationStatusPath;
    runState.serverStart = ServerAt(13, 0);
    runState.serverNow = ServerAt(14, 5, 9);
    // The relative name lands in the test's own directory, because the directory member was built,
    // and entered, before SetUp runs.
    std::filesystem::create_directory("status");
}

void StationTest::TearDown() { InstallNetworkShell(nullptr); }

// Adds to the run state that SetUp has filled, so it has to come after it.
void StationTest::ReadyToCycle() {
    runState.ENDUNG = "     ";
    runState.P_ZEIT = 120;
    runState.WAIT = 0;
    runState.connectionNumber = 5;
    runState.tempPath = "temp5";
    // The light gets an absolute path while the endurance file above keeps a relative one.
    runState.ampelPath = directory / "ampel";
    BuildScreen();
}
