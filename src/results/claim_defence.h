// The station's defence of its connection number: a node address that two machines
// have is a verdict of its own (kStatusDuplicateAddress) in the status line that both
// share, never a fault of the board or of the files, and a number that another station
// holds now stops the traffic before it reaches that station's files.
#pragma once

// The toolbox's wait chore: touches the claim every few seconds in every wait, and ends
// the run as soon as a touch (or a clock reading) found the claim no longer this
// station's. While a command shell has the terminal it only touches; the end follows at
// the next look at the keyboard.
void DefendConnectionClaim();
// Before a failure of the station's own files is recorded: looks at the claim now, and
// ends the run with the conflict's verdict instead when it is no longer this station's.
void EndIfClaimIsNotOwn();
// The same look once the server is back from the critical-error dialog, before the failed
// operation is tried again. Quiet: a server not back yet lets the operation fail again,
// and the dialog ask again.
void EndIfClaimWasTakenWhileAway();
