// Test helpers over the toolbox's cell model.
#include "support/screen_cells.h"

#include <algorithm>
#include <cstdio>

#include "ground/cp437.h"
#include "toolbox/toolbox.h"

namespace {

// UTF-8 text split into its characters, one a cell.
std::vector<std::string> Characters(const std::string& utf8) {
    // Splits on the top two bits: a byte of the form 10xxxxxx continues the character before it,
    // and other bytes start a new cell. The bytes 61 C3 A4 become two cells, "a" and the two-byte
    // umlaut. A continuation byte at the very start opens a cell of its own, so back() is not
    // called on an empty vector.
    std::vector<std::string> cells;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) != 0x80 || cells.empty())
            cells.emplace_back(1, static_cast<char>(byte));
        else
            cells.back().push_back(static_cast<char>(byte));
    }
    return cells;
}

// Hex attribute text split into its cells, two digits each.
std::vector<std::string> HexCells(const std::string& hex) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) cells.push_back(hex.substr(i, 2));
    // A left-over digit becomes a cell of its own instead of being dropped: "1E0" gives "1E" and
    // "0", and the "0" then shows up as a difference.
    if (hex.size() % 2 != 0) cells.push_back(hex.substr(hex.size() - 1));
    return cells;
}

std::string Hex(std::uint8_t attribute) {
    // Two digits and the terminating NUL; an eight-bit value needs no more than FF.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", attribute);
    return text;
}

// The expected attribute cells of one row, in hex; false when a letter has no legend.
bool ExpectedAttributeCells(const ScreenRows& expected, const std::string& row, std::vector<std::string>& cells,
                            std::string& problem) {
    // Without a legend the row is already written as hex digits and needs splitting only.
    if (expected.legend.empty()) {
        cells = HexCells(row);
        return true;
    }
    cells.clear();
    for (char letter : row) {
        auto entry = std::find_if(expected.legend.begin(), expected.legend.end(),
                                  [letter](const auto& named) { return named.first == letter; });
        if (entry == expected.legend.end()) {
            // The caller turns this into a failure of its own kind, so a typing error in a test's
            // expected rows is not taken for a wrong screen.
            problem = std::string("no legend entry for '") + letter + "'";
            return false;
        }
        cells.push_back(Hex(entry->second));
    }
    return true;
}

std::string Joined(const std::vector<std::string>& cells, std::size_t width, std::size_t cellWidth) {
    std::string text;
    for (const std::string& cell : cells) text += cell;
    // Short rows are filled up by cells and not by bytes, since a UTF-8 character may take several
    // bytes but one column. Three attribute cells in a width of five give six digits and four
    // blanks.
    if (cells.size() < width) text.append((width - cells.size()) * cellWidth, ' ');
    return text;
}

std::string Marks(const std::vector<bool>& differs, std::size_t cellWidth) {
    std::string marks;
    // The mark is as wide as the cell: with two digits a cell, a match followed by a difference
    // gives two blanks and "^^".
    for (bool d : differs) marks.append(cellWidth, d ? '^' : ' ');
    return marks;
}

// One block of the message: every row side by side, marks under the rows that differ.
// Returns whether any cell differs.
bool CompareBlock(const char* what, const ScreenRows& expected, const std::vector<std::vector<std::string>>& wanted,
                  const std::vector<std::vector<std::string>>& shown, std::size_t cellWidth, std::string& message) {
    bool anyDiffers = false;
    std::size_t width = 0;
    // The expected rows set the width for both sides; ScreenShows has cut the shown rows to at
    // most the same number of cells.
    for (const auto& row : wanted) width = std::max(width, row.size());
    std::string block = std::string(what) + " (expected | actual):\n";
    // Both lists are indexed together, so they must have the same number of rows.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::vector<bool> differs(std::max(wanted[i].size(), shown[i].size()), false);
        bool rowDiffers = false;
        for (std::size_t c = 0; c < differs.size(); ++c) {
            // A cell that exists on one side only counts as different, which catches rows running
            // past the screen's edge. A row left empty has no cells on either side and so cannot
            // differ.
            const bool same = c < wanted[i].size() && c < shown[i].size() && wanted[i][c] == shown[i][c];
            differs[c] = !same;
            rowDiffers = rowDiffers || !same;
        }
        anyDiffers = anyDiffers || rowDiffers;
        char label[16];
        // The label takes five columns for a screen row of up to two digits, for example " 3 * ".
        // The five blanks before the marks below match it, and the three between them match " | ".
        std::snprintf(label, sizeof label, "%2d %s ", expected.row + static_cast<int>(i), rowDiffers ? "*" : " ");
        block += label + Joined(wanted[i], width, cellWidth) + " | " + Joined(shown[i], width, cellWidth) + "\n";
        if (rowDiffers) {
            std::vector<bool> left(differs.begin(), differs.begin() + std::min(differs.size(), width));
            // Filled up to the full width so that the second set of marks starts under the actual
            // side.
            left.resize(width, false);
            block += "     " + Marks(left, cellWidth) + "   " + Marks(left, cellWidth) + "\n";
        }
    }
    // Once one cell differs the whole block goes in, matching rows too, so the reader sees the
    // surroundings; otherwise the message stays as it was.
    if (anyDiffers) message += block;
    return anyDiffers;
}

}  // namespace

