// Signals that ask a run to end the way Esc does: SIGHUP (the terminal window closed),
// SIGTERM (stopped by the system) and SIGINT. The handler only notes the signal; the
// end itself runs at the program's next look at the keyboard (run_end.h).
//
// A login session that ends at shutdown sends SIGTERM and SIGHUP at once, so a second
// signal does not cut the end short while it moves (its file operations keep
// beginning). Only an end that has stood still for longer than a file operation can
// wait on the share (kServerSilenceBoundSeconds) is cut short: the terminal given back,
// and out at once, so a stalled server cannot keep a closed window's program alive for
// ever. Once a second signal has come, the end is watched until it leaves.
#pragma once

#include "platform/file_service.h"

void InstallSignalEnds(int standStillSeconds = kServerSilenceBoundSeconds);
// A signal has come since the program started.
bool SignalEndPending();
