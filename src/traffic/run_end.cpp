// The orderly end and the end asked for from outside the run.
#include "traffic/run_end.h"

#include "ends/fatal_error.h"
#include "ends/signal_end.h"
#include "results/history_file.h"
#include "results/status_file.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"
#include "traffic/traffic_light.h"

namespace {

bool askedEndTaken = false;

}  // namespace

void EndRunOrderly() {
    runState.endState = EndState::kEndingOrderly;
    ReturnOwnLightToGreen();
    WaitForLightBeforeEnd();
    WriteStatusLine(kStatusTestEnd);
    EndHistory(kStatusTestEnd);
    FatalError();
}

void EndRunIfAsked() {
    if (askedEndTaken || !(SignalEndPending() || TerminalInputEnded())) return;
    if (runState.endState == EndState::kEndingOrderly) return;
    askedEndTaken = true;
    if (runState.endState == EndState::kRunning) EndRunOrderly();
    LeaveWithBlankScreen();  // as a key at the " FEHLER " screen would leave it
}
