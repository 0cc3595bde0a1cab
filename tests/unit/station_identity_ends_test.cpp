// The ends that the station's identity and file names take, as the user sees them in
// the error window: a station without network, a local start directory, a start
// directory that cannot be read, and a connection number that cannot be had.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ground/cp437.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "station/station_identity.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

class StationEndsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        shell = &InstallFakeNetworkShell();
    }
    void TearDown() override { InstallNetworkShell(nullptr); }

    void BuildWith(std::string endung) {
        runState.BOARDNR = "010203";
        runState.ENDUNG = std::move(endung);
        runState.connectionNumber = 5;
        BuildFileNames();
    }

    FakeNetworkShell* shell = nullptr;
};

// Shows the error window's message row on standard error when FatalError waits for
// its key, so a death test can see what the user saw.
class ErrorScreenTerminal : public FakeTerminal {
public:
    int NextKey(int timeoutMs) override {
        if (timeoutMs != kWaitForKey) return 0;
        std::fprintf(stderr, "message=[%s]\n", CellsText(5, 12, 70).c_str());
        return kKeyEnter;
    }
};

void InstallErrorScreenTerminal() {
    InstallTerminal(std::make_unique<ErrorScreenTerminal>());
    ResetToolbox();
}

TEST_F(StationEndsTest, AStationWithoutNetworkEndsWithTheShellMessage) {
    shell->shellPresent = false;
    EXPECT_EXIT(
        {
            InstallErrorScreenTerminal();
            ReadStationIdentity();
        },
        ::testing::ExitedWithCode(255), "message=\\[ {20}Es ist keine NETWARE SHELL geladen {16}\\]");
}

TEST_F(StationEndsTest, ALocalDirectoryIsRefused) {
    TempDirectory directory;
    shell->localDrive = true;
    EXPECT_EXIT(
        {
            InstallErrorScreenTerminal();
            BuildWith("rep  ");
        },
        ::testing::ExitedWithCode(255), "message=\\[Der Test sollte nur an einem Novell-Server ausgef\xC3\xBChrt werden");
}

TEST_F(StationEndsTest, AStartDirectoryThatCannotBeReadEndsWithAClearMessage) {
    TempDirectory directory;
    ScopedFakeFileService files;
    files->Inject({.call = FileCall::kCurrentDirectory, .times = -1, .errorNumber = ENOENT});
    EXPECT_EXIT(
        {
            InstallErrorScreenTerminal();
            BuildWith("rep  ");
        },
        ::testing::ExitedWithCode(255), "message=\\[Das aktuelle Verzeichnis kann nicht gelesen werden");
}

TEST_F(StationEndsTest, AClaimThatFailsEndsWithTheShellsMessage) {
    shell->claimFailure = std::string("Alle 250 Verbindungsnummern sind belegt (ZU VIELE STATIONEN ?)"_cp437);
    EXPECT_EXIT(
        {
            InstallErrorScreenTerminal();
            ReadConnectionNumber();
        },
        ::testing::ExitedWithCode(255), "message=\\[Alle 250 Verbindungsnummern sind belegt \\(ZU VIELE STATIONEN \\?\\)");
}

}  // namespace
