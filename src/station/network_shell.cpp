// The network shell in use: the real one by default, or one a test installed.
#include "station/network_shell.h"

#include <cstdio>
#include <utility>

namespace {

std::unique_ptr<NetworkShell> installedShell;

}  // namespace

NetworkShell& CurrentNetworkShell() {
    if (!installedShell) installedShell = MakeRealNetworkShell();
    return *installedShell;
}

void InstallNetworkShell(std::unique_ptr<NetworkShell> shell) { installedShell = std::move(shell); }

std::string NodeAddressText(const NodeAddress& address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return text;
}

std::string DuplicateAddressMessage(const NodeAddress& address) {
    return "Knotenadresse " + NodeAddressText(address) + " auf zwei Rechnern (MAC DOPPELT ?)";
}
