// The test command shell: nothing is forked, the test decides what the run does.
#include "support/fake_command_shell.h"

#include <memory>

int FakeCommandShell::RunInteractive(const std::string& program, ChildWaitAction duringWait) {
    programs.push_back(program);
    hadWaitAction = duringWait != nullptr;
    if (startFailure != 0) return startFailure;
    if (onRun) onRun();
    for (int i = 0; i < waitActions && duringWait != nullptr; ++i) {
        if (onWait) onWait();
        duringWait();
    }
    return 0;
}

ScopedFakeCommandShell::ScopedFakeCommandShell() {
    auto fake = std::make_unique<FakeCommandShell>();
    fake_ = fake.get();
    InstallCommandShell(std::move(fake));
}

ScopedFakeCommandShell::~ScopedFakeCommandShell() { InstallCommandShell(nullptr); }
