// The signal ends. A first signal is noted and acted on at the next keyboard look; a
// second one while that end runs gives the terminal its saved modes back and leaves at
// once, so a stalled server cannot keep a closed window's program alive for ever.
#include "control/signal_end.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "control/fatal_error.h"
#include "control/program_exit.h"
#include "results/status_file.h"
#include "screen/toolbox/toolbox.h"
#include "tests/traffic_light.h"

namespace {

constexpr std::uint8_t kBackgroundAttribute = 0x03;

volatile std::sig_atomic_t signalCount = 0;
volatile std::sig_atomic_t endRunning = 0;
volatile std::sig_atomic_t fatalPathEntered = 0;
bool runStarted = false;
termios savedTerminalModes{};
bool terminalModesSaved = false;

void RestoreTerminalAndLeave() {
    if (terminalModesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminalModes);
    // Leave the alternate screen, reset colours, show the cursor: all plain writes.
    static const char kReset[] = "\033[0m\033[?1049l\033[?25h\r\n";
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
    _exit(kExitCode);
}

void NoteSignal(int) {
    signalCount = signalCount + 1;
    if (endRunning || signalCount > 1) RestoreTerminalAndLeave();
}

}  // namespace

void InstallSignalEnds() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminalModes) == 0) terminalModesSaved = true;
    struct sigaction action{};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // File operations under way are restarted, so a signal never fails one of them; the
    // key wait's poll() returns at a signal all the same, and the end runs at once.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGHUP, SIGTERM, SIGINT}) sigaction(signalNumber, &action, nullptr);
}

bool SignalEndPending() { return signalCount > 0; }

void NoteFatalPathEntered() { fatalPathEntered = 1; }

void NoteRunStarted() { runStarted = true; }

void EndOnPendingSignal() {
    if (signalCount == 0 || endRunning) return;
    endRunning = 1;
    if (fatalPathEntered || !runStarted) {
        ScreenFill(' ', kBackgroundAttribute);  // as a key at the " FEHLER " screen would leave it
        EndProgram();
    }
    ReturnOwnLightToGreen();
    WriteStatusLine(kStatusTestEnd);
    FatalError();
}
