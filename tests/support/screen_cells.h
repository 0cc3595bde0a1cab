// Reading the toolbox's cell model in tests: stretches of a row as UTF-8 text and as
// attribute hex digits, and a dump of the whole screen for failure messages.
#pragma once

#include <cstdint>
#include <string>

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
