// The network shell: what a station of the file server needs to know about itself and
// the server. Its node address (the hardware address of the interface that carries the
// traffic to the file server), whether it has a network at all, its connection number
// among the stations of the start directory, whether the current directory is local,
// and the server's date and time. One real implementation; tests install their own.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "state/run_state.h"

using NodeAddress = std::array<std::uint8_t, 6>;  // in the order sent on the wire

// Whether the connection number is still this station's, as the latest look at its claim
// found. Only a claim that could be read decides: one that could not (the server away)
// or that is being written leaves the standing as it was.
enum class ClaimStanding {
    kOwn,
    // Another machine with this node address holds the number now: it took the claim.
    kTakenByClone,
    // The claim is still this station's, but another machine with this node address
    // found it holding the number and left the mark of the conflict.
    kNamedAsClone,
    // A station of another node address holds the number now (it took the claim for
    // abandoned, or the claims were meddled with).
    kTakenByOther,
};

class NetworkShell {
public:
    virtual ~NetworkShell() = default;
    // False when no shell answered: the station has no network interface but loopback.
    virtual bool ReadNodeAddress(NodeAddress& address) = 0;
    // The kernel's name of the interface whose hardware address ReadNodeAddress gave:
    // the adapter under test. Empty before that reading, or when it found none.
    virtual std::string TrafficInterface() = 0;
    // Claims the station's connection number for the whole run (released at every end of
    // the program). False with a code-page-437 message when no number can be had.
    virtual bool ClaimConnectionNumber(std::uint8_t& number, std::string& failure) = 0;
    // Rewrites the claim, so that no other station takes it for abandoned, unless a
    // clock reading or touch did so within kClaimTouchSeconds; at every rewrite it looks
    // whether the claim and the number are still this station's. The standing that the
    // latest look (of a touch or a clock reading) found; once not kOwn, it stays so and
    // the claim is never written again. Never brings up the critical-error dialog.
    virtual ClaimStanding TouchConnectionClaim() = 0;
    // The same look at once, whatever the interval: before a failure is recorded.
    virtual ClaimStanding CheckConnectionClaim() = 0;
    // Whether the current directory lies on a local file system, not a network one.
    virtual bool CurrentDriveIsLocal() = 0;
    // One reading of the file server's date and time, in local time; false when it failed.
    virtual bool ReadServerDateTime(ServerDateTime& now) = 0;
    // The same reading as the server stamps its files, to set beside their times.
    virtual bool ReadServerTime(std::timespec& now) = 0;
};

// aa:bb:cc:dd:ee:ff, as claims and messages name a node address.
std::string NodeAddressText(const NodeAddress& address);
// The one message of a node address that two machines have, at the start and during a run.
std::string DuplicateAddressMessage(const NodeAddress& address);

// The shell in use; the real one unless a test installed another.
NetworkShell& CurrentNetworkShell();
// Installs a shell (tests); null puts the real one back.
void InstallNetworkShell(std::unique_ptr<NetworkShell> shell);
std::unique_ptr<NetworkShell> MakeRealNetworkShell();
