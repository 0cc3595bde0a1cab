// Ends for a connection number that is no longer the station's. A clone that took it
// (or that the other machine found holding it) ends with outcome 7 in the status line:
// the file has one name for both machines and the outcome is the truth for both. A
// number that a station of another node address holds now ends without an outcome of
// its own files (the line stays as the last cycle left it, and goes stale), since
// nothing of this station failed. Where the number is another's, its endurance file is
// that station's too, and is left alone.
#include "results/claim_defence.h"

#include "ends/fatal_error.h"
#include "formats/status_codes.h"
#include "platform/file_service.h"
#include "results/history_file.h"
#include "results/status_file.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "station/station_identity.h"
#include "toolbox/critical_error_dialog.h"
#include "toolbox/toolbox.h"

namespace {

// The end's own status line and screen look at keys and write files again.
bool ending = false;
// Found while a command shell had the terminal.
ClaimStanding pendingStanding = ClaimStanding::kOwn;

void EndForStanding(ClaimStanding standing) {
    if (standing == ClaimStanding::kOwn || ending) return;
    // A failure already on its way out keeps the outcome it recorded; the mark that the
    // look left tells the other machine.
    if (runState.endState == EndState::kFatalPath) return;
    ending = true;
    if (standing != ClaimStanding::kNamedAsClone) runState.tempPath.clear();
    if (standing == ClaimStanding::kTakenByOther) FatalError(LostNumberMessage());
    WriteStatusLine(kStatusDuplicateAddress);
    EndHistory(kStatusDuplicateAddress);
    FatalError(DuplicatedAddressMessage());
}

}  // namespace

void DefendConnectionClaim() {
    // The claim goes untouched while the server fails; the look after the dialog, and the
    // one before any failure is recorded, find a clone that took the number meanwhile.
    if (CriticalErrorDialogUp()) return;
    ClaimStanding standing = KeepConnectionClaimFresh();
    if (standing == ClaimStanding::kOwn) standing = pendingStanding;
    if (TerminalLentToChild()) {
        pendingStanding = standing;
        return;
    }
    EndForStanding(standing);
}

void EndIfClaimIsNotOwn() { EndForStanding(CheckConnectionClaimNow()); }

void EndIfClaimWasTakenWhileAway() {
    WithoutCriticalErrorDialog quiet;
    EndIfClaimIsNotOwn();
}
