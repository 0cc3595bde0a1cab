// MenuRun and HelpShow driven with keys on the cell model: the bar and its moves
// without wrap-around, scrolling of a list that does not fit, Enter and Esc; the
// viewer's eight lines, Up/Down/Home/End and its scroll marks; both windows gone
// afterwards with the screen under them as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground/cp437.h"
#include "support/fake_terminal.h"
#include "support/key_script.h"
#include "support/screen_cells.h"
#include "support/screen_to_cover.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// A menu with this title is 30 cells wide inside, centred: interior columns 25-54.
const std::string kTitle = "Index der Hilfsbildschirme";
// Half of what the 30 cells leave over on an 80-column screen: (80 - 30) / 2 = 25.
constexpr int kMenuColumn = 25;
constexpr int kMenuWidth = 30;

// Gives entry i the code 100 + i, so what MenuRun returns cannot be mistaken for a position in the
// list or for the 0 of a cancelled menu. The texts are converted to CP437 because the screen holds
// one byte per cell.
MenuDefinition NumberedMenu(int count) {
    MenuDefinition menu;
    menu.title = cp437::FromUtf8(kTitle);
    for (int i = 1; i <= count; ++i) menu.entries.push_back({cp437::FromUtf8(" ▄ Eintrag " + std::to_string(i)), 100 + i});
    return menu;
}

// Fills up with blanks to a width counted in cells, not in UTF-8 bytes. " ▄ Eintrag 1" is 14 bytes
// but 12 cells, so a width of 29 appends 17 blanks; counting bytes would append two too few. A
// text already wider comes back uncut.
std::string Padded(const std::string& utf8, std::size_t width) {
    std::string text = utf8;
    std::size_t length = cp437::FromUtf8(utf8).size();
    if (length < width) text.append(width - length, ' ');
    return text;
}

// A scroll bar down one column: the thumb on one row, the track on the others; a
// thumb row of -1 means no bar (a blank column).
void ExpectScrollBar(int column, int firstRow, int rows, int thumbRow) {
    for (int row = 0; row < rows; ++row) {
        std::string expected = thumbRow < 0 ? " " : row == thumbRow ? "█" : "░";
        // Cell by cell, so that a failure names the row where the bar is wrong.
        EXPECT_EQ(CellsText(column, firstRow + row, 1), expected) << "scroll bar row " << row << ScreenDump();
    }
}

// Runs a dialog over a screen that already has contents. The snapshot is taken after that screen
// is drawn and before the dialog opens, so ExpectScreenAsBefore finds whatever a closed window
// leaves behind or fails to put back.
class DialogTest : public ::testing::Test {
protected:
    FakeTerminal* terminal = nullptr;
    ScreenSnapshot before;

    void SetUp() override {
        ResetToolbox();
        // The toolbox owns the terminal; this pointer is good only until another one is installed,
        // so a test that installs its own must assign it again.
        terminal = &InstallFakeTerminal();
        DrawScreenToCover();
        before = TakeScreenSnapshot();
    }
    // Takes the fake terminal out again, so the next user of the toolbox does not inherit its
    // keys; `terminal` must not be used after this.
    void TearDown() override { InstallTerminal(nullptr); }

    void ExpectScreenAsBefore() {
        EXPECT_TRUE(ScreenShows(AllRowsOf(before))) << "the screen as it was before";
    }
    // The menu's row of one entry (interior row, from the first visible entry).
    void ExpectEntryRow(int menuTop, int interiorRow, int entry, bool marked) {
        int row = menuTop + interiorRow;
        // Checks 29 of the 30 interior cells: the last column belongs to the scroll bar and has
        // its own check. The bar is 0x1F across this whole width, the other entries are 0x70.
        EXPECT_TRUE(ScreenShows({.column = kMenuColumn,
                                 .row = row,
                                 .text = {Padded(" ▄ Eintrag " + std::to_string(entry), kMenuWidth - 1)},
                                 .attributes = {RepeatedAttribute(marked ? 0x1F : 0x70, kMenuWidth - 1)}}))
            << "entry " << entry;
    }
};

// Nine entries: window rows 7-17, interior rows 8-16.
constexpr int kNineTop = 8;

