// Frames of all sixteen styles, titles in their six alignments and the length limit,
// and the separator lines of ScreenLine with their joins and weights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground/cp437.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Creates windows on an empty toolbox with a fake terminal and compares the characters and
// attributes of the screen cells with expected text. A window's frame, title and colours are
// stored when they are set and reach the screen when it is activated, or at once if it is already
// active. Most checks therefore follow a WinAktivieren call. Loops over several cases reset the
// toolbox for each one, so no earlier window stays on the screen.
class ToolboxFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // The terminal goes in first because it decides the video mode, and the default colours of
        // new windows depend on that mode.
        InstallFakeTerminal();
        ResetToolbox();
    }
};

// Top-left, top-right, bottom-left, bottom-right, top line, bottom line, left, right.
const std::vector<std::string> kStyles = {
    "┌┐└┘──││", "╓┐╙┘──║│", "┌┐╘╛─═││", "╓┐╚╛─═║│", "┌╖└╜──│║", "╓╖╙╜──║║", "┌╖╘╝─═│║", "╓╖╚╝─═║║",
    "╒╕└┘═─││", "╔╕╙┘═─║│", "╒╕╘╛══││", "╔╕╚╛══║│", "╒╗└╜═─│║", "╔╗╙╜═─║║", "╒╗╘╝══│║", "╔╗╚╝══║║",
};

std::string Piece(const std::string& chars, int index) {
    // A frame character takes three bytes in UTF-8 but one in code page 437, so the index picks a
    // whole character only after the conversion.
    std::string bytes = cp437::FromUtf8(chars);
    return cp437::ToUtf8(bytes.substr(static_cast<std::size_t>(index), 1));
}

TEST_F(ToolboxFrames, EveryStyleDrawsItsEightCharacters) {
    for (int style = 0; style < 16; ++style) {
        ResetToolbox();
        WindowHandle w = WinCreate(10, 5, 6, 4);
        WinSetFrame(w, style);
        WinAktivieren(w);
        // The style number is a set of bits for the double sides: 1 left, 2 bottom, 4 right, 8
        // top. Style 9 is 8 + 1, so its top and left are double and the other two sides single.
        const std::string& c = kStyles[static_cast<std::size_t>(style)];
        SCOPED_TRACE("style " + std::to_string(style) + ScreenDump());
        const std::string side = Piece(c, 6) + "    " + Piece(c, 7);
        EXPECT_TRUE(ScreenShows({.column = 10,
                                 .row = 5,
                                 .text = {Piece(c, 0) + RepeatedText(Piece(c, 4), 4) + Piece(c, 1), side, side,
                                          Piece(c, 2) + RepeatedText(Piece(c, 5), 4) + Piece(c, 3)}}));
    }
}

// Numbers out of range are ignored, not reduced: 16 cut to its low four bits would be style 0 and
// show a single frame here.
TEST_F(ToolboxFrames, StylesBeyondFifteenLeaveTheFrame) {
    WindowHandle w = WinCreate(10, 5, 6, 4);
    WinSetFrame(w, 15);
    WinSetFrame(w, 16);
    WinSetFrame(w, -1);
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.column = 10, .row = 5, .text = {"╔════╗"}}));
}

// The frame has attribute 71 and the interior 70, so the second row changes attribute after its
// first cell and before its last.
TEST_F(ToolboxFrames, NewWindowHasSingleFrameAndDefaultColours) {
    WindowHandle w = WinCreate(0, 0, 5, 3);
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.text = {"┌───┐", "│   │"}, .attributes = {"7171717171", "7170707071"}}));
}

TEST_F(ToolboxFrames, NewWindowInMonochromeIsAllSeven) {
    InstallFakeTerminal(FakeColours::kNone);
    ResetToolbox();
    WindowHandle w = WinCreate(0, 0, 5, 3);
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.attributes = {"0707070707", "0707070707"}}));
}

struct TitleCase {
    int alignment;
    int row;  // absolute
    int start;
};

