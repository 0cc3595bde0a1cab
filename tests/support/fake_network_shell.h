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
    std::uint8_t connectionNumber = 1;
    std::string claimFailure;  // not empty: the claim fails with this message
    bool localDrive = false;
    std::deque<ServerDateTime> serverTimes;
    int serverTimeRequests = 0;
    int claimTouches = 0;
    // The server's clock as it stamps files: the machine's own, as the test's files are
    // stamped, moved on by serverClockShift seconds; none at all when serverClockFails.
    std::time_t serverClockShift = 0;
    bool serverClockFails = false;

    bool ReadNodeAddress(NodeAddress& out) override;
    bool ClaimConnectionNumber(std::uint8_t& number, std::string& failure) override;
    bool TouchConnectionClaim() override {
        ++claimTouches;
        return true;
    }
    bool CurrentDriveIsLocal() override { return localDrive; }
    bool ReadServerDateTime(ServerDateTime& now) override;
    bool ReadServerTime(std::timespec& now) override;
};

// Installs a fresh FakeNetworkShell and returns it (owned by the shell module).
FakeNetworkShell& InstallFakeNetworkShell();