TEST_F(DialogTest, MenuStartsWithTheBarOnTheFirstEntryAndEnterChoosesIt) {
    // The check beside a key runs when the menu asks for that key, before the key takes effect.
    // This one therefore sees the menu as it first appears, not what Enter does.
    KeyScript script(*terminal, {{kKeyEnter, [&] {
                                      EXPECT_NE(ScreenRowText(kNineTop - 1).find(" " + kTitle + " "), std::string::npos)
                                          << ScreenDump();
                                      // Nine entries fit into nine rows, so the last interior
                                      // column stays blank.
                                      ExpectScrollBar(kMenuColumn + kMenuWidth - 1, kNineTop, 9, -1);
                                      ExpectEntryRow(kNineTop, 0, 1, true);
                                      for (int i = 1; i < 9; ++i) ExpectEntryRow(kNineTop, i, i + 1, false);
                                  }}});
    EXPECT_EQ(MenuRun(NumberedMenu(9)), 101);
    EXPECT_TRUE(script.Finished());
    ExpectScreenAsBefore();
}

// One run of the nine-entry menu: `keys` are pressed in order, then `last` ends it. `chosen` is
// the expected result of MenuRun, the entry's code (100 + its number) or 0 after Esc.
struct MenuKeysCase {
    std::string name;
    std::vector<int> keys;  // before the final Enter or Esc
    int last;
    int chosen;
};

// GoogleTest finds this through the type's namespace and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const MenuKeysCase& c, std::ostream* out) { *out << c.name; }

class MenuKeysTest : public DialogTest, public ::testing::WithParamInterface<MenuKeysCase> {};

// Feeds the keys without checks on the way; where the bar ended up is read from the code that
// Enter returns.
TEST_P(MenuKeysTest, MovesWithoutWrappingAround) {
    std::vector<KeyStep> steps;
    for (int key : GetParam().keys) steps.push_back({key});
    steps.push_back({GetParam().last});
    KeyScript script(*terminal, steps);
    EXPECT_EQ(MenuRun(NumberedMenu(9)), GetParam().chosen);
    EXPECT_TRUE(script.Finished());
    // Enter or Esc must end the menu at once, without asking for one more key.
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);
    ExpectScreenAsBefore();
}

// The bar starts on entry 1. Two Downs reach entry 3 (103), twelve Downs stop on entry 9 (109),
// and three Downs with one Up give entry 3 again. In the mixed case only the Down counts, hence
// 102. The names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeysTest,
    ::testing::Values(MenuKeysCase{"UpAtTheTopStays", {kKeyUp, kKeyUp}, kKeyEnter, 101},
                      MenuKeysCase{"DownTwice", {kKeyDown, kKeyDown}, kKeyEnter, 103},
                      MenuKeysCase{"DownPastTheEndStays", std::vector<int>(12, kKeyDown), kKeyEnter, 109},
                      MenuKeysCase{"DownThenUp", {kKeyDown, kKeyDown, kKeyDown, kKeyUp}, kKeyEnter, 103},
                      MenuKeysCase{"OtherKeysDoNothing", {'x', kKeyF1, kKeyOther, kKeyDown}, kKeyEnter, 102},
                      MenuKeysCase{"EscCancels", {kKeyDown}, kKeyEsc, 0}),
    [](const auto& info) { return info.param.name; });

// Each check sees the result of the key before it: the bar is on entry 2 after the first Down, on
// entry 3 after the second, and back on entry 2 after Up.
TEST_F(DialogTest, MenuBarFollowsTheKeys) {
    KeyScript script(*terminal, {{kKeyDown},
                                 {kKeyDown, [&] { ExpectEntryRow(kNineTop, 1, 2, true); }},
                                 {kKeyUp, [&] {
                                      // The row the bar has left must get its normal attribute
                                      // back, otherwise two entries would look chosen.
                                      ExpectEntryRow(kNineTop, 1, 2, false);
                                      ExpectEntryRow(kNineTop, 2, 3, true);
                                  }},
                                 {kKeyEsc, [&] { ExpectEntryRow(kNineTop, 1, 2, true); }}});
    EXPECT_EQ(MenuRun(NumberedMenu(9)), 0);
    EXPECT_TRUE(script.Finished());
}

// 25 entries: 18 shown, window rows 2-21, interior rows 3-20; the scroll bar in column 54.
constexpr int kLongTop = 3;
constexpr int kScrollBarColumn = kMenuColumn + kMenuWidth - 1;

