// The speed bar: the last measured speed as a bar over a KB/s scale in the board
// window along the bottom of the screen. The window is made, and the board identified
// for its title (by the kernel's name of the adapter where the probes find none), at the
// first showing; the scale is the finest of five that keeps the bar within the window.
#include "screen/speed_bar.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ground/cp437.h"
#include "screen/adapter_line.h"
#include "state/run_state.h"
#include "station/board_identification.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kBoardX = 0;
constexpr int kBoardY = 22;
constexpr int kBoardWidth = 80;
constexpr int kBoardHeight = 3;
constexpr int kTitleCentred = 1;
constexpr int kFrameStyle = 0;
constexpr int kBarColumn = 1;
constexpr int kBarRow = 23;
constexpr std::int64_t kInteriorWidth = 78;

constexpr std::uint8_t kWindowColour = 0x1F;
constexpr std::uint8_t kWindowMono = 0x07;
constexpr std::uint8_t kBarColour = 0x50;
constexpr std::uint8_t kBarMono = 0x70;

struct Scale {
    std::int64_t below;  // the first scale whose limit lies above the speed is taken
    std::string_view firstText;
    std::string_view secondText;
};

constexpr Scale kScales[] = {
    {400, "├──────50├──────100├──────150├──────200├──────250├──────300"_cp437, "├──────350├──────4"_cp437},
    {600, "├──────75├──────150├──────225├──────300├──────375├──────450"_cp437, "├──────525├──────6"_cp437},
    {800, "├─────100├──────200├──────300├──────400├──────500├──────600"_cp437, "├──────700├──────8"_cp437},
    {1200, "├─────150├──────300├──────450├──────600├──────750├──────900"_cp437, "├─────1050├─────12"_cp437},
    {0, "├─────200├──────400├──────600├──────800├─────1000├─────1200"_cp437, "├─────1400├─────16"_cp437},
};

// Cells of bar for the speed on each scale. The 7.5 KB/s scale takes the largest whole
// number strictly below (s + 3) * 2 / 15, one cell short where that is exact.
std::int64_t BarWidth(std::size_t scale, std::int64_t s) {
    switch (scale) {
    case 0: return (s + 3) / 5;
    case 1: return ((s + 3) * 2 + 14) / 15 - 1;
    case 2: return (s + 3) / 10;
    case 3: return (s + 3) / 15;
    default: return (s + 3) / 20;
    }
}

std::size_t ChooseScale(std::int64_t s) {
    std::size_t scale = 0;
    while (scale + 1 < std::size(kScales) && s >= kScales[scale].below) ++scale;
    return scale;
}

}  // namespace

std::string AdapterTitle(int boardCode) {
    std::string_view title = BoardTitle(boardCode);
    if (title != BoardTitle(0) || runState.adapter.name.empty()) return std::string(title);
    return " " + runState.adapter.name + " ";
}

void ShowSpeedBar() {
    bool monochrome = runState.videoMode == kMonochromeMode;
    if (runState.BoardWindow == kNoWindow) {
        runState.BoardWindow = WinCreate(kBoardX, kBoardY, kBoardWidth, kBoardHeight);
        WinSetTitle(runState.BoardWindow, AdapterTitle(IdentifyBoard()), kTitleCentred);
        WinSetFrame(runState.BoardWindow, kFrameStyle);
    }
    WinAktivieren(runState.BoardWindow);
    std::uint8_t windowAttribute = monochrome ? kWindowMono : kWindowColour;
    // Recolouring the interior also takes away a longer bar of the previous showing.
    WinSetColours(runState.BoardWindow, windowAttribute, windowAttribute, windowAttribute);
    WinSetCursor(0, 0);

    // The whole speed, not its low 16 bits: a fast link must not wrap to a short bar.
    std::int64_t speed = runState.lastSpeed < 0 ? 0 : runState.lastSpeed;
    std::size_t scale = ChooseScale(speed);
    std::int64_t width = BarWidth(scale, speed);
    WinPrintText(kScales[scale].firstText);
    WinPrintText(kScales[scale].secondText);
    if (width >= kInteriorWidth) width = kInteriorWidth;

    ScreenSetAttr(kBarColumn, kBarRow, static_cast<int>(width), 1, monochrome ? kBarMono : kBarColour);
    // Under the bar, on the frame that the colours above have just drawn afresh.
    ShowAdapterLine();
}
