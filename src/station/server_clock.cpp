// The file server's clock: the reading at start, the latest reading, the run time in
// minutes between them, and short waits on the station's own clock.
#include "station/server_clock.h"

#include "platform/file_service.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "toolbox/toolbox.h"

namespace {

// A reading that fails leaves the record as it was, so the run time stays sound.
void AskServerDateTime(ServerDateTime& into) {
    ServerDateTime reading;
    if (CurrentNetworkShell().ReadServerDateTime(reading)) into = reading;
}

}  // namespace

void StartServerClock() {
    AskServerDateTime(runState.serverStart);
    AskServerDateTime(runState.serverNow);
}

std::int16_t ElapsedMinutes() {
    AskServerDateTime(runState.serverNow);
    if (runState.serverNow.month != runState.serverStart.month) StartServerClock();
    const ServerDateTime& now = runState.serverNow;
    const ServerDateTime& start = runState.serverStart;
    int minutes = (now.day - start.day) * 1440 + (now.hour - start.hour) * 60 + (now.minute - start.minute);
    return static_cast<std::int16_t>(minutes);  // wraps as the 16-bit count does
}

void WaitSecondsOrKey(std::int16_t seconds) {
    std::int32_t start = StationSeconds();
    for (;;) {
        auto passed = static_cast<std::int32_t>(static_cast<std::uint32_t>(StationSeconds()) -
                                                static_cast<std::uint32_t>(start));
        // A station clock set back must not hold the station for as long as the step.
        if (passed >= seconds || passed < 0) return;
        if (KeyWaiting()) return;
    }
}

void ShowUntilKeyOrSecondsPassed(std::int32_t seconds) {
    ScreenFlush();
    std::int32_t start = StationSeconds();
    while (!KeyWaiting()) {
        auto passed = static_cast<std::int32_t>(static_cast<std::uint32_t>(StationSeconds()) -
                                                static_cast<std::uint32_t>(start));
        if (passed > seconds) break;
    }
    while (KeyWaiting()) KeyRead();
}
