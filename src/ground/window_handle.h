// The opaque handle by which the program holds a toolbox window.
#pragma once

// An index into the toolbox's window table; 0 is no window.
using WindowHandle = int;
inline constexpr WindowHandle kNoWindow = 0;
