// The window stack: showing, hiding, bringing to the front whole, the active window and
// its own cursor, the limit of fifteen shown windows, closing, and WinCreate's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// The shaded background makes it visible where no window covers the screen.
class ToolboxWindowStack : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFakeTerminal();
        ResetToolbox();
        ScreenFill(0xB2, 0x03);
    }
};

// The program's header and lamp window, which overlap in rows 2-4.
struct HeaderAndLamp {
    WindowHandle header;
    WindowHandle lamp;
};

// Printing and cursor setting go to the active window, so each window's text must follow its own
// WinAktivieren. Afterwards the lamp window is in front and active, and each window has its cursor
// just behind its word: "Kopf" at (3, 3) and "Lampe" at (59, 3) on the screen.
HeaderAndLamp ShowHeaderThenLamp() {
    HeaderAndLamp w;
    w.header = WinCreate(0, 0, 80, 5);
    WinSetFrame(w.header, 15);
    WinSetColours(w.header, 0x1F, 0x1F, 0x1F);
    WinAktivieren(w.header);
    WinSetCursor(2, 2);
    WinPrint("Kopf");
    w.lamp = WinCreate(58, 2, 19, 22);
    WinSetFrame(w.lamp, 10);
    WinSetColours(w.lamp, 0x03, 0x03, 0x03);
    WinAktivieren(w.lamp);
    WinSetCursor(0, 0);
    WinPrint("Lampe");
    return w;
}

// Hiding the front window must do two things: make the one behind it active, and show again what
// was covered, the header down to row 4 and the background below it.
TEST_F(ToolboxWindowStack, LampOverHeaderAndBackWhenHidden) {
    HeaderAndLamp w = ShowHeaderThenLamp();
    EXPECT_TRUE(WinIsActive(w.lamp));
    EXPECT_FALSE(WinIsActive(w.header));
    // The lamp's frame lies over the header's rows 2-4 from column 58 on.
    EXPECT_EQ(CellsText(57, 2, 3), " ╒═");
    EXPECT_EQ(CellsText(59, 3, 5), "Lampe");
    EXPECT_EQ(CellsText(57, 4, 2), "═│");
    WinHide(w.lamp);
    EXPECT_TRUE(WinIsActive(w.header));
    EXPECT_TRUE(ScreenShows({.column = 56,
                             .row = 2,
                             .text = {"                       ║",
                                      "                       ║",
                                      "═══════════════════════╝",
                                      "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓"},
                             .attributes = {"", "", "", RepeatedAttribute(0x03, 24)}}));
    EXPECT_EQ(CellsText(0, 4, 3), "╚══");
}

// Bringing a window forward covers the other one where they overlap, without changing its
// contents. Each window keeps its own cursor, so "!" follows "Kopf" and, after the change back,
// "n" follows "Lampe".
TEST_F(ToolboxWindowStack, WindowBehindComesToTheFrontWhole) {
    HeaderAndLamp w = ShowHeaderThenLamp();
    WinAktivieren(w.header);
    EXPECT_TRUE(WinIsActive(w.header));
    // The header now covers the lamp's top two rows; below it the lamp is unchanged.
    EXPECT_EQ(CellsText(58, 2, 3), "   ");
    EXPECT_EQ(CellsText(58, 4, 3), "═══");
    EXPECT_EQ(CellsText(58, 5, 3), "│  ");
    EXPECT_EQ(CellsAttributes(58, 4, 1), "1F");
    // The header's cursor came back with it.
    WinPrint("!");
    EXPECT_EQ(CellsText(3, 3, 5), "Kopf!");
    WinAktivieren(w.lamp);
    EXPECT_EQ(CellsText(58, 2, 3), "╒══");
    EXPECT_EQ(CellsText(59, 3, 5), "Lampe");
    WinPrint("n");
    EXPECT_EQ(CellsText(59, 3, 6), "Lampen");
}

// A hidden window keeps its text, its attributes and its cursor. The attributes set through
// ScreenSetAttr count too, as they were written onto the window while it was in front.
TEST_F(ToolboxWindowStack, HiddenWindowComesBackAsItWasHidden) {
    HeaderAndLamp w = ShowHeaderThenLamp();
    ScreenSetAttr(59, 5, 16, 2, 0x0C);  // a lit lamp
    WinHide(w.lamp);
    WinAktivieren(w.header);
    // Goes to the header; nothing of it may reach the hidden lamp window.
    WinPrint("x");
    WinAktivieren(w.lamp);
    EXPECT_EQ(CellsText(59, 3, 5), "Lampe");
    EXPECT_EQ(CellsAttributes(59, 5, 16), RepeatedAttribute(0x0C, 16));
    WinPrint("!");
    EXPECT_EQ(CellsText(59, 3, 6), "Lampe!");
}

// A second WinAktivieren must not blank the interior or send the cursor home as a first showing
// does; the X still follows "Lampe".
TEST_F(ToolboxWindowStack, ActivatingTheActiveWindowChangesNothing) {
    HeaderAndLamp w = ShowHeaderThenLamp();
    const ScreenSnapshot before = TakeScreenSnapshot();
    WinAktivieren(w.lamp);
    EXPECT_TRUE(ScreenShows(AllRowsOf(before)));
    WinPrint("X");
    EXPECT_EQ(CellsText(59, 3, 6), "LampeX");
}

