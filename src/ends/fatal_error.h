// Every end of the program: the " FEHLER " screen with a message and a key, or the
// quiet exit without one. Both delete the endurance file, close open files, leave a
// blank screen and end with exit code 255. They call nothing above them (no status
// line, no light), so every part of the program may call them; both mark the run's
// end state as in the fatal path, where no later end records anything.
#pragma once

#include <string_view>

[[noreturn]] void FatalError(std::string_view message);  // code-page-437 message
[[noreturn]] void FatalError();                          // the quiet exit
// The last step of every end: the screen blank in 03h, then the program's exit.
[[noreturn]] void LeaveWithBlankScreen();
