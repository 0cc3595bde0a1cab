// The " Altes Status File" window over the bottom lines: the previous run's status line
// as ReadOldStatusLine found it at start-up.
#include "screen/old_status.h"

#include <cstdint>

#include "state/run_state.h"
#include "station/server_clock.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kOldStatusColumn = 0;
constexpr int kOldStatusRow = 22;
constexpr int kOldStatusWidth = 80;
constexpr int kOldStatusHeight = 3;
constexpr std::uint8_t kOldStatusColour = 0x1F;
constexpr std::uint8_t kOldStatusMonochrome = 0x07;
constexpr std::int32_t kOldStatusSeconds = 5;

}  // namespace

void ShowOldStatus() {
    WindowHandle window = WinCreate(kOldStatusColumn, kOldStatusRow, kOldStatusWidth, kOldStatusHeight);
    WinSetTitle(window, " Altes Status File", 0);
    std::uint8_t colour = runState.videoMode == kMonochromeMode ? kOldStatusMonochrome : kOldStatusColour;
    WinSetColours(window, colour, colour, colour);
    WinAktivieren(window);
    WinPutText(0, 0, runState.oldStatusLine);

    ShowUntilKeyOrSecondsPassed(kOldStatusSeconds);
    WinClose(window);
}