// Follows the bar and the first visible entry separately. With 25 entries and 18 rows the list can
// move by at most 7, so the first visible entry lies between 1 and 8.
TEST_F(DialogTest, MenuScrollsAListThatDoesNotFit) {
    std::vector<KeyStep> steps;
    steps.push_back({kKeyDown, [&] {
                         ExpectEntryRow(kLongTop, 0, 1, true);
                         ExpectEntryRow(kLongTop, 17, 18, false);
                         ExpectScrollBar(kScrollBarColumn, kLongTop, 18, 0);
                     }});
    // Together with the Down above these make 17 moves, which take the bar from entry 1 to entry
    // 18, the last row, with the list not yet moved.
    for (int i = 0; i < 16; ++i) steps.push_back({kKeyDown});
    // The bar on the last shown entry: one more Down scrolls the list by one.
    steps.push_back({kKeyDown, [&] { ExpectEntryRow(kLongTop, 17, 18, true); }});
    // The Down before this moved the list by one: entry 2 is on top and the bar stays on the
    // bottom row, now on entry 19. The thumb fits a move of 1 out of 7 over 17 steps, 17 / 7 =
    // 2.4, so row 2.
    steps.push_back({kKeyEnd, [&] {
                         ExpectEntryRow(kLongTop, 0, 2, false);
                         ExpectEntryRow(kLongTop, 17, 19, true);
                         ExpectScrollBar(kScrollBarColumn, kLongTop, 18, 2);
                     }});
    // After End the last 18 entries are shown, 25 - 18 + 1 = 8 on top, and the thumb is on the
    // bottom row. This Down is pressed on the last entry and must change nothing.
    steps.push_back({kKeyDown, [&] {
                         ExpectEntryRow(kLongTop, 0, 8, false);
                         ExpectEntryRow(kLongTop, 17, 25, true);
                         ExpectScrollBar(kScrollBarColumn, kLongTop, 18, 17);
                     }});
    // Still on entry 25, so the Down at the end did not wrap to the top.
    steps.push_back({kKeyHome, [&] { ExpectEntryRow(kLongTop, 17, 25, true); }});
    // Home brought back both the bar and the list. The Down that follows moves to entry 2, which
    // is why Enter gives 102.
    steps.push_back({kKeyDown, [&] {
                         ExpectEntryRow(kLongTop, 0, 1, true);
                         ExpectScrollBar(kScrollBarColumn, kLongTop, 18, 0);
                     }});
    steps.push_back({kKeyEnter});
    KeyScript script(*terminal, steps);
    EXPECT_EQ(MenuRun(NumberedMenu(25)), 102);
    EXPECT_TRUE(script.Finished());
    ExpectScreenAsBefore();
}

// Without colours 0x70 marks the chosen entry, while on a colour screen it is the attribute of the
// entries that are not chosen.
TEST_F(DialogTest, MonochromeMenuMarksItsBarInInverse) {
    // The video mode is settled when a terminal is installed, so the colourless one has to be in
    // place before MenuRun draws.
    terminal = &InstallFakeTerminal(FakeColours::kNone);
    // The checked rows begin on the left frame, column 24. The frame row is 32 cells of 07 and the
    // first entry 31; in the marked row the frame cell stays 07 and 29 cells are 70, the bar
    // stopping short of the last interior column.
    KeyScript script(*terminal, {{kKeyDown},
                                 {kKeyEsc, [] {
                                      // The frame row, the first entry, the marked second one.
                                      EXPECT_TRUE(ScreenShows({.column = kMenuColumn - 1,
                                                               .row = kNineTop - 1,
                                                               .attributes = {RepeatedAttribute(0x07, kMenuWidth + 2),
                                                                              RepeatedAttribute(0x07, kMenuWidth + 1),
                                                                              "07" + RepeatedAttribute(0x70, kMenuWidth - 1)}}));
                                  }}});
    EXPECT_EQ(MenuRun(NumberedMenu(9)), 0);
    EXPECT_TRUE(script.Finished());
}

// No key is scripted. MenuRun must return as if cancelled, with its window gone, and not wait for
// a key that cannot come.
TEST_F(DialogTest, MenuOnATerminalWithoutInputCancels) {
    EXPECT_EQ(MenuRun(NumberedMenu(9)), 0);
    ExpectScreenAsBefore();
}

