// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "screen/toolbox/toolbox.h"
#include "screen/toolbox/terminal.h"

// NotBuilt is declared [[noreturn]], so a body here may promise a WindowHandle, a bool or a
// reference and still hold no return statement: control does not come back to the caller. The
// parameters stay unnamed because the bodies do not read them.
WindowHandle WinCreate(int, int, int, int) { NotBuilt("WinCreate"); }
void WinSetTitle(WindowHandle, std::string_view, int) { NotBuilt("WinSetTitle"); }
void WinSetFrame(WindowHandle, int) { NotBuilt("WinSetFrame"); }
void WinSetColours(WindowHandle, int, int, int) { NotBuilt("WinSetColours"); }
void WinSetShadow(WindowHandle) { NotBuilt("WinSetShadow"); }
void WinAktivieren(WindowHandle) { NotBuilt("WinAktivieren"); }
void WinHide(WindowHandle) { NotBuilt("WinHide"); }
void WinClose(WindowHandle) { NotBuilt("WinClose"); }
bool WinIsActive(WindowHandle) { NotBuilt("WinIsActive"); }
// The variable arguments are left unread: there is no va_start, so no format string is interpreted
// here.
void WinPrint(const char*, ...) { NotBuilt("WinPrint"); }
void WinSetCursor(int, int) { NotBuilt("WinSetCursor"); }
void WinClear() { NotBuilt("WinClear"); }
void WinShowCursor(int) { NotBuilt("WinShowCursor"); }
void WinPutChar(int, int, std::uint8_t, std::uint8_t) { NotBuilt("WinPutChar"); }
void WinPutText(int, int, std::string_view) { NotBuilt("WinPutText"); }
void WinPutTextAttr(int, int, std::string_view, std::uint8_t) { NotBuilt("WinPutTextAttr"); }
void ScreenPutText(int, int, std::string_view) { NotBuilt("ScreenPutText"); }
void ScreenFill(std::uint8_t, std::uint8_t) { NotBuilt("ScreenFill"); }
void ScreenSetAttr(int, int, int, int, std::uint8_t) { NotBuilt("ScreenSetAttr"); }
void ScreenLine(int, int, int, int, std::uint8_t, int, int) { NotBuilt("ScreenLine"); }
int KeyRead() { NotBuilt("KeyRead"); }
bool KeyWaiting() { NotBuilt("KeyWaiting"); }
int KeyWait() { NotBuilt("KeyWait"); }
int VideoMode() { NotBuilt("VideoMode"); }
void MouseShow() { NotBuilt("MouseShow"); }
void MouseHide() { NotBuilt("MouseHide"); }
// No Cell has to exist for this reference, since the program has ended before a caller could use
// it.
const Cell& ScreenCell(int, int) { NotBuilt("ScreenCell"); }
std::string ScreenRowText(int) { NotBuilt("ScreenRowText"); }
std::string ScreenRowAttributes(int) { NotBuilt("ScreenRowAttributes"); }
void ResetToolbox() { NotBuilt("ResetToolbox"); }
void ScreenFlush() { NotBuilt("ScreenFlush"); }
Terminal& CurrentTerminal() { NotBuilt("CurrentTerminal"); }
// Ownership passes in with the unique_ptr. std::exit does not unwind the stack, so local objects
// in the calling functions are not destroyed on the way out.
void InstallTerminal(std::unique_ptr<Terminal>) { NotBuilt("InstallTerminal"); }
FakeTerminal& InstallFakeTerminal() { NotBuilt("InstallFakeTerminal"); }
