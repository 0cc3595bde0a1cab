// What the toolbox's parts share among themselves and nobody else: the composed screen
// that the terminal shows, a count of changes to it (for the refresh throttle and for
// telling a busy loop from an idle one), the video mode, and the frame and line
// characters.
#pragma once

#include <array>
#include <cstdint>

#include "toolbox/terminal.h"

const ScreenCells& ComposedScreen();
// Grows with every operation that writes the model, whether a cell changed or not.
std::uint64_t ScreenChangeCount();
// The video mode that VideoMode answers and the model draws shadows in, decided when a
// terminal is installed (ResetToolbox keeps it).
void KeepVideoMode(int mode);
// Forgets the key looked at ahead and the refresh bookkeeping (ResetToolbox).
void ResetKeyboard();

// The eight characters of a frame style 0-15: top-left, top-right, bottom-left,
// bottom-right, top line, bottom line, left side, right side.
std::array<std::uint8_t, 8> FrameCharacters(int style);
// The cell of one end of a ScreenLine: the junction with a frame side.
enum class LineEnd { Left, Right, Top, Bottom };
std::uint8_t LineJunction(LineEnd end, int joins, int weight);
std::uint8_t LineCharacter(bool horizontal, int weight);
