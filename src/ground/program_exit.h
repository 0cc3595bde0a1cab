// The one way the process ends. Clean-up that must happen on every end (the
// connection claim released, the terminal given back) registers here.
#pragma once

inline constexpr int kExitCode = 255;

using EndAction = void (*)();
// Actions run in the reverse order of their registration, each at most once.
void RegisterEndAction(EndAction action);
[[noreturn]] void EndProgram();
// Runs the registered actions without ending (the signal path and tests use it).
void RunEndActions();