// Alignments 0 to 2 are left, centre and right in the top line, 3 to 5 the same in the bottom
// line, row 9 + 8 - 1 = 16. Left and right titles keep two cells from the window's edge: 6 + 2 =
// 8, and 6 + 49 - 2 - 11 = 42.
TEST_F(ToolboxFrames, TitlesStandWhereTheirAlignmentSays) {
    // A window at x 6, y 9, 49 x 8 with an 11-character title.
    const std::vector<TitleCase> cases = {
        {0, 9, 8}, {1, 9, 6 + (49 - 11) / 2}, {2, 9, 42}, {3, 16, 8}, {4, 16, 6 + (49 - 11) / 2}, {5, 16, 42},
    };
    for (const TitleCase& c : cases) {
        ResetToolbox();
        WindowHandle w = WinCreate(6, 9, 49, 8);
        WinSetTitle(w, " Perf-Test ", c.alignment);
        // The colours are given in the order title, frame, interior.
        WinSetColours(w, 0x4E, 0x71, 0x70);
        WinAktivieren(w);
        SCOPED_TRACE("alignment " + std::to_string(c.alignment) + ScreenDump());
        EXPECT_TRUE(ScreenShows({.column = c.start, .row = c.row, .text = {" Perf-Test "}, .attributes = {RepeatedAttribute(0x4E, 11)}}));
        EXPECT_EQ(CellsText(c.start - 1, c.row, 1), "─");
        EXPECT_EQ(CellsText(c.start + 11, c.row, 1), "─");
        EXPECT_EQ(CellsAttributes(c.start - 1, c.row, 1), "71");
        // The line without the title must be unbroken between its corners, 49 - 2 = 47 cells.
        const int otherRow = c.row == 9 ? 16 : 9;
        EXPECT_TRUE(ScreenShows({.column = 7, .row = otherRow, .text = {RepeatedText("─", 47)}}));
    }
}

// The title has 20 characters, so it starts at (80 - 20) / 2 = 30; the comparison takes in one
// frame cell on either side.
TEST_F(ToolboxFrames, HeaderTitleIsCentredOnColumnsThirtyToFortyNine) {
    WindowHandle w = WinCreate(0, 0, 80, 5);
    WinSetTitle(w, " K E L D O  -  V2.2 ", 1);
    WinSetFrame(w, 15);
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.column = 29, .row = 0, .text = {"═ K E L D O  -  V2.2 ═"}}));
}

TEST_F(ToolboxFrames, TitleLongerThanWidthLessFourChangesNothing) {
    WindowHandle w = WinCreate(0, 0, 10, 3);
    WinSetTitle(w, "abc", 0);
    WinSetTitle(w, "1234567", 0);  // 7 > 10 - 4
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.row = 0, .text = {"┌─abc────┐"}}));
    // The limit leaves a corner and one line cell at each end. The window is active by now, so the
    // new title shows without another activation.
    WinSetTitle(w, "123456", 0);  // exactly 10 - 4
    EXPECT_TRUE(ScreenShows({.row = 0, .text = {"┌─123456─┐"}}));
}

TEST_F(ToolboxFrames, TitleKeepsItsOwnCopy) {
    WindowHandle w = WinCreate(0, 0, 20, 3);
    {
        std::string title = " Titel ";
        WinSetTitle(w, title, 0);
        // The caller's string is changed and then destroyed before the window is first drawn, so a
        // kept reference would show here.
        title = "XXXXXXX";
    }
    WinAktivieren(w);
    EXPECT_TRUE(ScreenShows({.column = 2, .row = 0, .text = {" Titel "}}));
}

// The two windows do not overlap, so the inactive one stays in full view and any early redraw of
// it would be seen.
TEST_F(ToolboxFrames, ChangesToAnInactiveWindowWaitForItsActivation) {
    WindowHandle back = WinCreate(0, 0, 20, 5);
    WindowHandle front = WinCreate(30, 0, 20, 5);
    WinAktivieren(back);
    WinAktivieren(front);
    WinSetFrame(back, 15);
    WinSetTitle(back, "neu", 0);
    WinSetColours(back, 0, 0x1F, 0x1E);
    EXPECT_TRUE(ScreenShows({.row = 0, .text = {"┌─────"}}));
    EXPECT_EQ(CellsAttributes(1, 1, 1), "70");
    WinAktivieren(back);
    EXPECT_TRUE(ScreenShows({.row = 0, .text = {"╔═neu═"}}));
    EXPECT_EQ(CellsAttributes(0, 0, 2), "1F1F");
    EXPECT_EQ(CellsAttributes(2, 0, 1), "71");  // title attribute left unchanged by 0
    EXPECT_EQ(CellsAttributes(1, 1, 1), "1E");
}

