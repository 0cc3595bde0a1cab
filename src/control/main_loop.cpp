// Start-up in its fixed order, the main loop, and the dispatch of the one pending key.
#include "control/main_loop.h"

#include <cstdint>

#include "control/command_line.h"
#include "ends/signal_end.h"
#include "platform/file_service.h"
#include "results/adapter_watch.h"
#include "results/claim_defence.h"
#include "results/history_file.h"
#include "results/status_file.h"
#include "screen/help_menu.h"
#include "screen/old_status.h"
#include "screen/start_screen.h"
#include "screen/status_panel.h"
#include "screen/throughput_graph.h"
#include "state/run_state.h"
#include "state/station_stops.h"
#include "station/server_clock.h"
#include "station/station_identity.h"
#include "toolbox/critical_error_dialog.h"
#include "toolbox/real_terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/endurance_cycle.h"
#include "traffic/perf_test.h"
#include "traffic/run_end.h"
#include "traffic/traffic_light.h"

namespace {

constexpr int kCriticalErrorDialogCode = 505;

}  // namespace

void RunStartUp(int argc, char** argv) {
    InstallSignalEnds();
    SetKeyLookHook(EndRunIfAsked);
    SetEndFromHold(EndRunOrderly);
    // Even the command line's ends draw their screens, so the terminal comes first.
    InstallRealTerminal();
    ParseCommandLine(argc, argv);
    ReadStationIdentity();
    ReadConnectionNumber();
    // Every clock reading touches the claim; every wait does so itself, every few seconds.
    SetWaitChore(DefendConnectionClaim);
    StartServerClock();
    BuildFileNames();
    ReadOldStatusLine();
    BuildScreen();
    FileService().MakeDirectory("status");  // result ignored: it exists after the first run
    ReserveStatusLineRoom();
    StartAdapterWatch();
    SetHistoryLightCheck(LightIsGreenNow);
    SetStationStopNote(NoteHistoryStop);
    StartHistory();
    SetServerReturnLook(EndIfClaimWasTakenWhileAway);
    CriticalErrorDialog(kCriticalErrorDialogCode);
}

void RunMainLoop() {
    runState.endState = EndState::kRunning;
    for (;;) {
        ShowStatusPanel();
        RunEnduranceCycle();
        DispatchPendingKey();
        CheckRunTimeLimit();
    }
}

int DispatchPendingKey() {
    std::int16_t elapsed = ElapsedMinutes();
    if (elapsed > runState.P_ZEIT && runState.lastSpeed == 0) RunPerfTest();
    PendingKey& pending = runState.pendingKeys;
    if (pending.keyCount == 0) return 0;

    --pending.keyCount;
    int key = pending.keys[pending.keyCount];
    switch (key) {
    case kKeyEsc:
    case kKeyF10:
        EndRunOrderly();
    case kKeyF1:
        ShowHelpMenu(HelpMode::Returning);
        break;
    case kKeyF2:
        RunPerfTest();
        break;
    case kKeyF3:
        ShowThroughputGraph();
        break;
    case kKeyF4:
        ShowOldStatus();
        break;
    case kKeyF5:
        DosShell(0x0F, nullptr);
        break;
    case kKeyF6:  // reserved for colour settings, which are not part of this program
    default:
        break;
    }
    pending.keyCount = 0;
    return 0;
}

void CheckRunTimeLimit() {
    std::int16_t elapsed = ElapsedMinutes();
    if (runState.T_ZEIT != 0 && elapsed > runState.T_ZEIT) EndRunOrderly();
}