// With no entry there is nothing to put the bar on, so the result is the same 0 as for a cancelled
// menu.
TEST_F(DialogTest, EmptyMenuReturnsNothing) {
    MenuDefinition menu;
    menu.title = "Leer";
    EXPECT_EQ(MenuRun(menu), 0);
    ExpectScreenAsBefore();
}

// The viewer: interior 55 x 8 centred, window rows 7-16, text rows 8-15, text area
// columns 12-65 (each line from its column 1, so from screen column 13), scroll bar in 66.
constexpr int kViewTop = 8;
// (80 - 55) / 2, rounded down. The scroll bar takes the last of the 55 interior columns, 12 + 54 =
// 66.
constexpr int kViewColumn = 12;
constexpr int kViewScrollBar = 66;

// Lines of 53 characters fill the viewer's width exactly: one blank column on the left, 53 of text
// and one for the scroll bar make 55.
std::vector<std::string> NumberedLines(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        std::string line = "Textzeile " + std::to_string(i);
        line.resize(53, ' ');
        lines.push_back(line);
    }
    return lines;
}

// Expects the eight rows from line `first` on, and blank rows in the window's attribute once the
// text has run out. With 4 lines and `first` 1, the lower four rows must be blank. The width of 54
// leaves out the scroll bar column.
void ExpectViewerShows(int first, int count) {
    ScreenRows shown = {.column = kViewColumn, .row = kViewTop};
    for (int row = 0; row < 8; ++row) {
        int line = first + row;
        shown.text.push_back(Padded(line <= count ? " Textzeile " + std::to_string(line) : "", 54));
        shown.attributes.push_back(RepeatedAttribute(0x70, 54));
    }
    EXPECT_TRUE(ScreenShows(shown)) << "lines from " << first;
}

void ExpectViewerScrollBar(int thumbRow) { ExpectScrollBar(kViewScrollBar, kViewTop, 8, thumbRow); }

TEST_F(DialogTest, ViewerScrollsEightLinesAtATime) {
    constexpr int kLines = 20;
    KeyScript script(*terminal, {
                                    {kKeyUp, [] {
                                         ExpectViewerShows(1, kLines);
                                         ExpectViewerScrollBar(0);
                                         EXPECT_NE(ScreenRowText(kViewTop - 1).find(" Hilfetext "), std::string::npos);
                                     }},
                                    {kKeyDown, [] { ExpectViewerShows(1, kLines); }},
                                    {kKeyDown, [] { ExpectViewerShows(2, kLines); }},
                                    {kKeyUp, [] {
                                         ExpectViewerShows(3, kLines);
                                         // Two lines down out of a possible 12, over 7 steps of
                                         // the thumb: 2 * 7 / 12 = 1.2, so row 1.
                                         ExpectViewerScrollBar(1);
                                     }},
                                    {kKeyEnd, [] { ExpectViewerShows(2, kLines); }},
                                    {kKeyDown, [] {
                                         ExpectViewerShows(13, kLines);
                                         ExpectViewerScrollBar(7);
                                     }},
                                    {kKeyHome, [] { ExpectViewerShows(13, kLines); }},
                                    {kKeyEsc, [] {
                                         ExpectViewerShows(1, kLines);
                                         ExpectViewerScrollBar(0);
                                     }},
                                });
    HelpShow("Hilfetext", NumberedLines(kLines));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);
    ExpectScreenAsBefore();
}

TEST_F(DialogTest, ViewerWithFewerLinesThanItsWindowDoesNotScroll) {
    KeyScript script(*terminal, {{kKeyDown},
                                 {kKeyEnd, [] {
                                      ExpectViewerShows(1, 4);
                                      ExpectViewerScrollBar(-1);
                                  }},
                                 {kKeyEsc, [] { ExpectViewerShows(1, 4); }}});
    HelpShow("Kurz", NumberedLines(4));
    EXPECT_TRUE(script.Finished());
    ExpectScreenAsBefore();
}

// The script can finish only if the viewer goes on asking for keys after Enter, 'q' and F10, and
// no wait after the last key shows that Esc did end it.
TEST_F(DialogTest, ViewerLeavesOnlyOnEsc) {
    KeyScript script(*terminal, {{kKeyEnter}, {'q'}, {kKeyF10}, {kKeyEsc}});
    HelpShow("Hilfetext", NumberedLines(3));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);
    ExpectScreenAsBefore();
}

}  // namespace