std::string CellsText(int column, int row, int count) {
    std::string bytes;
    // The cells hold code page 437 characters; they are gathered as single bytes and converted
    // together at the end.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(ScreenCell(column + i, row).character));
    return cp437::ToUtf8(bytes);
}

std::string CellsAttributes(int column, int row, int count) {
    // Two digits a cell, so position and length are doubled: three cells from column 10 are the
    // six digits from offset 20.
    return ScreenRowAttributes(row).substr(static_cast<std::size_t>(column) * 2, static_cast<std::size_t>(count) * 2);
}

std::string RepeatedAttribute(std::uint8_t attribute, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Hex(attribute);
    return text;
}

std::string RepeatedText(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

std::string ScreenDump() {
    // The line break in front puts row 0 at the start of a line when the dump follows other text
    // in a failure message.
    std::string dump = "\n";
    for (int row = 0; row < kScreenRows; ++row) {
        char number[8];
        std::snprintf(number, sizeof number, "%2d|", row);
        dump += number + ScreenRowText(row) + "|\n";
    }
    return dump;
}

ScreenSnapshot TakeScreenSnapshot() {
    ScreenSnapshot snapshot;
    for (int row = 0; row < kScreenRows; ++row) {
        snapshot.text.push_back(ScreenRowText(row));
        snapshot.attributes.push_back(ScreenRowAttributes(row));
    }
    return snapshot;
}

std::string Describe(const ScreenSnapshot& snapshot) {
    std::string out = "\n";
    // Reads kScreenRows entries from both lists, so the snapshot has to be a full one, as
    // TakeScreenSnapshot makes it.
    for (int row = 0; row < kScreenRows; ++row) out += snapshot.text[row] + "|" + snapshot.attributes[row] + "\n";
    return out;
}

ScreenRows AllRowsOf(const ScreenSnapshot& snapshot) {
    // No legend is set, so the attributes are compared as the hex digits the snapshot holds.
    return {.column = 0, .row = 0, .text = snapshot.text, .attributes = snapshot.attributes};
}

::testing::AssertionResult ScreenShows(const ScreenRows& expected) { return ScreenShows(expected, TakeScreenSnapshot()); }

::testing::AssertionResult ScreenShows(const ScreenRows& expected, const ScreenSnapshot& shown) {
    // Either list may be left empty, so the longer one tells how many rows are meant.
    const std::size_t rows = std::max(expected.text.size(), expected.attributes.size());
    auto broken = [&](const std::string& why) {
        return ::testing::AssertionFailure() << "the expected rows from row " << expected.row << ", column "
                                             << expected.column << " cannot be compared: " << why;
    };
    if (rows == 0) return broken("no rows given");
    if (!expected.text.empty() && !expected.attributes.empty() && expected.text.size() != expected.attributes.size())
        return broken("text and attributes have different numbers of rows");
    // The last row has to fit too: with 25 screen rows, two rows from row 24 make 26 and are
    // refused. A column too far right is not refused here; its missing cells come out as
    // differences.
    if (expected.row < 0 || expected.column < 0 || expected.row + static_cast<int>(rows) > kScreenRows ||
        static_cast<int>(shown.text.size()) < kScreenRows || static_cast<int>(shown.attributes.size()) < kScreenRows)
        return broken("they lie outside the screen");

    auto shownCells = [&](const std::vector<std::string>& cells, std::size_t count) {
        std::vector<std::string> part;
        // Cuts out as many cells as the test wrote, counted in cells from the wanted column, and
        // stops early where the row ends.
        for (std::size_t c = static_cast<std::size_t>(expected.column); c < cells.size() && part.size() < count; ++c)
            part.push_back(cells[c]);
        return part;
    };

    std::vector<std::vector<std::string>> wantedText, shownText, wantedAttributes, shownAttributes;
    for (std::size_t i = 0; i < expected.text.size(); ++i) {
        wantedText.push_back(Characters(expected.text[i]));
        shownText.push_back(shownCells(Characters(shown.text[expected.row + i]), wantedText.back().size()));
    }
    for (std::size_t i = 0; i < expected.attributes.size(); ++i) {
        std::vector<std::string> cells;
        std::string problem;
        if (!ExpectedAttributeCells(expected, expected.attributes[i], cells, problem)) return broken(problem);
        wantedAttributes.push_back(cells);
        shownAttributes.push_back(shownCells(HexCells(shown.attributes[expected.row + i]), cells.size()));
    }

    std::string message;
    // Both blocks are compared before the result is looked at, so a mismatch in the characters
    // does not hide one in the attributes.
    bool textDiffers = CompareBlock("characters", expected, wantedText, shownText, 1, message);
    bool attributesDiffer = CompareBlock("attributes", expected, wantedAttributes, shownAttributes, 2, message);
    if (!textDiffers && !attributesDiffer) return ::testing::AssertionSuccess();
    char where[64];
    // The last row is inclusive: three rows from row 6 read as "rows 6-8".
    std::snprintf(where, sizeof where, "the screen differs from column %d, rows %d-%d; ", expected.column, expected.row,
                  expected.row + static_cast<int>(rows) - 1);
    return ::testing::AssertionFailure() << where << "* marks a row, ^ a cell that differs\n" << message;
}
