// The real command shell with real programs: one runs to its end, one that cannot
// start says why, the interrupt and quit keys in the shell do not end the program, and
// the wait action runs while the child has the terminal.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/command_shell.h"
#include "support/temp_directory.h"

namespace {

std::string ExecutableScript(const TempDirectory& dir, const std::string& name, const std::string& body) {
    std::string path = dir / name;
    WriteWholeFile(path, "#!/bin/sh\n" + body);
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
}

TEST(CommandShellTest, RunsTheProgramToItsEnd) {
    TempDirectory dir;
    std::string program = ExecutableScript(dir, "shell", "echo ran >\"" + (dir / "ran") + "\"\n");
    EXPECT_EQ(MakeRealCommandShell()->RunInteractive(program, nullptr), 0);
    EXPECT_EQ(ReadWholeFile(dir / "ran"), "ran\n");
}

struct StartCase {
    const char* name;
    bool exists;
    mode_t mode;
    int expected;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class CommandShellStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(CommandShellStartTest, AProgramThatCannotStartGivesItsError) {
    TempDirectory dir;
    std::string program = dir / "shell";
    if (GetParam().exists) {
        WriteWholeFile(program, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(program.c_str(), GetParam().mode), 0);
    }
    EXPECT_EQ(MakeRealCommandShell()->RunInteractive(program, nullptr), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandShellStartTest,
                         ::testing::Values(StartCase{"Missing", false, 0, ENOENT},
                                           StartCase{"NotExecutable", true, 0644, EACCES}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(CommandShellTest, CtrlCAndCtrlBackslashInTheShellDoNotEndTheProgram) {
    TempDirectory dir;
    std::string program = ExecutableScript(dir, "shell", "kill -INT $PPID\nkill -QUIT $PPID\nexit 0\n");
    struct sigaction interruptBefore {};
    sigaction(SIGINT, nullptr, &interruptBefore);

    EXPECT_EQ(MakeRealCommandShell()->RunInteractive(program, nullptr), 0);  // still here

    struct sigaction interruptAfter {};
    sigaction(SIGINT, nullptr, &interruptAfter);
    EXPECT_EQ(interruptAfter.sa_handler, interruptBefore.sa_handler);
}

std::string goSignal;
int waitActions = 0;
void NoteWaitAction() {
    ++waitActions;
    WriteWholeFile(goSignal, "go");
}

TEST(CommandShellTest, TheWaitActionRunsWhileTheChildHasTheTerminal) {
    TempDirectory dir;
    goSignal = dir / "go";
    waitActions = 0;
    // The child ends once the action has run; it gives up after about ten seconds.
    std::string program = ExecutableScript(
        dir, "shell",
        "i=0\nwhile [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n[ -e go ] && echo seen >seen\n");
    EXPECT_EQ(MakeRealCommandShell(20)->RunInteractive(program, NoteWaitAction), 0);
    EXPECT_GE(waitActions, 1);
    EXPECT_EQ(ReadWholeFile(dir / "seen"), "seen\n");
}

}  // namespace
