// A command shell for tests: records what it was asked to run, "runs" it by calling the
// test's onRun once and then the wait action as many times as the test says (with the
// test's onWait before each, where a fake clock can move on), and fails to start with
// the error the test gives.
//
//   ScopedFakeCommandShell shell;            // installed; the real layer back at the end
//   shell->startFailure = ENOENT;
//   shell->waitActions = 48; shell->onWait = [&] { files->seconds += 1800; };
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/command_shell.h"

class FakeCommandShell final : public CommandShell {
public:
    std::vector<std::string> programs;  // in the order run
    int startFailure = 0;
    int waitActions = 0;
    std::function<void()> onRun;
    std::function<void()> onWait;
    bool hadWaitAction = false;  // the last run was given one

    int RunInteractive(const std::string& program, ChildWaitAction duringWait) override;
};

class ScopedFakeCommandShell {
public:
    ScopedFakeCommandShell();
    ~ScopedFakeCommandShell();
    ScopedFakeCommandShell(const ScopedFakeCommandShell&) = delete;
    ScopedFakeCommandShell& operator=(const ScopedFakeCommandShell&) = delete;
    FakeCommandShell* operator->() { return fake_; }
    FakeCommandShell& operator*() { return *fake_; }

private:
    FakeCommandShell* fake_;
};
