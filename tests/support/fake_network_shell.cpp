// The test network shell and its installation.
#include "support/fake_network_shell.h"

#include <memory>

bool FakeNetworkShell::ReadNodeAddress(NodeAddress& out) {
    out = address;
    return shellPresent;
}

bool FakeNetworkShell::ClaimConnectionNumber(std::uint8_t& number, std::string& failure) {
    if (!claimFailure.empty()) {
        failure = claimFailure;
        return false;
    }
    number = connectionNumber;
    return true;
}

bool FakeNetworkShell::ReadServerDateTime(ServerDateTime& now) {
    ++serverTimeRequests;
    if (serverTimes.empty()) return false;
    now = serverTimes.front();
    serverTimes.pop_front();
    return true;
}

FakeNetworkShell& InstallFakeNetworkShell() {
    auto fake = std::make_unique<FakeNetworkShell>();
    FakeNetworkShell& shell = *fake;
    InstallNetworkShell(std::move(fake));
    return shell;
}
