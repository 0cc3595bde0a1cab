// HelpShow: the toolbox's text viewer. Eight lines at a time in a window of its own,
// each line from column 1 of a 54-column text area; a scroll bar right of it shows where
// the view stands in the text. The window is gone again when the call returns.
#include <algorithm>
#include <string_view>
#include <vector>

#include "toolbox/dialog_window.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kViewerRows = 8;
constexpr int kTextAreaWidth = 54;
constexpr int kScrollBarColumn = kTextAreaWidth;
void DrawScrollBar(int top, int lastTop) {
    for (int row = 0; row < kViewerRows; ++row)
        WinPutText(kScrollBarColumn, row, std::string(1, static_cast<char>(ScrollBarCell(row, kViewerRows, top, lastTop))));
}

void DrawText(const std::vector<std::string>& lines, int top) {
    int count = static_cast<int>(lines.size());
    for (int row = 0; row < kViewerRows; ++row) {
        std::string_view line = top + row < count ? std::string_view(lines[top + row]) : std::string_view();
        WinPutText(0, row, FittedText(" " + std::string(line), kTextAreaWidth));
    }
}

}  // namespace

void HelpShow(std::string_view title, const std::vector<std::string>& lines) {
    WindowHandle window = OpenDialogWindow(kTextAreaWidth + 1, kViewerRows, title, PlainDialogColours());
    if (window == kNoWindow) return;

    int lastTop = std::max(0, static_cast<int>(lines.size()) - kViewerRows);
    int top = 0;
    for (;;) {
        DrawText(lines, top);
        DrawScrollBar(top, lastTop);
        switch (WaitDialogKey()) {
        case kKeyUp:
            if (top > 0) --top;
            break;
        case kKeyDown:
            if (top < lastTop) ++top;
            break;
        case kKeyHome:
            top = 0;
            break;
        case kKeyEnd:
            top = lastTop;
            break;
        case kKeyEsc:
            WinClose(window);
            return;
        default:
            break;
        }
    }
}
