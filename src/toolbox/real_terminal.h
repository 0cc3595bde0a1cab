// The real terminal: the program's own tty, drawn with ncursesw.
#pragma once

// Takes over the terminal on standard input and output and installs it under the
// toolbox; the terminal is given back at every end of the program, also after a crash
// signal. Without a usable terminal it says so on standard error and ends the program.
void InstallRealTerminal();
// The terminal given back from a signal handler: the reset bytes and the modes from
// before, prepared at install, with write() and tcsetattr() only (async-signal-safe).
// Once; nothing when no terminal was taken.
void RestoreTerminalFromSignal();
