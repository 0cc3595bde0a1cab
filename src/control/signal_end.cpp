// The signal ends: a first signal is noted for the next keyboard look; a second one,
// while the end that the first asked for runs, leaves in the handler itself with the
// terminal layer's signal-safe restore.
#include "control/signal_end.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "control/program_exit.h"
#include "screen/toolbox/real_terminal.h"

namespace {

volatile std::sig_atomic_t signalCount = 0;

void NoteSignal(int) {
    signalCount = signalCount + 1;
    if (signalCount > 1) {
        RestoreTerminalFromSignal();
        _exit(kExitCode);
    }
}

}  // namespace

void InstallSignalEnds() {
    struct sigaction action{};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // File operations under way are restarted, so a signal never fails one of them; the
    // key wait's poll() returns at a signal all the same, and the end runs at once.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGHUP, SIGTERM, SIGINT}) sigaction(signalNumber, &action, nullptr);
}

bool SignalEndPending() { return signalCount > 0; }
