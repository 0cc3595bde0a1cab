// The window toolbox: framed, titled, shadowed windows on a window stack over an
// 80 x 25 screen of cells (a code-page-437 byte and a PC attribute byte each).
// The operations act on the cell model only; a terminal backend (terminal.h) shows
// the model. Coordinates count from 0; window coordinates count from the interior's
// top-left cell and always refer to the active window (the front of the stack).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ground/window_handle.h"

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kMaxShownWindows = 15;

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;
    bool operator==(const Cell&) const = default;
};

// Key codes: a character code, or 256 + scan code for a key without one.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeyF1 = 315;
inline constexpr int kKeyF2 = 316;
inline constexpr int kKeyF3 = 317;
inline constexpr int kKeyF4 = 318;
inline constexpr int kKeyF5 = 319;
inline constexpr int kKeyF6 = 320;
inline constexpr int kKeyF9 = 323;
inline constexpr int kKeyF10 = 324;
inline constexpr int kKeyHome = 256 + 71;
inline constexpr int kKeyUp = 256 + 72;
inline constexpr int kKeyEnd = 256 + 79;
inline constexpr int kKeyDown = 256 + 80;
// Any key that is not decoded (a stray escape sequence): never Esc, never an F-key.
inline constexpr int kKeyOther = 256 + 255;

// Windows.
WindowHandle WinCreate(int x, int y, int w, int h);
void WinSetTitle(WindowHandle window, std::string_view title, int alignment);
void WinSetFrame(WindowHandle window, int style);
void WinSetColours(WindowHandle window, int titleAttribute, int frameAttribute, int interiorAttribute);
void WinSetShadow(WindowHandle window);
void WinAktivieren(WindowHandle window);
void WinHide(WindowHandle window);
void WinClose(WindowHandle window);
bool WinIsActive(WindowHandle window);

// Output into the active window.
void WinPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WinPrintText(std::string_view text);  // as WinPrint, the text as it stands
void WinSetCursor(int column, int row);
void WinClear();
void WinShowCursor(int show);
void WinPutChar(int column, int row, std::uint8_t character, std::uint8_t attribute);
void WinPutText(int column, int row, std::string_view text);
void WinPutTextAttr(int column, int row, std::string_view text, std::uint8_t attribute);

// Direct screen writes, whatever windows lie there.
void ScreenPutText(int column, int row, std::string_view text);
void ScreenFill(std::uint8_t character, std::uint8_t attribute);
void ScreenSetAttr(int column, int row, int width, int height, std::uint8_t attribute);
void ScreenLine(int column, int row, int horizontalLength, int verticalLength, std::uint8_t attribute,
                int joins, int weight);

// Keyboard, video mode, mouse.
int KeyRead();                 // 0 when no key waits; otherwise removes and returns the key
bool KeyWaiting();             // whether a key waits; never consumes it
int KeyWait();                 // waits for one key and consumes it (the console read)
// The video mode, as decided when the terminal was installed: one of these two.
inline constexpr int kColourMode = 3;
inline constexpr int kMonochromeMode = 7;
int VideoMode();
// True once the terminal's input has ended (it was closed): every look then finds a key.
bool TerminalInputEnded();
// Runs at every look at the keyboard, before a key is handed out: the one place where
// the program notices, outside any operation, that it was asked to end (a signal, or
// the terminal's input gone).
using KeyLookHook = void (*)();
void SetKeyLookHook(KeyLookHook hook);
// Periodic work of the station that must go on through waits of any length: runs at
// every look at the keyboard, after the key-look hook (a wait for a key looks at least
// once a second), and about once a second while a command shell has the terminal. It
// limits its own rate and never fails a wait.
using WaitChore = void (*)();
void SetWaitChore(WaitChore chore);
void RunWaitChore();
// True while a command shell has the terminal: no screen of the program's may be shown.
bool TerminalLentToChild();
void MouseShow();
void MouseHide();

// Dialogs of the toolbox.
struct MenuEntry {
    std::string text;  // code page 437
    int id = 0;
};
struct MenuDefinition {
    std::string title;  // code page 437
    std::vector<MenuEntry> entries;
};
int MenuRun(const MenuDefinition& menu);  // chosen id, or 0 when cancelled
void HelpShow(std::string_view title, const std::vector<std::string>& lines);
int DosShell(std::uint8_t attribute, const char* programName);
void CriticalErrorDialog(int code);

// The model, for the terminal backend and for tests.
const Cell& ScreenCell(int column, int row);
// The characters of one screen row as UTF-8 text (for test output and assertions).
std::string ScreenRowText(int row);
// The attributes of one screen row as two hex digits per cell, for test assertions.
std::string ScreenRowAttributes(int row);
// Drops every window and blanks the screen: tests start from here.
void ResetToolbox();
// Shows the model on the terminal now, whatever the throttle says; called before every
// wait and before the program ends.
void ScreenFlush();
