// What the toolbox's own dialogs (menu, viewer, command shell, critical error) share:
// their look, a centred window over whatever the screen shows, the key wait that a
// dead terminal cannot hang, and the message box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ground/window_handle.h"

struct DialogColours {
    std::uint8_t title;
    std::uint8_t frame;
    std::uint8_t interior;
    std::uint8_t bar;  // the marked line of a menu
};

// The dialogs' everyday colours (those of a new window), and the alarm colours of an
// error, each with its monochrome values when the video mode is 7.
DialogColours PlainDialogColours();
DialogColours AlarmDialogColours();

// Creates, centres and shows a framed, shadowed dialog window of the given interior
// size with the title framed by blanks; it is the active window. kNoWindow when the
// toolbox cannot show it (nothing is then left on the screen).
WindowHandle OpenDialogWindow(int interiorWidth, int interiorHeight, std::string_view title,
                              const DialogColours& colours);

// Shows the screen and waits for one key. A terminal that only ever answers with
// undecoded keys (its input is gone) reads as Esc after a long run of them, so no
// dialog waits for ever on a terminal nobody can type on.
int WaitDialogKey();

// A box with the lines, until any key.
void ShowMessageBox(std::string_view title, const std::vector<std::string>& lines);

// The character of a scroll bar's cell on a column of rows cells, for a view that
// starts at top of 0..lastTop: the thumb where the view stands, the track elsewhere,
// blank when everything is in view.
std::uint8_t ScrollBarCell(int row, int rows, int top, int lastTop);

// An error number as the dialogs name it: "EIO (5)".
std::string ErrorName(int errorNumber);
// Its symbol alone, as a record names it: "EIO" ("errno200" for a number without one).
std::string ErrorSymbol(int errorNumber);

// The text cut or padded with blanks to exactly width characters.
std::string FittedText(std::string_view text, std::size_t width);
