// The station's identity on the network and the file names made from it.
#pragma once

#include <string>

#include "station/network_shell.h"

void ReadStationIdentity();
void ReadConnectionNumber();
// Keeps the claim on the connection number fresh through waits of any length (from the
// wait chore): asks the shell to touch it when the last such request lies
// kClaimTouchSeconds back on the station clock, and gives the standing the touch found.
// Only a clock reading, and kOwn, when not due; a touch that fails is tried again an
// interval later and never holds up the wait.
ClaimStanding KeepConnectionClaimFresh();
// The claim's standing looked at now, whatever the interval.
ClaimStanding CheckConnectionClaimNow();
// The " FEHLER " screen's words for a node address on two machines, naming it, and for a
// number that another station holds now.
std::string DuplicatedAddressMessage();
std::string LostNumberMessage();
int IsLocalDrive();
void BuildFileNames();
int FileExists(const std::string& name);
