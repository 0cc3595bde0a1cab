// ShowHelpMenu in both modes, driven with keys on the cell model: a topic opened from
// the menu and read to its end, Esc in the menu showing no topic, the last entry
// showing its four lines without ending the program; in exiting mode the background
// first, the blank screen and exit code 255 at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "screen/help_menu.h"
#include "screen/help_texts.h"
#include "state/run_state.h"
#include "support/fake_terminal.h"
#include "support/key_script.h"
#include "support/screen_cells.h"
#include "support/screen_to_cover.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// The menu: title on row 7, entries on rows 8-16 from column 25. The viewer: title on
// row 7, text rows 8-15, each line from column 13.
constexpr int kMenuTitleRow = 7;
constexpr int kFirstEntryRow = 8;
constexpr int kViewerTitleRow = 7;
constexpr int kFirstTextRow = 8;
constexpr int kTextColumn = 13;

// Line numbers are 1-based, so number 1 reads lines[0]. The id has to belong to an existing topic
// and the number has to lie within its lines, since the lookup result is dereferenced directly.
std::string TopicLine(int id, int number) {
    return cp437::ToUtf8(FindHelpTopic(id)->lines[number - 1]);
}

// Title and first entry both have to match. The 13 counts screen cells, not bytes: ▄ fills one
// cell but takes three bytes in UTF-8.
bool MenuShown() {
    return ScreenRowText(kMenuTitleRow).find(" Index der Hilfsbildschirme ") != std::string::npos &&
           CellsText(25, kFirstEntryRow, 13) == " ▄ KELDO V2.2";
}

// The viewer titled so, with the eight lines of the topic from firstLine on.
::testing::AssertionResult ViewerShows(const std::string& title, int id, int firstLine) {
    // The blanks on both sides keep a longer word that merely contains the title from matching.
    if (ScreenRowText(kViewerTitleRow).find(" " + title + " ") == std::string::npos)
        return ::testing::AssertionFailure() << "no viewer titled " << title;
    std::vector<std::string> lines;
    for (int row = 0; row < 8; ++row) lines.push_back(TopicLine(id, firstLine + row));
    return ScreenShows({.column = kTextColumn, .row = kFirstTextRow, .text = lines});
}

class HelpMenuTest : public ::testing::Test {
protected:
    FakeTerminal* terminal = nullptr;
    // The reference for ExpectScreenAsBefore, so it has to be taken after the last drawing in
    // SetUp.
    ScreenSnapshot before;

    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        terminal = &InstallFakeTerminal();
        DrawScreenToCover();
        // A coloured window with text at the top makes the screen uneven, so a menu that restored
        // only a plain background would be noticed.
        WindowHandle header = WinCreate(0, 0, 80, 5);
        WinSetColours(header, 0x1F, 0x1F, 0x1F);
        WinAktivieren(header);
        WinPrint("Stationsnummer ...");
        before = TakeScreenSnapshot();
    }
    void TearDown() override { InstallTerminal(nullptr); }

    void ExpectScreenAsBefore() {
        EXPECT_TRUE(ScreenShows(AllRowsOf(before))) << "the screen as it was before";
    }
};

TEST_F(HelpMenuTest, ParameterTopicReadToItsEndThenBackToTheRun) {
    // The line count is also the 1-based number of the last line. The last full page therefore
    // starts at last - 7: with 20 lines it shows 13 to 20.
    const int last = static_cast<int>(FindHelpTopic(102)->lines.size());
    KeyScript script(*terminal, {
                                    {kKeyDown, [] { EXPECT_TRUE(MenuShown()) << ScreenDump(); }},
                                    {kKeyEnter},
                                    {kKeyEnd, [] { EXPECT_TRUE(ViewerShows("Parameter", 102, 1)) << ScreenDump(); }},
                                    {kKeyEsc, [&] {
                                         EXPECT_TRUE(ViewerShows("Parameter", 102, last - 7)) << ScreenDump();
                                         // The bottom text row is compared with literal text,
                                         // because TopicLine reads the topic table itself and
                                         // would follow a wrong entry there. The 28 characters and
                                         // 25 blanks fill the 53 cells.
                                         EXPECT_EQ(CellsText(kTextColumn, kFirstTextRow + 7, 53),
                                                   "           KELDO /e=rep /s=y" + std::string(25, ' '));
                                     }},
                                });
    ShowHelpMenu(HelpMode::Returning);
    EXPECT_TRUE(script.Finished());
    // Esc in the viewer leads straight back to the caller; a return to the menu would have waited
    // for one more key.
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);
    ExpectScreenAsBefore();
}

TEST_F(HelpMenuTest, EscInTheMenuShowsNoTopicAndGoesStraightOn) {
    KeyScript script(*terminal, {{kKeyEsc, [] { EXPECT_TRUE(MenuShown()) << ScreenDump(); }}});
    ShowHelpMenu(HelpMode::Returning);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);  // no viewer waited for a key
    ExpectScreenAsBefore();
}