// 10 x 4 outside leaves 8 x 2 inside. The first showing replaces the background there with blanks
// in the interior attribute, the third colour.
TEST_F(ToolboxWindowStack, FirstShowingBlanksInteriorAndPutsCursorHome) {
    WindowHandle w = WinCreate(10, 10, 10, 4);
    WinSetColours(w, 0, 0, 0x2E);
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.column = 11, .row = 11, .text = {"        "}, .attributes = {RepeatedAttribute(0x2E, 8)}}));
    WinPrint("a");
    EXPECT_EQ(CellsText(11, 11, 1), "a");
    EXPECT_EQ(CellsText(9, 11, 1), "▓");
}

// The windows are 4 columns wide and stand side by side, so the sixteenth would start in column
// 60. Creating it succeeds; only showing it is refused, and the fifteenth stays active.
TEST_F(ToolboxWindowStack, AtMostFifteenWindowsAreShown) {
    std::vector<WindowHandle> windows;
    for (int i = 0; i < 16; ++i) {
        windows.push_back(WinCreate(i * 4, 0, 4, 3));
        ASSERT_NE(windows.back(), kNoWindow);
        WinAktivieren(windows.back());
    }
    EXPECT_TRUE(WinIsActive(windows[14]));
    EXPECT_FALSE(WinIsActive(windows[15]));
    EXPECT_EQ(CellsText(60, 0, 4), "▓▓▓▓");
    // Hiding one makes room, and the refused window can then be shown under its old handle.
    WinHide(windows[0]);
    WinAktivieren(windows[15]);
    EXPECT_TRUE(WinIsActive(windows[15]));
    EXPECT_EQ(CellsText(60, 0, 4), "┌──┐");
}

// Closing the active window makes the one behind it active, as hiding does, but the handle cannot
// bring the window back.
TEST_F(ToolboxWindowStack, CloseFreesTheHandle) {
    HeaderAndLamp w = ShowHeaderThenLamp();
    WinClose(w.lamp);
    EXPECT_TRUE(WinIsActive(w.header));
    EXPECT_EQ(CellsText(58, 5, 3), "▓▓▓");
    WinAktivieren(w.lamp);  // dead: nothing
    EXPECT_TRUE(WinIsActive(w.header));
    EXPECT_EQ(CellsText(58, 5, 3), "▓▓▓");
    // The next window gets a different handle, so the old value kept by a caller does not reach it
    // by mistake.
    WindowHandle next = WinCreate(0, 10, 10, 3);
    EXPECT_NE(next, w.lamp);
}

// No window exists in this test, so none of these values can name one. With no active window,
// WinPrint and WinPutText write nothing either.
TEST_F(ToolboxWindowStack, HandlesThatAreNoWindowDoNothing) {
    for (WindowHandle bad : {kNoWindow, -3, 63, 64, 1000}) {
        WinAktivieren(bad);
        WinSetTitle(bad, "x", 0);
        WinHide(bad);
        WinClose(bad);
        EXPECT_FALSE(WinIsActive(bad));
    }
    WinPrint("nothing");
    WinPutText(0, 0, "nothing");
    EXPECT_EQ(CellsText(0, 0, 7), "▓▓▓▓▓▓▓");
}

// A window must lie wholly on the 80 x 25 screen: 1 + 80 and 1 + 25 are one too many, and negative
// positions are refused. A width of 1 is refused as well, while 2 x 2 in the last corner, 78 + 2 =
// 80 and 23 + 2 = 25, is accepted.
TEST_F(ToolboxWindowStack, WinCreateRefusesGeometryThatDoesNotFit) {
    EXPECT_EQ(WinCreate(1, 0, 80, 5), kNoWindow);
    EXPECT_EQ(WinCreate(0, 1, 80, 25), kNoWindow);
    EXPECT_EQ(WinCreate(-1, 0, 10, 5), kNoWindow);
    EXPECT_EQ(WinCreate(0, -1, 10, 5), kNoWindow);
    EXPECT_EQ(WinCreate(0, 0, 1, 5), kNoWindow);
    EXPECT_NE(WinCreate(0, 0, 80, 25), kNoWindow);
    EXPECT_NE(WinCreate(78, 23, 2, 2), kNoWindow);
}

// Window a is printed into between two showings of b. Hiding b the second time must show a as it
// is now, not as it was when b first covered it.
TEST_F(ToolboxWindowStack, HidingShowsTheOtherWithItsCurrentContents) {
    WindowHandle a = WinCreate(0, 6, 30, 6);
    WindowHandle b = WinCreate(10, 8, 30, 6);
    WinAktivieren(a);
    WinAktivieren(b);
    WinHide(b);
    WinPrint("neu in a");
    WinAktivieren(b);
    WinHide(b);
    EXPECT_EQ(CellsText(1, 7, 8), "neu in a");
    EXPECT_TRUE(WinIsActive(a));
    WinHide(b);  // not shown: no effect
    EXPECT_TRUE(WinIsActive(a));
}

}  // namespace
