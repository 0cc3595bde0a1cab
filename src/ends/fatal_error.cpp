// FatalError: every end of the program. With a message, the " FEHLER " screen and a key;
// without one, the quiet exit that closes the main windows. Both remove the endurance
// file, leave a blank screen in 03h and end with exit code 255.
#include "ends/fatal_error.h"

#include <cstdint>

#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "platform/file_service.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"

namespace {

constexpr std::uint8_t kBackgroundAttribute = 0x03;
constexpr std::uint8_t kShade = 0xB2;  // ▓
constexpr int kDoubleFrame = 15;

// The files are closed before the delete: a file server may refuse to delete a file
// that is still open, and after a failure inside a cycle the endurance file still is.
void RemoveEnduranceFile() {
    FileService().CloseAll();
    if (!runState.tempPath.empty()) FileService().Delete(runState.tempPath);
}

}  // namespace

void LeaveWithBlankScreen() {
    ScreenFill(' ', kBackgroundAttribute);
    EndProgram();
}

void FatalError(std::string_view message) {
    runState.endState = EndState::kFatalPath;
    RemoveEnduranceFile();

    ScreenFill(kShade, kBackgroundAttribute);
    runState.videoMode = static_cast<std::uint16_t>(VideoMode());
    MouseHide();
    const std::uint8_t a = runState.videoMode == kMonochromeMode ? 0x07 : 0x0E;

    WindowHandle errorWindow = WinCreate(4, 8, 72, 9);
    WinSetTitle(errorWindow, " FEHLER ", 1);
    WinSetShadow(errorWindow);
    WinSetFrame(errorWindow, kDoubleFrame);
    WinSetColours(errorWindow, a, a, a);
    WinAktivieren(errorWindow);
    WinSetCursor(26, 0);
    WinPrintText("Kritischer Fehler");
    ScreenLine(4, 10, 72, 0, a, kDoubleFrame, 0);
    ScreenLine(4, 14, 72, 0, a, kDoubleFrame, 0);
    WinSetCursor(0, 3);
    WinPrintText(message);
    WinSetCursor(0, 6);
    WinPrintText("Eine beliebige Taste verläßt das Programm"_cp437);

    KeyWait();
    WinClose(errorWindow);
    LeaveWithBlankScreen();
}

void FatalError() {
    runState.endState = EndState::kFatalPath;
    RemoveEnduranceFile();
    WinClose(runState.HeaderWindow);
    WinClose(runState.DauerTestWindow);
    WinClose(runState.AmpelWindow);
    LeaveWithBlankScreen();
}
