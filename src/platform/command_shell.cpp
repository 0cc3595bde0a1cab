// Which command-shell layer is in use.
#include "platform/command_shell.h"

#include <utility>

namespace {

std::unique_ptr<CommandShell> installedShell;

}  // namespace

CommandShell& CurrentCommandShell() {
    if (installedShell) return *installedShell;
    static std::unique_ptr<CommandShell> real = MakeRealCommandShell();
    return *real;
}

// Destroys the layer installed before, so references to it from CurrentCommandShell dangle; the
// real one, once built, lives on.
void InstallCommandShell(std::unique_ptr<CommandShell> shell) { installedShell = std::move(shell); }
