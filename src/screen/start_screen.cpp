// BuildScreen: the background, the program's five windows with their places, titles,
// frames, shadows and colours, and the three lamps drawn once into the lamp window.
#include "screen/start_screen.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "ground/cp437.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"

namespace {

constexpr std::uint8_t kBackgroundAttribute = 0x03;
constexpr std::uint8_t kShade = 0xB2;  // ▓
constexpr std::uint8_t kMonochrome = 0x07;

// Each line is a newline and sixteen characters; printed three times from interior
// cell (0, 0), they scroll the 20-row interior up twice.
constexpr std::string_view kLampLines[] = {
    "\n                "_cp437, "\n    ▄▄█████▄▄   "_cp437, "\n  ▄███████████▄ "_cp437, "\n ▐█████████████▌"_cp437,
    "\n ▐█████████████▌"_cp437, "\n  ▀███████████▀ "_cp437, "\n    ▀▀█████▀▀   "_cp437,
};
// Three lamps of seven lines give 21 newlines. In the 20-row interior the two scrolls push out the
// blank rows at the top, leaving the lamps on rows 0-5, 7-12 and 14-19.
constexpr int kLampCount = 3;

// Reads runState.videoMode, so it gives the right choice only after BuildScreen has stored the
// mode.
void SetColours(WindowHandle window, std::uint8_t colour) {
    const std::uint8_t a = runState.videoMode == kMonochromeMode ? kMonochrome : colour;
    WinSetColours(window, a, a, a);
}

}  // namespace

void BuildScreen() {
    // Must come before the first drawing: a newline on standard output later would scroll the
    // terminal under the drawn cells.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    ScreenFill(kShade, kBackgroundAttribute);
    // Stored before any window is coloured, because SetColours decides by it.
    runState.videoMode = static_cast<std::uint16_t>(VideoMode());
    MouseHide();

    runState.HeaderWindow = WinCreate(0, 0, 80, 5);
    WinSetTitle(runState.HeaderWindow, " K E L D O  -  V2.2 ", 1);
    WinSetFrame(runState.HeaderWindow, 15);
    SetColours(runState.HeaderWindow, 0x1F);

    runState.DauerTestWindow = WinCreate(2, 6, 76, 15);
    WinSetTitle(runState.DauerTestWindow, " Dauer-Test ", 0);
    WinSetFrame(runState.DauerTestWindow, 0);
    SetColours(runState.DauerTestWindow, 0x0D);

    runState.PerfTestWindow = WinCreate(6, 9, 49, 8);
    WinSetTitle(runState.PerfTestWindow, " Perf-Test ", 2);
    WinSetShadow(runState.PerfTestWindow);
    WinSetFrame(runState.PerfTestWindow, 10);
    SetColours(runState.PerfTestWindow, 0x71);

    runState.AmpelWindow = WinCreate(58, 2, 19, 22);
    WinSetShadow(runState.AmpelWindow);
    WinSetFrame(runState.AmpelWindow, 10);
    SetColours(runState.AmpelWindow, 0x03);
    // The cursor and print calls below name no window; they work on the active one.
    WinAktivieren(runState.AmpelWindow);
    WinSetCursor(0, 0);
    WinShowCursor(0);
    for (int lamp = 0; lamp < kLampCount; ++lamp)
        for (std::string_view line : kLampLines) WinPrintText(line);
    // The finished drawing stays in the window while it is out of sight.
    WinHide(runState.AmpelWindow);

    runState.GraphWindow = WinCreate(0, 0, 80, 25);
    WinSetTitle(runState.GraphWindow, " M O R V A  -  V2.1 ", 1);
    WinSetFrame(runState.GraphWindow, 15);
    SetColours(runState.GraphWindow, 0x70);

    // The order counts: the endurance window is activated last and so is the active one on return.
    WinAktivieren(runState.HeaderWindow);
    WinAktivieren(runState.DauerTestWindow);
}