TEST_F(HelpMenuTest, LeavingTopicShowsItsFourLinesAndTheProgramGoesOn) {
    // Eight steps down lead from the first entry on row 8 to the ninth on row 16.
    std::vector<KeyStep> steps(8, KeyStep{kKeyDown});
    steps.push_back({kKeyEnter});
    steps.push_back({kKeyEsc, [] {
                         EXPECT_TRUE(ScreenRowText(kViewerTitleRow).find(" Programm verlassen ") != std::string::npos);
                         const std::string blank(53, ' ');
                         // All eight text rows are compared, so the rows below the topic's own
                         // four lines have to be blank as well.
                         EXPECT_TRUE(ScreenShows({.column = kTextColumn,
                                                  .row = kFirstTextRow,
                                                  .text = {blank, "Durch die Taste F10 bzw. ESC können sie das Programm ",
                                                           "jederzeit verlassen.", blank, blank, blank, blank, blank}}));
                     }});
    KeyScript script(*terminal, steps);
    ShowHelpMenu(HelpMode::Returning);  // returns: the program is not ended
    EXPECT_TRUE(script.Finished());
    ExpectScreenAsBefore();
}

TEST_F(HelpMenuTest, EveryTopicOpensFromItsEntry) {
    // The index doubles as the number of Down keys: entry 0 needs none, entry 8 needs eight. This
    // relies on the topic table having the order of the menu and on each call starting at the
    // first entry.
    for (int entry = 0; entry < 9; ++entry) {
        const HelpTopic& topic = HelpTopics()[entry];
        std::vector<KeyStep> steps(entry, KeyStep{kKeyDown});
        steps.push_back({kKeyEnter});
        // Capturing topic by reference works because the script is used up within the same round
        // of the loop.
        steps.push_back({kKeyEsc, [&] {
                             std::string title = cp437::ToUtf8(topic.title);
                             EXPECT_NE(ScreenRowText(kViewerTitleRow).find(" " + title + " "), std::string::npos) << title;
                             EXPECT_EQ(CellsText(kTextColumn, kFirstTextRow, 53), TopicLine(topic.id, 1)) << title;
                         }});
        KeyScript script(*terminal, steps);
        ShowHelpMenu(HelpMode::Returning);
        EXPECT_TRUE(script.Finished());
        ExpectScreenAsBefore();
    }
}

// Exiting mode ends the process: the checks run in the child of a death test and
// report on standard error.
void ReportBlankScreenAtTheEnd() {
    // Character and colour both count: a space in another colour makes the screen not blank.
    bool blank = true;
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column)
            blank = blank && ScreenCell(column, row) == Cell{' ', 0x03};
    std::fprintf(stderr, blank ? "END: blank in 03\n" : "END: not blank\n");
}

bool BackgroundAroundTheMenu() {
    // These rows are free of the menu over their full width, so every column can be compared.
    for (int row : {0, 1, 2, 3, 4, 5, 6, 19, 20, 24})
        for (int column = 0; column < kScreenColumns; ++column)
            if (!(ScreenCell(column, row) == Cell{0xB2, 0x03})) return false;
    return true;
}

struct ExitingCase {
    std::string name;
    std::vector<int> keys;
    // Matched as a regular expression; ^ and $ tie it to the whole error output, so an additional
    // line such as RETURNED fails the case.
    std::string expected;  // what the child reports, in order
};

// Found by GoogleTest through the argument's namespace; failure messages then show the case name.
void PrintTo(const ExitingCase& c, std::ostream* out) { *out << c.name; }

class HelpMenuExitingDeathTest : public ::testing::TestWithParam<ExitingCase> {};

TEST_P(HelpMenuExitingDeathTest, PaintsTheBackgroundAndEndsWithABlankScreen) {
    const ExitingCase& c = GetParam();
    // The statement runs in a child process, so it sets up its own run state, toolbox and
    // terminal. The end action has to be registered before ShowHelpMenu, which does not come back
    // in this mode.
    EXPECT_EXIT(
        {
            ResetRunState();
            ResetToolbox();
            FakeTerminal& terminal = InstallFakeTerminal();
            RegisterEndAction(ReportBlankScreenAtTheEnd);
            std::vector<KeyStep> steps;
            for (std::size_t i = 0; i < c.keys.size(); ++i)
                steps.push_back({c.keys[i], [i] {
                                     if (i == 0 && MenuShown() && BackgroundAroundTheMenu())
                                         std::fprintf(stderr, "MENU over the background, mode %d\n", runState.videoMode);
                                     // Checked at every key wait, not just the first. With Down,
                                     // Enter, End, Esc the viewer is open at the waits for End and
                                     // Esc, which gives the two VIEWER lines expected below.
                                     if (ScreenRowText(kViewerTitleRow).find(" Parameter ") != std::string::npos)
                                         std::fprintf(stderr, "VIEWER Parameter\n");
                                 }});
            KeyScript script(terminal, steps);
            ShowHelpMenu(HelpMode::Exiting);
            std::fprintf(stderr, "RETURNED\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(kExitCode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HelpMenuExitingDeathTest,
    ::testing::Values(ExitingCase{"EscInTheMenu", {kKeyEsc}, "^MENU over the background, mode 3\nEND: blank in 03\n$"},
                      ExitingCase{"ParameterReadToItsEnd",
                                  {kKeyDown, kKeyEnter, kKeyEnd, kKeyEsc},
                                  "^MENU over the background, mode 3\nVIEWER Parameter\nVIEWER Parameter\nEND: blank in 03\n$"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
