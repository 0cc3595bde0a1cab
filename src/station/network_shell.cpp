// The network shell in use: the real one by default, or one a test installed.
#include "station/network_shell.h"

#include <utility>

namespace {

std::unique_ptr<NetworkShell> installedShell;

}  // namespace

NetworkShell& CurrentNetworkShell() {
    if (!installedShell) installedShell = MakeRealNetworkShell();
    return *installedShell;
}

void InstallNetworkShell(std::unique_ptr<NetworkShell> shell) { installedShell = std::move(shell); }
