// The station's identity on the network and the file names made from it.
#pragma once

#include <string>

void ReadStationIdentity();
void ReadConnectionNumber();
// Keeps the claim on the connection number fresh through waits of any length (the
// toolbox's wait chore): asks the shell to touch it when the last such request lies
// kClaimTouchSeconds back on the station clock. Only a clock reading when not due; a
// touch that fails is tried again an interval later and never holds up the wait.
void KeepConnectionClaimFresh();
int IsLocalDrive();
void BuildFileNames();
int FileExists(const std::string& name);
