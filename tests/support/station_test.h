// The station that tests of its status line run on: a fresh run state and toolbox, the
// fake file service in a temporary start directory holding status/, the fake network
// shell, and station 0a1b2c with its status file under status/, whose run began at
// 13:00 of the tests' usual day and whose last server reading was 14:05:09.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/temp_directory.h"

inline const std::string kStationStatusPath = "status/0a1b2c";

class StationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // What a station needs on top to run its cycles, once its terminal is installed: its
    // settings, connection number 5 with its endurance file temp5, the light in the
    // start directory, and its screen.
    void ReadyToCycle();

    TempDirectory directory;
    ScopedFakeFileService files;
    FakeNetworkShell* shell = nullptr;
};
