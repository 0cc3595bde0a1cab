// The signal ends: a first signal is noted for the next keyboard look; from a second one
// on, the end is cut short in the handler, with the terminal layer's signal-safe
// restore, once it has stood still too long. Only async-signal-safe calls in here.
#include "ends/signal_end.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "ground/program_exit.h"
#include "toolbox/real_terminal.h"

namespace {

volatile std::sig_atomic_t signalCount = 0;
volatile std::sig_atomic_t endAskedSecond = 0;
volatile std::sig_atomic_t standStillLimit = kServerSilenceBoundSeconds;

int MonotonicSecond() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>(now.tv_sec);
}

// The end moves while its file operations keep beginning; it began when it was asked for.
void CutShortIfStoodStill() {
    int since = FileOperationStartSecond() > endAskedSecond ? FileOperationStartSecond() : endAskedSecond;
    int still = MonotonicSecond() - since;
    if (still > standStillLimit) {
        RestoreTerminalFromSignal();
        _exit(kExitCode);
    }
    // Looked at again once it could have stood still long enough.
    alarm(static_cast<unsigned>(standStillLimit - still + 1));
}

void NoteSignal(int) {
    int savedError = errno;
    if (signalCount == 0) endAskedSecond = MonotonicSecond();
    signalCount = signalCount + 1;
    if (signalCount > 1) CutShortIfStoodStill();
    errno = savedError;
}

void LookAtTheEndAgain(int) {
    int savedError = errno;
    CutShortIfStoodStill();
    errno = savedError;
}

void Install(int signalNumber, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // One handler at a time, so the count and the clock readings stay consistent.
    for (int blocked : {SIGHUP, SIGTERM, SIGINT, SIGALRM}) sigaddset(&action.sa_mask, blocked);
    // File operations under way are restarted, so a signal never fails one of them; the
    // key wait's poll() returns at a signal all the same, and the end runs at once.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void InstallSignalEnds(int standStillSeconds) {
    standStillLimit = standStillSeconds;
    for (int signalNumber : {SIGHUP, SIGTERM, SIGINT}) Install(signalNumber, NoteSignal);
    Install(SIGALRM, LookAtTheEndAgain);
}

bool SignalEndPending() { return signalCount > 0; }
