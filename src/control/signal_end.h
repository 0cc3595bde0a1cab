// Signals that ask a run to end the way Esc does: SIGHUP (the terminal window closed),
// SIGTERM (stopped by the system) and SIGINT. The handler only notes the signal; the
// end itself runs at the program's next look at the keyboard (run_end.h). A second
// signal gives the terminal back and leaves at once, so a stalled server cannot keep a
// closed window's program alive for ever.
#pragma once

void InstallSignalEnds();
// A signal has come since the program started.
bool SignalEndPending();
