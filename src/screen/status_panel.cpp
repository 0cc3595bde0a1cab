// The status panel in the header window: station and connection number, the server's
// time and date, the run time and the last speed behind the status-file extension.
// Refreshed before every endurance cycle by printing each item over its field, blanked
// first; the byte counter behind "Bytes:" belongs to the endurance cycle.
#include "screen/status_panel.h"

#include <cstdint>
#include <string>

#include "state/run_state.h"
#include "station/server_clock.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kLeftColumn = 0;
constexpr int kRightColumn = 36;
constexpr int kLeftWidth = kRightColumn - kLeftColumn;
constexpr int kRightWidth = 78 - kRightColumn;  // to the end of the interior

// A shorter text must not leave the end of a longer one behind ("178 Kb/s/s"). Not for
// the first row's right item: the byte counter stands in its field.
void ClearField(int column, int row, int width) { WinPutText(column, row, std::string(width, ' ')); }

}  // namespace

void ShowStatusPanel() {
    if (!WinIsActive(runState.HeaderWindow)) WinAktivieren(runState.HeaderWindow);
    ElapsedMinutes();  // only to refresh serverNow for time and date

    const ServerDateTime& now = runState.serverNow;
    ClearField(kLeftColumn, 0, kLeftWidth);
    WinSetCursor(kLeftColumn, 0);
    WinPrint(" Nummer %s", runState.BOARDNR.c_str());
    WinSetCursor(kRightColumn, 0);
    WinPrint(" Log %02d             Bytes:", runState.connectionNumber);
    ClearField(kLeftColumn, 1, kLeftWidth);
    WinSetCursor(kLeftColumn, 1);
    WinPrint(" Zeit %02d:%02d:%02d", now.hour, now.minute, now.second);
    ClearField(kRightColumn, 1, kRightWidth);
    WinSetCursor(kRightColumn, 1);
    // The whole year: a fixed "19" would date every run of this century back by a hundred years.
    WinPrint(" Datum %02d.%02d.%04d", now.day, now.month, now.century * 100 + now.year);

    std::int16_t elapsed = ElapsedMinutes();
    ClearField(kLeftColumn, 2, kLeftWidth);
    WinSetCursor(kLeftColumn, 2);
    WinPrint(" Dauer %02d Stunden  %02d Minuten", elapsed / 60, elapsed % 60);
    ClearField(kRightColumn, 2, kRightWidth);
    WinSetCursor(kRightColumn, 2);
    WinPrint(" %s%03d Kb/s", runState.ENDUNG.c_str(), static_cast<int>(runState.lastSpeed));
}
