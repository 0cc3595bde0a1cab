// Test helpers over the toolbox's cell model.
#include "support/screen_cells.h"

#include <cstdio>

#include "screen/toolbox/cp437.h"
#include "screen/toolbox/toolbox.h"

std::string CellsText(int column, int row, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(ScreenCell(column + i, row).character));
    return cp437::ToUtf8(bytes);
}

std::string CellsAttributes(int column, int row, int count) {
    return ScreenRowAttributes(row).substr(static_cast<std::size_t>(column) * 2, static_cast<std::size_t>(count) * 2);
}

std::string RepeatedAttribute(std::uint8_t attribute, int count) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", attribute);
    std::string text;
    for (int i = 0; i < count; ++i) text += hex;
    return text;
}

std::string RepeatedText(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

std::string ScreenDump() {
    std::string dump = "\n";
    for (int row = 0; row < kScreenRows; ++row) {
        char number[8];
        std::snprintf(number, sizeof number, "%2d|", row);
        dump += number + ScreenRowText(row) + "|\n";
    }
    return dump;
}
