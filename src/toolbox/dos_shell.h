// The command interpreter that DosShell runs.
#pragma once

#include <string>

// The user's shell from $SHELL when that names an absolute path, else /bin/sh. A
// relative name would be looked up in the current directory, which is the shared
// directory of the test where anybody can put a file.
std::string CommandInterpreterPath();
