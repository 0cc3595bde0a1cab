// Every end of the program: the " FEHLER " screen with a message and a key, or the
// quiet exit without one. Both delete the endurance file, close open files, leave a
// blank screen and end with exit code 255.
#pragma once

#include <string_view>

[[noreturn]] void FatalError(std::string_view message);  // code-page-437 message
[[noreturn]] void FatalError();                          // the quiet exit
