// MenuRun: the toolbox's selection menu. A window of its own over whatever the screen
// shows, a bar that starts on the first entry and moves without wrapping, the list
// scrolled where it does not fit; the window is gone again when the call returns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolbox/dialog_window.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kMostVisibleEntries = 18;  // leaves room above and below for frame and shadow

void DrawMenu(const std::vector<MenuEntry>& entries, int top, int marked, int visible, int width,
              const DialogColours& colours) {
    int lastTop = static_cast<int>(entries.size()) - visible;
    for (int row = 0; row < visible; ++row) {
        int entry = top + row;
        std::uint8_t attribute = entry == marked ? colours.bar : colours.interior;
        WinPutTextAttr(0, row, FittedText(entries[entry].text, width - 1), attribute);
        WinPutChar(width - 1, row, ScrollBarCell(row, visible, top, lastTop), colours.interior);
    }
}

}  // namespace

int MenuRun(const MenuDefinition& menu) {
    const std::vector<MenuEntry>& entries = menu.entries;
    int count = static_cast<int>(entries.size());
    if (count == 0) return 0;

    // Room for the title framed by blanks, and a column on the right for the scroll bar.
    std::size_t textWidth = menu.title.size() + 3;
    for (const MenuEntry& entry : entries) textWidth = std::max(textWidth, entry.text.size() + 2);
    int width = static_cast<int>(std::min<std::size_t>(textWidth + 1, kScreenColumns - 4));
    int visible = std::min(count, kMostVisibleEntries);

    DialogColours colours = PlainDialogColours();
    WindowHandle window = OpenDialogWindow(width, visible, menu.title, colours);
    if (window == kNoWindow) return 0;

    int marked = 0;
    int top = 0;
    for (;;) {
        DrawMenu(entries, top, marked, visible, width, colours);
        switch (WaitDialogKey()) {
        case kKeyUp:
            if (marked > 0) --marked;
            break;
        case kKeyDown:
            if (marked < count - 1) ++marked;
            break;
        case kKeyHome:
            marked = 0;
            break;
        case kKeyEnd:
            marked = count - 1;
            break;
        case kKeyEnter: {
            int chosen = entries[marked].id;
            WinClose(window);
            return chosen;
        }
        case kKeyEsc:
            WinClose(window);
            return 0;
        default:
            break;
        }
        if (marked < top) top = marked;
        if (marked >= top + visible) top = marked - visible + 1;
    }
}
