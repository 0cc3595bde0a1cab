// Reading the toolbox's cell model in tests: stretches of a row as UTF-8 text and as
// attribute hex digits, whole-screen snapshots, and the one comparison of screen rows
// with rows written out in the test, which on a mismatch shows both side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The characters of count cells from (column, row), as UTF-8.
std::string CellsText(int column, int row, int count);
// Two hex digits per cell, as ScreenRowAttributes gives them.
std::string CellsAttributes(int column, int row, int count);
// The same attribute count times, in that notation.
std::string RepeatedAttribute(std::uint8_t attribute, int count);
// A piece of UTF-8 text count times.
std::string RepeatedText(const std::string& piece, int count);
// All 25 rows, numbered, for a failure message.
std::string ScreenDump();

// The whole screen, characters (UTF-8) and attributes (hex), one entry a row.
struct ScreenSnapshot {
    std::vector<std::string> text;
    std::vector<std::string> attributes;
    bool operator==(const ScreenSnapshot&) const = default;
};
ScreenSnapshot TakeScreenSnapshot();
std::string Describe(const ScreenSnapshot& snapshot);

// Rows as the screen should show them, from (column, row) on, one entry a row. text is
// UTF-8, a character a cell; attributes are two hex digits a cell, or with a legend one
// letter a cell ({{'b', 0x03}, {'E', 0x0E}}). Either may be left empty, and so may one
// row of them: that is not compared.
struct ScreenRows {
    int column = 0;
    int row = 0;
    std::vector<std::string> text = {};
    std::vector<std::string> attributes = {};
    std::vector<std::pair<char, std::uint8_t>> legend = {};
};

// Whether the screen (the model now, or a snapshot taken earlier) shows the rows. On a
// mismatch the message lists the rows expected | actual, with "^" under each cell that
// differs, characters first and then attributes.
::testing::AssertionResult ScreenShows(const ScreenRows& expected);
::testing::AssertionResult ScreenShows(const ScreenRows& expected, const ScreenSnapshot& shown);
// The same rows expected over the whole screen: `snapshot` (or `before`) as it was.
ScreenRows AllRowsOf(const ScreenSnapshot& snapshot);
