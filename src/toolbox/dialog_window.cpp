// The look and the key wait of the toolbox's own dialogs, and its message box.
#include "toolbox/dialog_window.h"

#include <string.h>

#include <algorithm>
#include <cstddef>

#include "toolbox/toolbox.h"

namespace {

constexpr int kDialogFrame = 10;  // double top and bottom, as the program's framed windows
// Far more stray sequences than a person types in a row; a closed terminal gives
// them without end.
constexpr int kDeadTerminalKeys = 1000;

// Kept outside WaitDialogKey because callers such as AskRetryAfterCriticalError ask for keys in a
// loop, and the run has to add up across those calls.
int undecodedKeysInARow = 0;

}  // namespace

DialogColours PlainDialogColours() {
    if (VideoMode() == kMonochromeMode) return {0x07, 0x07, 0x07, 0x70};
    return {0x71, 0x71, 0x70, 0x1F};
}

DialogColours AlarmDialogColours() {
    // In monochrome an alarm has the same attributes as a plain dialog, so only its text tells
    // them apart.
    if (VideoMode() == kMonochromeMode) return {0x07, 0x07, 0x07, 0x70};
    return {0x4E, 0x4F, 0x4F, 0x1F};
}

std::uint8_t ScrollBarCell(int row, int rows, int top, int lastTop) {
    constexpr std::uint8_t kTrack = 0xB0;  // ░
    constexpr std::uint8_t kThumb = 0xDB;  // █
    if (lastTop <= 0) return ' ';
    // Adding lastTop / 2 rounds to the nearest cell. With 10 rows and lastTop 30, top 15 gives
    // (135 + 15) / 30 = 5, and top 30 gives 285 / 30 = 9, the last cell.
    int thumb = (top * (rows - 1) + lastTop / 2) / lastTop;
    return row == thumb ? kThumb : kTrack;
}

std::string ErrorName(int errorNumber) {
    const char* name = strerrorname_np(errorNumber);
    // A number without a symbol, such as 200, reads "Fehler (200)".
    return (name != nullptr ? std::string(name) : std::string("Fehler")) + " (" + std::to_string(errorNumber) + ")";
}

std::string ErrorSymbol(int errorNumber) {
    const char* name = strerrorname_np(errorNumber);
    return name != nullptr ? std::string(name) : "errno" + std::to_string(errorNumber);
}

// Cuts by bytes, so text must already be in code page 437, one byte per character.
std::string FittedText(std::string_view text, std::size_t width) {
    std::string fitted(text.substr(0, std::min(text.size(), width)));
    fitted.resize(width, ' ');
    return fitted;
}

WindowHandle OpenDialogWindow(int interiorWidth, int interiorHeight, std::string_view title,
                              const DialogColours& colours) {
    // The 2 is the frame's two sides; the minimum of 3 leaves one interior cell.
    int w = std::clamp(interiorWidth + 2, 3, kScreenColumns);
    int h = std::clamp(interiorHeight + 2, 3, kScreenRows);
    WindowHandle window = WinCreate((kScreenColumns - w) / 2, (kScreenRows - h) / 2, w, h);
    if (window == kNoWindow) return kNoWindow;
    if (!title.empty()) {
        std::string framed = " " + std::string(title) + " ";
        if (framed.size() > static_cast<std::size_t>(w - 4)) framed.resize(std::max(0, w - 4));
        WinSetTitle(window, framed, 1);
    }
    WinSetFrame(window, kDialogFrame);
    WinSetShadow(window);
    WinSetColours(window, colours.title, colours.frame, colours.interior);
    WinAktivieren(window);
    // A window that did not become active is closed here, so the caller gets either a shown window
    // it must close or kNoWindow.
    if (!WinIsActive(window)) {
        WinClose(window);
        return kNoWindow;
    }
    WinShowCursor(0);
    return window;
}

int WaitDialogKey() {
    ScreenFlush();
    int key = KeyWait();
    if (key != kKeyOther) {
        undecodedKeysInARow = 0;
        return key;
    }
    // The first 999 undecoded keys go back as kKeyOther, and the 1000th becomes Esc.
    if (++undecodedKeysInARow < kDeadTerminalKeys) return key;
    undecodedKeysInARow = 0;
    return kKeyEsc;
}

void ShowMessageBox(std::string_view title, const std::vector<std::string>& lines) {
    // Room for the whole framed title: 19 characters give width 23 and an outer width of 25, whose
    // limit of 25 - 4 = 21 is the title plus its two blanks.
    std::size_t width = title.size() + 4;
    for (const std::string& line : lines) width = std::max(width, line.size() + 2);
    width = std::min<std::size_t>(width, kScreenColumns - 4);
    WindowHandle box = OpenDialogWindow(static_cast<int>(width), static_cast<int>(lines.size()), title,
                                        AlarmDialogColours());
    if (box == kNoWindow) return;
    for (std::size_t row = 0; row < lines.size(); ++row)
        WinPutText(0, static_cast<int>(row), FittedText(" " + lines[row], width));
    WaitDialogKey();
    WinClose(box);
}
