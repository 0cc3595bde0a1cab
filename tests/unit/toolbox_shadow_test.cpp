// Drop shadows: where they fall, how they look in colour and in monochrome, where they
// do not fit, and what a direct write onto them does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Each test starts with no windows and a colour terminal; the monochrome test replaces it before
// it draws.
class ToolboxShadow : public ::testing::Test {
protected:
    FakeTerminal* terminal = nullptr;
    void SetUp() override {
        terminal = &InstallFakeTerminal();
        ResetToolbox();
    }
    // The performance window: x 6, y 9, 49 x 8, so the shadow takes columns 55-56 of
    // rows 10-17 and row 17 from column 8 on.
    WindowHandle ShowShadowedWindow() {
        // The background has to be there before the window, since the shadow is laid over what is
        // already shown. Row 17 is the row just below the window (9 + 8) and has a different
        // character in each column, so a shadow that moved or replaced text would be noticed.
        ScreenFill(0xB2, 0x03);
        ScreenPutText(0, 17, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        WindowHandle w = WinCreate(6, 9, 49, 8);
        // Before the first WinAktivieren, because a shadow asked for after a window's first
        // showing does not appear.
        WinSetShadow(w);
        WinSetColours(w, 0x71, 0x71, 0x71);
        WinAktivieren(w);
        return w;
    }
};

// The letters in the attribute strings stand for the values in `legend`. The text under the shadow
// stays readable in row 17, and only its attribute changes.
TEST_F(ToolboxShadow, ColourShadowKeepsCharactersInAttributeEight) {
    ShowShadowedWindow();
    // The first row has no shadow; row 17 keeps columns 6-7 and is shadow from 8 to 56.
    const std::string side = "▓▓▓▓▓▓│                                               │▓▓▓▓▓";
    // 60 columns: 6 of background, 49 of window, 2 of shadow and 3 of background again.
    const std::string shadowed = "bbbbbb" + std::string(49, 'w') + "ssbbb";
    EXPECT_TRUE(ScreenShows({.row = 9,
                             .text = {"▓▓▓▓▓▓┌───────────────────────────────────────────────┐▓▓▓▓▓", side, side, side, side, side, side,
                                      "▓▓▓▓▓▓└───────────────────────────────────────────────┘▓▓▓▓▓",
                                      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX",
                                      "▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓"},
                             .attributes = {"bbbbbb" + std::string(49, 'w') + "bbbbb", shadowed, shadowed, shadowed,
                                            shadowed, shadowed, shadowed, shadowed,
                                            "bbbbbbbb" + std::string(49, 's') + "bbb", std::string(60, 'b')},
                             .legend = {{'b', 0x03}, {'w', 0x71}, {'s', 0x08}}}));
}

// In monochrome the characters under the shadow are replaced by light shade, unlike in colour.
// Columns 6 and 7 of row 17 still show "67" in 03, because the bottom shadow starts two columns in
// from the window's left edge.
TEST_F(ToolboxShadow, MonochromeShadowIsLightShadeInSeven) {
    terminal = &InstallFakeTerminal(FakeColours::kNone);
    ShowShadowedWindow();
    EXPECT_EQ(CellsText(55, 10, 2), "░░");
    EXPECT_EQ(CellsAttributes(55, 10, 2), "0707");
    EXPECT_TRUE(ScreenShows({.column = 6,
                             .row = 17,
                             .text = {"67" + RepeatedText("░", 49)},
                             .attributes = {"0303" + RepeatedAttribute(0x07, 49)}}));
}

// The cursor (54, 9) inside the full-screen window is (55, 10) on the screen. The front window's
// right frame is in column 54 and its shadow takes x and y but not z. Hiding it brings back all
// three letters in the back window's 1E.
TEST_F(ToolboxShadow, ShadowFallsOverWindowsBehindAndGoesWithItsWindow) {
    ScreenFill(0xB2, 0x03);
    WindowHandle back = WinCreate(0, 0, 80, 25);
    WinSetColours(back, 0x1F, 0x1F, 0x1E);
    WinAktivieren(back);
    WinSetCursor(54, 9);
    WinPrint("xyz");
    WindowHandle front = WinCreate(6, 9, 49, 8);
    WinSetShadow(front);
    WinAktivieren(front);
    EXPECT_EQ(CellsText(54, 10, 3), "│xy");
    EXPECT_EQ(CellsAttributes(55, 10, 2), "0808");
    WinHide(front);
    EXPECT_EQ(CellsText(55, 10, 3), "xyz");
    EXPECT_EQ(CellsAttributes(55, 10, 3), "1E1E1E");
}

// A shadow needs two free columns on the right and one free row below: x + w + 2 <= 80 and y + h +
// 1 <= 25. 59 + 19 + 2 = 80 still fits, 60 gives 81. If one direction has no room the shadow is
// left out altogether: with y = 1 and h = 24 the right side stays plain too.
TEST_F(ToolboxShadow, ShadowOnlyWhereItFitsAndBeforeTheFirstShowing) {
    struct Case {
        int x, y, w, h;
        bool fits;
    };
    for (const Case& c : {Case{58, 2, 19, 22, true}, Case{59, 2, 19, 22, true}, Case{60, 2, 19, 22, false}, Case{0, 0, 78, 24, true},
                          Case{0, 1, 78, 24, false}, Case{0, 0, 79, 5, false}}) {
        ResetToolbox();
        ScreenFill(0xB2, 0x03);
        WindowHandle w = WinCreate(c.x, c.y, c.w, c.h);
        WinSetShadow(w);
        WinAktivieren(w);
        // The first cell of the right-hand shadow: just beside the window, one row below its top.
        const int column = c.x + c.w;
        const int row = c.y + 1;
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + ScreenDump());
        // Stops the test before it reads a cell beyond the right edge.
        ASSERT_LT(column, kScreenColumns);
        EXPECT_EQ(CellsAttributes(column, row, 1), c.fits ? "08" : "03");
    }
    // Here there is room enough, but the shadow is asked for only after the window has been shown
    // once; showing it again does not add one.
    ResetToolbox();
    ScreenFill(0xB2, 0x03);
    WindowHandle late = WinCreate(10, 2, 10, 5);
    WinAktivieren(late);
    WinHide(late);
    WinSetShadow(late);
    WinAktivieren(late);
    EXPECT_EQ(CellsAttributes(20, 3, 2), "0303");
}

