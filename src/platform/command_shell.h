// The command-shell layer under DosShell: a program run as a child on the terminal,
// interactive (no command string), and waited for. DosShell's dialog knows nothing of
// processes, signals or the terminal's foreground; the real layer knows nothing of
// windows. Tests install a fake.
#pragma once

#include <memory>
#include <string>

// What the one thread does while the child has the terminal.
using ChildWaitAction = void (*)();

// The station's claim is touched every few seconds, also while a child runs.
inline constexpr int kChildWaitActionMs = 1000;

class CommandShell {
public:
    virtual ~CommandShell() = default;
    // Runs the program until it ends, with the terminal in its hands; meanwhile the
    // action (if any) runs about every kChildWaitActionMs. 0 when the program ran,
    // otherwise the error number that kept it from starting.
    virtual int RunInteractive(const std::string& program, ChildWaitAction duringWait) = 0;
};

// The layer in use; the real one unless a test installed another.
CommandShell& CurrentCommandShell();
// Installs a layer (tests); null puts the real one back.
void InstallCommandShell(std::unique_ptr<CommandShell> shell);
// The real one; a test of it may ask for its wait action more often.
std::unique_ptr<CommandShell> MakeRealCommandShell(int actionEveryMs = kChildWaitActionMs);
