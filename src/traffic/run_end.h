// How a run ends. The orderly end (Esc, F10, T_ZEIT, Esc while holding for the traffic
// light, and a run asked to end from outside: a signal or its terminal gone) puts the
// station's own traffic light back to green, lets another station's measurement under
// way finish for a few seconds at most, writes the status line with outcome
// kStatusTestEnd and takes the quiet exit.
//
// The ends are layered so that no call goes back up. EndProgram (program_exit.h) and
// the end state (runState.endState) depend on nothing; FatalError (fatal_error.h) only
// on them, the toolbox and the file service, so the status file, the traffic light and
// the tests may call it. The orderly end here calls the traffic light and the status
// file; the main loop calls it, the light's hold at Esc, and EndRunIfAsked, which the
// main loop installs as the toolbox's key-look hook. The signal end only notes signals and asks nothing above it.
#pragma once

[[noreturn]] void EndRunOrderly();
// The key-look hook: once a signal has come or the terminal's input has ended, it ends
// the run as Esc does; before the run, or with a failure on the screen, it only leaves,
// so a recorded failure is never overwritten. It acts once; while an orderly end
// already runs, that end goes on.
void EndRunIfAsked();
