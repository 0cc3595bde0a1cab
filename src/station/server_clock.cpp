// The file server's clock: the reading at start, the latest reading, the run time in
// minutes between them, and short waits on the station's own clock.
#include "station/server_clock.h"

#include "platform/file_service.h"
#include "state/run_state.h"
#include "state/station_stops.h"
#include "station/network_shell.h"
#include "toolbox/dialog_window.h"
#include "toolbox/toolbox.h"

namespace {

// A reading that fails leaves the record as it was, so the run time stays sound.
bool AskServerDateTime(ServerDateTime& into) {
    ServerDateTime reading;
    if (!CurrentNetworkShell().ReadServerDateTime(reading)) {
        NoteServerSilent(FileService().LastError());
        return false;
    }
    into = reading;
    NoteServerAnswered();
    return true;
}

void ReadServerNow() {
    if (AskServerDateTime(runState.serverNow)) runState.serverNowSecond = StopwatchClock().seconds;
}

}  // namespace

void NoteServerSilent(int errorNumber) {
    ServerSilence& silence = runState.serverSilence;
    if (silence.silent || !IsDeviceOrNetworkError(errorNumber)) return;
    silence = {.silent = true, .sinceSecond = StopwatchClock().seconds, .errorNumber = errorNumber};
}

void NoteServerAnswered() {
    ServerSilence& silence = runState.serverSilence;
    if (!silence.silent) return;
    silence.silent = false;
    ++runState.serverComebacks;
    HistoryStopReason reason;
    reason.cause = StopCause::kAway;
    reason.error = ErrorSymbol(silence.errorNumber);
    NoteStationStop(reason, silence.sinceSecond, StopwatchClock().seconds);
}

void StartServerClock() {
    AskServerDateTime(runState.serverStart);
    ReadServerNow();
}

std::int16_t ElapsedMinutes() {
    ReadServerNow();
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
