// EndProgram: the registered clean-up, then exit code 255, on every end of the program.
#include "ground/program_exit.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

std::array<EndAction, 16> endActions{};
int endActionCount = 0;

}  // namespace

void RegisterEndAction(EndAction action) {
    for (int i = 0; i < endActionCount; ++i)
        if (endActions[i] == action) return;
    if (endActionCount < static_cast<int>(endActions.size())) endActions[endActionCount++] = action;
}

void RunEndActions() {
    // Taken off the list before it runs, so an end that starts inside an action cannot loop.
    while (endActionCount > 0) {
        EndAction action = endActions[--endActionCount];
        action();
    }
}

void EndProgram() {
    RunEndActions();
    std::fflush(nullptr);
    std::exit(kExitCode);
}
