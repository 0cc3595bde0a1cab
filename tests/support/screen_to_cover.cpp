// The screen that the dialog tests cover.
#include "support/screen_to_cover.h"

#include "toolbox/toolbox.h"

void DrawScreenToCover() {
    ScreenFill(0xB2, 0x03);
    WindowHandle endurance = WinCreate(2, 6, 76, 15);
    WinSetColours(endurance, 0x0D, 0x0D, 0x0D);
    WinAktivieren(endurance);
    // More lines than the window holds: it has scrolled, as in a run.
    for (int i = 0; i < 20; ++i) WinPrint("Read/Write/Verify Overlayed  64 * %d\n", 4096 - i * 512);
}
