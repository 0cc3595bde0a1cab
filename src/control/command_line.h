// The command line: the program's only configuration.
#pragma once

inline constexpr int kEndungRoom = 20;  // 19 characters and the terminator

void ParseCommandLine(int argc, char** argv);