// Text written onto the shadow keeps the shadow's 08, and an attribute set there keeps the
// character. Both belong to the shadow: when the window is hidden the background beneath appears
// untouched, and showing the window again gives 08.
TEST_F(ToolboxShadow, DirectWritesOntoAShadowShowAndLeaveWithIt) {
    WindowHandle w = ShowShadowedWindow();
    ScreenPutText(55, 12, "AB");
    EXPECT_EQ(CellsText(55, 12, 2), "AB");
    EXPECT_EQ(CellsAttributes(55, 12, 2), "0808");
    ScreenSetAttr(55, 13, 2, 1, 0x4F);
    EXPECT_EQ(CellsText(55, 13, 2), "▓▓");
    EXPECT_EQ(CellsAttributes(55, 13, 2), "4F4F");
    WinHide(w);
    EXPECT_EQ(CellsText(55, 12, 2), "▓▓");
    EXPECT_EQ(CellsAttributes(55, 12, 2), "0303");
    EXPECT_EQ(CellsAttributes(55, 13, 2), "0303");
    WinAktivieren(w);
    EXPECT_EQ(CellsAttributes(55, 12, 2), "0808");
}

// The fill must leave neither the window's 71 nor the shadow's 08 in any of the 25 rows.
TEST_F(ToolboxShadow, FullScreenFillCoversShadowsToo) {
    ShowShadowedWindow();
    ScreenFill(0xB2, 0x03);
    EXPECT_TRUE(ScreenShows({.attributes = std::vector<std::string>(kScreenRows, RepeatedAttribute(0x03, 80))}));
}

}  // namespace
