// The screen comparison of the tests: it passes only when every compared cell matches,
// and its message marks the cells that differ.
#include <gtest/gtest.h>

#include "ground/cp437.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/toolbox.h"

namespace {

// Paints a known screen on a fake terminal and holds expected cells against it, given as text, as
// attributes or both. Setup fills the screen with ▓ in 03 and lays nine cells of text in 1F over
// row 4, so a stretch from column 1 to 11 shows one filler cell on each side. The tests cover
// matches, the wording of a mismatch, and expectations that must be refused.
class ScreenShowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFakeTerminal();
        ResetToolbox();
        ScreenFill(0xB2, 0x03);
        ScreenPutText(2, 4, "K E L D O"_cp437);
        ScreenSetAttr(2, 4, 9, 1, 0x1F);
    }
};

TEST_F(ScreenShowsTest, MatchesTextAndAttributes) {
    EXPECT_TRUE(ScreenShows({.column = 1, .row = 3, .text = {"▓▓▓▓▓▓▓▓▓▓▓", "▓K E L D O▓"}}));
    // Without a legend each cell takes two hex digits; with one, as below, a single letter stands
    // for it.
    EXPECT_TRUE(ScreenShows({.column = 1, .row = 4, .text = {"▓K E L D O▓"}, .attributes = {"031F1F1F1F1F1F1F1F1F03"}}));
    EXPECT_TRUE(ScreenShows({.column = 1, .row = 4, .attributes = {"bWWWWWWWWWb"}, .legend = {{'b', 0x03}, {'W', 0x1F}}}));
}

TEST_F(ScreenShowsTest, MarksTheCellsThatDiffer) {
    ::testing::AssertionResult text = ScreenShows({.column = 1, .row = 4, .text = {"▓K E L X O▓"}});
    ASSERT_FALSE(text);
    // The expected row stands left and the screen's right, with a caret under the differing cell
    // in both.
    EXPECT_NE(std::string(text.message()).find(" 4 * ▓K E L X O▓ | ▓K E L D O▓\n            ^             ^"),
              std::string::npos)
        << text.message();

    ::testing::AssertionResult attributes = ScreenShows({.column = 1, .row = 4, .attributes = {"bWWWWWWWWbb"},
                                                         .legend = {{'b', 0x03}, {'W', 0x1F}}});
    ASSERT_FALSE(attributes);
    // The attributes come out in hex although the expectation used legend letters.
    EXPECT_NE(std::string(attributes.message()).find("031F1F1F1F1F1F1F1F0303 | 031F1F1F1F1F1F1F1F1F03"),
              std::string::npos)
        << attributes.message();
}

TEST_F(ScreenShowsTest, RefusesRowsItCannotCompare) {
    // Rows that run past 24, an expectation with nothing to compare, and a letter absent from the
    // legend must fail, not pass unnoticed.
    EXPECT_FALSE(ScreenShows({.row = 24, .text = {"a", "b"}}));
    EXPECT_FALSE(ScreenShows({.row = 0}));
    EXPECT_FALSE(ScreenShows({.row = 4, .attributes = {"x"}, .legend = {{'b', 0x03}}}));
}

}  // namespace