TEST_F(ToolboxFrames, ColoursOfTheActiveWindowRecolourTheInteriorKeepingCharacters) {
    WindowHandle w = WinCreate(0, 0, 10, 4);
    WinAktivieren(w);
    WinPrint("abc");
    // Cells coloured one by one lose that colour again: the window's new interior attribute
    // replaces it everywhere, while the text stays.
    ScreenSetAttr(1, 1, 3, 1, 0x4F);
    EXPECT_EQ(CellsAttributes(1, 1, 3), "4F4F4F");
    WinSetColours(w, 0x03, 0x03, 0x03);
    EXPECT_EQ(CellsText(1, 1, 3), "abc");
    EXPECT_TRUE(ScreenShows({.attributes = {RepeatedAttribute(0x03, 10), RepeatedAttribute(0x03, 10)}}));
}

// One of the two lengths is 0 and the other gives the direction. The joins use the same bits as
// the frame styles, so 1 makes the left end meet a double side, 4 the right, 8 the top and 2 the
// bottom. Weight 0 draws a single line, 1 a double one.
struct LineCase {
    int horizontalLength;
    int verticalLength;
    int joins;
    int weight;
    std::string expected;  // the cells along the line
};

std::string LineCells(int column, int row, const LineCase& c) {
    if (c.verticalLength == 0) return CellsText(column, row, c.horizontalLength);
    std::string text;
    for (int i = 0; i < c.verticalLength; ++i) text += CellsText(column, row + i, 1);
    return text;
}

TEST_F(ToolboxFrames, ScreenLineJoinsItsEndsToTheFrameSides) {
    const std::vector<LineCase> cases = {
        {6, 0, 0, 0, "├────┤"}, {6, 0, 15, 0, "╟────╢"}, {6, 0, 1, 0, "╟────┤"}, {6, 0, 4, 0, "├────╢"},
        {6, 0, 0, 1, "╞════╡"}, {6, 0, 15, 1, "╠════╣"}, {0, 5, 0, 0, "┬│││┴"},  {0, 5, 15, 0, "╤│││╧"},
        {0, 5, 8, 0, "╤│││┴"},  {0, 5, 2, 0, "┬│││╧"},  {0, 5, 0, 1, "╥║║║╨"},  {0, 5, 15, 1, "╦║║║╩"},
        {2, 0, 0, 0, "├┤"},
    };
    for (const LineCase& c : cases) {
        ResetToolbox();
        ScreenFill(' ', 0x07);
        ScreenLine(3, 4, c.horizontalLength, c.verticalLength, 0x0E, c.joins, c.weight);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LineCells(3, 4, c), c.expected);
        EXPECT_EQ(CellsAttributes(3, 4, 1), "0E");
        // The cell before the line must stay blank, so the join lies inside the given length; a
        // length of 2 is nothing but its two ends.
        EXPECT_EQ(CellsText(2, 4, 1), " ");
    }
}

TEST_F(ToolboxFrames, SeparatorOfTheErrorWindowJoinsItsDoubleSides) {
    ScreenFill(0xB2, 0x03);
    WindowHandle w = WinCreate(4, 8, 72, 9);
    WinSetFrame(w, 15);
    WinSetColours(w, 0x0E, 0x0E, 0x0E);
    WinAktivieren(w);
    // The line takes screen coordinates and the window's full width, so its ends replace the
    // frame's own side cells. Joins 15 match frame style 15, and the background at column 3 is
    // untouched.
    ScreenLine(4, 10, 72, 0, 0x0E, 15, 0);
    EXPECT_TRUE(ScreenShows({.column = 3,
                             .row = 10,
                             .text = {"▓╟" + RepeatedText("─", 70) + "╢"},
                             .attributes = {"03" + RepeatedAttribute(0x0E, 72)}}));
}

}  // namespace
