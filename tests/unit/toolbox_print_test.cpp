// Printing into the active window (wrapping, scrolling, line ends), the interior writes
// that stop after the last cell, and the direct screen writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ground/cp437.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// A window at (10, 5) with a 6 x 3 interior from (11, 6), interior attribute 1E.
class ToolboxPrint : public ::testing::Test {
protected:
    // The window that is active at the start of each test, with its cursor in the top left
    // interior cell.
    WindowHandle window = kNoWindow;
    void SetUp() override {
        InstallFakeTerminal();
        ResetToolbox();
        // A patterned background, so that a write that misses the window shows up against it.
        ScreenFill(0xB2, 0x03);
        window = WinCreate(10, 5, 8, 5);
        WinSetColours(window, 0x1F, 0x1F, 0x1E);
        WinAktivieren(window);
    }
    // Interior rows from `first` on, as the screen should show them.
    static ScreenRows Interior(int first, std::vector<std::string> rows) {
        // One cell in from the frame at (10, 5). Only the text is compared; tests that care about
        // attributes spell out the rows themselves.
        return {.column = 11, .row = 6 + first, .text = std::move(rows)};
    }
};

// Six characters fill the first row exactly, and the seventh goes to the start of the next one.
TEST_F(ToolboxPrint, FormatsAndWrapsAtTheRightEdge) {
    WinPrint("%s-%03d", "ab", 7);
    EXPECT_TRUE(ScreenShows(Interior(0, {"ab-007"})));
    WinPrint("x");
    EXPECT_TRUE(ScreenShows(Interior(0, {"ab-007", "x     "})));
}

// 18 characters fill all 3 x 6 cells, and writing the last one scrolls at once: the row of 1s is
// gone and the bottom row is already blank. The "4" therefore lands there without a second scroll.
TEST_F(ToolboxPrint, ScrollsUpPastTheBottomRowWithABlankRowInTheInteriorAttribute) {
    WinPrint("111111222222333333");
    EXPECT_TRUE(ScreenShows({.column = 11,
                             .row = 6,
                             .text = {"222222", "333333", "      "},
                             .attributes = {"", "", RepeatedAttribute(0x1E, 6)}}));
    WinPrint("4");
    // The frame does not scroll.
    EXPECT_TRUE(ScreenShows({.column = 10, .row = 5, .text = {"┌──────┐", "│222222│", "│333333│", "│4     │", "└──────┘"}}));
}

// The carriage return goes back to column 0 of the same row and erases nothing, so X replaces only
// the c. The newline goes to column 0 of the next row.
TEST_F(ToolboxPrint, NewlineAndCarriageReturn) {
    WinPrint("ab\ncd\rX\n");
    EXPECT_TRUE(ScreenShows(Interior(0, {"ab    ", "Xd    ", "      "})));
    WinPrint("\nunten");  // a newline on the bottom row scrolls
    EXPECT_TRUE(ScreenShows(Interior(0, {"Xd    ", "      ", "unten "})));
}

// Three cells were recoloured beforehand. Printing changes characters only, so the fourth letter
// shows the interior's 1E.
TEST_F(ToolboxPrint, PrintKeepsTheAttributesOfTheCells) {
    ScreenSetAttr(11, 6, 3, 1, 0x4C);
    WinPrint("abcd");
    EXPECT_EQ(CellsAttributes(11, 6, 4), "4C4C4C1E");
}

// The interior's columns are 0-5 and its rows 0-2, so (5, 2) is the last cell a cursor can be set
// to.
TEST_F(ToolboxPrint, CursorIsRefusedOutsideTheInteriorAndCleared) {
    WinSetCursor(5, 2);
    WinPrint("a");  // last cell: the interior scrolls at once
    EXPECT_TRUE(ScreenShows(Interior(1, {"     a"})));
    // All three positions lie just outside. The cursor stays where the scroll left it, at the
    // start of the bottom row, and the b appears there.
    WinSetCursor(6, 0);
    WinSetCursor(0, 3);
    WinSetCursor(-1, 0);
    WinPrint("b");
    EXPECT_TRUE(ScreenShows(Interior(2, {"b     "})));
    WinClear();
    EXPECT_TRUE(ScreenShows(Interior(0, {"      ", "      ", "      "})));
    WinPrint("c");
    EXPECT_TRUE(ScreenShows(Interior(0, {"c     "})));
}

// 301 characters in rows of six are 50 full rows and one more, the D. The text scrolls through the
// window many times, and its very end must still arrive.
TEST_F(ToolboxPrint, LongTextIsPrintedWhole) {
    std::string text(298, 'z');
    text += "END";
    WinPrint("%s", text.c_str());
    EXPECT_TRUE(ScreenShows(Interior(1, {"zzzzEN", "D     "})));
}

