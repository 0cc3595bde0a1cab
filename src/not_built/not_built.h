// Operations that are not built yet end the program here, saying so plainly. Each file
// of this folder is removed when the real operations it stands for are built.
#pragma once

[[noreturn]] void NotBuilt(const char* operation);
