// The network shell: what a station of the file server needs to know about itself and
// the server. Its node address (the hardware address of the interface that carries the
// traffic to the file server), whether it has a network at all, its connection number
// among the stations of the start directory, whether the current directory is local,
// and the server's date and time. One real implementation, a fake for tests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "control/run_state.h"

using NodeAddress = std::array<std::uint8_t, 6>;  // in the order sent on the wire

class NetworkShell {
public:
    virtual ~NetworkShell() = default;
    // False when no shell answered: the station has no network interface but loopback.
    virtual bool ReadNodeAddress(NodeAddress& address) = 0;
    // Claims the station's connection number for the whole run (released at every end of
    // the program). False with a code-page-437 message when no number can be had.
    virtual bool ClaimConnectionNumber(std::uint8_t& number, std::string& failure) = 0;
    // Rewrites the claim, so that no other station takes it for abandoned, unless a
    // clock reading has just done so; false when it could not be reached. Never brings
    // up the critical-error dialog.
    virtual bool TouchConnectionClaim() = 0;
    // Whether the current directory lies on a local file system, not a network one.
    virtual bool CurrentDriveIsLocal() = 0;
    // One reading of the file server's date and time, in local time; false when it failed.
    virtual bool ReadServerDateTime(ServerDateTime& now) = 0;
};

// The shell in use; the real one unless a test installed another.
NetworkShell& CurrentNetworkShell();
// Installs a shell (tests); null puts the real one back.
void InstallNetworkShell(std::unique_ptr<NetworkShell> shell);
std::unique_ptr<NetworkShell> MakeRealNetworkShell();

// A shell for tests: answers from its fields. Each server-clock reading takes the next
// entry of serverTimes; when none is left the reading fails.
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

    bool ReadNodeAddress(NodeAddress& out) override {
        out = address;
        return shellPresent;
    }
    bool ClaimConnectionNumber(std::uint8_t& number, std::string& failure) override {
        if (!claimFailure.empty()) {
            failure = claimFailure;
            return false;
        }
        number = connectionNumber;
        return true;
    }
    bool TouchConnectionClaim() override {
        ++claimTouches;
        return true;
    }
    bool CurrentDriveIsLocal() override { return localDrive; }
    bool ReadServerDateTime(ServerDateTime& now) override {
        ++serverTimeRequests;
        if (serverTimes.empty()) return false;
        now = serverTimes.front();
        serverTimes.pop_front();
        return true;
    }
};

// Installs a fresh FakeNetworkShell and returns it (owned by the shell module).
FakeNetworkShell& InstallFakeNetworkShell();
