// Signals that end a run the way Esc does: SIGHUP (the terminal window closed),
// SIGTERM (stopped by the system) and SIGINT. The handler only notes the signal; the
// end itself runs at the program's next look at the keyboard, outside any operation.
#pragma once

void InstallSignalEnds();
// Runs the orderly end when a signal has come: the own traffic light back to green, the
// status line with outcome 5, then the quiet exit. Inside the fatal-error path, or before
// the run has begun, it only takes the exit, so a recorded failure is never overwritten.
void EndOnPendingSignal();
// Called by FatalError on entry.
void NoteFatalPathEntered();
// Called when the main loop begins: before it, there is no run whose end to record.
void NoteRunStarted();
bool SignalEndPending();
