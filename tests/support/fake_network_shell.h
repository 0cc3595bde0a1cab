// A network shell for tests: answers from its fields. Each server-clock reading takes
// the next entry of serverTimes; when none is left the reading fails.
#pragma once

#include <deque>
#include <string>

#include "station/network_shell.h"

class FakeNetworkShell : public NetworkShell {
public:
    bool shellPresent = true;
    NodeAddress address{};
    std::string interface = "eth0";  // the adapter under test
    std::uint8_t connectionNumber = 1;
    std::string claimFailure;  // not empty: the claim fails with this message
    bool localDrive = false;
    std::deque<ServerDateTime> serverTimes;
    int serverTimeRequests = 0;
    int claimTouches = 0;
    int claimChecks = 0;  // looks at once, before a failure is recorded
    // What every touch and look finds.
    ClaimStanding claimStanding = ClaimStanding::kOwn;
    // The server's clock as it stamps files: the machine's own, as the test's files are
    // stamped, moved on by serverClockShift seconds; none at all when serverClockFails.
    std::time_t serverClockShift = 0;
    bool serverClockFails = false;

    bool ReadNodeAddress(NodeAddress& out) override;
    std::string TrafficInterface() override { return shellPresent ? interface : ""; }
    bool ClaimConnectionNumber(std::uint8_t& number, std::string& failure) override;
    ClaimStanding TouchConnectionClaim() override {
        ++claimTouches;
        return claimStanding;
    }
    ClaimStanding CheckConnectionClaim() override {
        ++claimChecks;
        return claimStanding;
    }
    bool CurrentDriveIsLocal() override { return localDrive; }
    bool ReadServerDateTime(ServerDateTime& now) override;
    bool ReadServerTime(std::timespec& now) override;
};

// Installs a fresh FakeNetworkShell and returns it (owned by the shell module).
FakeNetworkShell& InstallFakeNetworkShell();

// A reading of the server's clock, by default on the tests' usual day, 21 March 1995
// (its day of the week, a Tuesday, whatever the date: nothing shown depends on it).
ServerDateTime ServerAt(int hour, int minute, int second = 0, int day = 21, int month = 3, int year = 1995);