// From column 4 of row 1 there are 2 + 6 = 8 cells left, so "abcdefgh" is written and the rest
// dropped. WinPrint would have scrolled here.
TEST_F(ToolboxPrint, PutTextWrapsAndStopsAfterTheLastInteriorCell) {
    WinPutText(4, 1, "abcdefghijklmnop");
    // No scrolling, and the characters take the interior's attribute.
    EXPECT_TRUE(ScreenShows({.column = 10,
                             .row = 6,
                             .text = {"│      │", "│    ab│", "│cdefgh│", "└──────┘"},
                             .attributes = {"", "1F1E1E1E1E1E1E1F", "", ""}}));
}

// The seventh letter wraps into the next row and takes the given attribute with it; the cell
// beside it keeps 1E.
TEST_F(ToolboxPrint, PutTextAttrWritesTheAttributeAndNothingOutside) {
    WinPutTextAttr(0, 0, "Maximal", 0x4F);
    EXPECT_TRUE(ScreenShows({.column = 11,
                             .row = 6,
                             .text = {"Maxima", "l     "},
                             .attributes = {RepeatedAttribute(0x4F, 6), "4F1E"}}));
    // These four start one cell beyond the right, bottom, top and right edges in turn. None may
    // touch the frame or wrap into the interior.
    WinPutTextAttr(6, 0, "x", 0x4F);
    WinPutText(0, 3, "x");
    WinPutChar(0, -1, 'x', 0x4F);
    WinPutChar(6, 2, 'x', 0x4F);
    EXPECT_TRUE(ScreenShows({.column = 10, .row = 5, .text = {"┌──────┐", "│Maxima│"}}));
    // The last interior cell is still inside: (5, 2) is (16, 8) on the screen.
    WinPutChar(5, 2, 0xB4, 0x2A);
    EXPECT_EQ(CellsText(16, 8, 1), "┤");
    EXPECT_EQ(CellsAttributes(16, 8, 1), "2A");
}

// The screen counts as one run of cells: four characters fit from column 76 and the others go on
// at column 0 of the next row. After (79, 24) there is no next cell, so the c is dropped.
TEST_F(ToolboxPrint, ScreenPutTextWritesConsecutiveCellsKeepingAttributes) {
    ScreenPutText(76, 0, "12345678");
    EXPECT_TRUE(ScreenShows({.column = 76, .row = 0, .text = {"1234"}, .attributes = {"03030303"}}));
    EXPECT_EQ(CellsText(0, 1, 4), "5678");
    ScreenPutText(78, 24, "abc");
    EXPECT_EQ(CellsText(78, 24, 2), "ab");
    // Over a window: its cells, in its attributes.
    ScreenPutText(9, 6, "[ok]");
    EXPECT_TRUE(ScreenShows({.column = 9, .row = 6, .text = {"[ok]    │"}, .attributes = {"031F1E1E1E1E1E1E1F"}}));
}

// A width or height of 0 still colours one cell. An area of 5 x 5 from (78, 23) is cut to the 2 x
// 2 cells left on the screen, and the characters stay.
TEST_F(ToolboxPrint, ScreenSetAttrCountsZeroAsOne) {
    ScreenSetAttr(0, 0, 0, 0, 0x5A);
    EXPECT_EQ(CellsAttributes(0, 0, 2), "5A03");
    EXPECT_EQ(CellsAttributes(0, 1, 1), "03");
    ScreenSetAttr(78, 23, 5, 5, 0x50);
    EXPECT_EQ(CellsAttributes(77, 23, 3), "035050");
    EXPECT_EQ(CellsAttributes(78, 24, 2), "5050");
    EXPECT_EQ(CellsText(78, 24, 2), "▓▓");
}

// The window from SetUp is in view, so its frame and interior must be overwritten as well.
TEST_F(ToolboxPrint, ScreenFillFillsAllCellsWindowsIncluded) {
    ScreenFill(' ', 0x03);
    EXPECT_TRUE(ScreenShows({.text = std::vector<std::string>(kScreenRows, std::string(80, ' ')),
                             .attributes = std::vector<std::string>(kScreenRows, RepeatedAttribute(0x03, 80))}));
}

// The leading newline leaves interior row 0 empty, so the heading is on screen row 8. The interior
// is 74 wide, and the 64 shade characters, printed one per call, stay on one row.
TEST_F(ToolboxPrint, EnduranceRowOfShadeCharacters) {
    WindowHandle endurance = WinCreate(2, 6, 76, 15);
    WinAktivieren(endurance);
    WinPrint("\nRead/Write/Verify Overlayed  64 * %d\n", 4096);
    for (int i = 0; i < 64; ++i) WinPrint("%s", std::string("▒"_cp437).c_str());
    EXPECT_TRUE(ScreenShows(
        {.column = 3, .row = 8, .text = {"Read/Write/Verify Overlayed  64 * 4096", RepeatedText("▒", 64) + " "}}));
}

}  // namespace
