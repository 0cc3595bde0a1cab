// The real terminal backend on a pseudo-terminal: the keys as the program sees them
// (F-keys, a lone Esc, undecoded sequences as any other key, the end of input), the
// colour and monochrome modes, the message for a terminal below 80 x 25, the fallback
// without Unicode, and the terminal given back at the end, after a crash and at a
// signal end that leaves at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ends/signal_end.h"
#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "toolbox/real_terminal.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Runs the real terminal in a forked child while the test plays the terminal emulator: it writes
// key bytes to the master side, collects the output there and reads whole integers from a pipe.
// Each child reports a first number once its terminal is installed, and the test waits for it
// before it sends keys or judges output. The waiting functions also empty the terminal, since a
// child blocked on a full output buffer could neither report nor end. Exit status and restored
// modes are checked after Finish has collected the child.
constexpr int kReportWaitMs = 5000;

// The defaults give a colour terminal with Unicode at exactly the smallest accepted size; a test
// changes just the fields it is about.
struct ChildOptions {
    int columns = 80;
    int rows = 25;
    const char* term = "xterm-256color";
    const char* locale = "C.UTF-8";
    bool noColor = false;
};

// A child process that runs the program's terminal on a pseudo-terminal and reports
// numbers (key codes, the video mode) back through a pipe.
class ChildTerminal {
public:
    // The body is a plain function pointer, so a lambda passed here can't capture anything. If
    // pipe or forkpty fails, the members keep values that make started() false, which is why tests
    // assert it first.
    ChildTerminal(const ChildOptions& options, void (*body)(int report)) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(options.columns);
        size.ws_row = static_cast<unsigned short>(options.rows);
        // The size is handed over with the fork, so the child finds it in place when it starts.
        // The pseudo-terminal becomes its standard input, output and error as well as its
        // controlling terminal.
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            close(pipeEnds[0]);
            setenv("TERM", options.term, 1);
            setenv("LC_ALL", options.locale, 1);
            if (options.noColor)
                setenv("NO_COLOR", "1", 1);
            else
                unsetenv("NO_COLOR");
            // Closing the master raises SIGHUP, whose default action would kill the child before
            // it could report the end of input.
            signal(SIGHUP, SIG_IGN);  // the test closes the terminal to end its input
            body(pipeEnds[1]);
            // Reached only if the body returns. _exit skips the exit handlers copied from the test
            // process, and 99 can't be mistaken for kExitCode.
            _exit(99);
        }
        // While the parent held a write end too, the pipe would never reach its end when the child
        // dies, and NextReport would sit out its whole deadline.
        close(pipeEnds[1]);
        report_ = pipeEnds[0];
    }

    ~ChildTerminal() {
        // An assertion may leave a test with the child still running, so it is killed here. A
        // child already collected is skipped, since its process number may by then belong to
        // another process.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (report_ >= 0) close(report_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0 && report_ >= 0; }

    // The next reported number, reading the terminal's output meanwhile; -1 on timeout.
    int NextReport() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{report_, POLLIN, 0}, {master_, POLLIN, 0}};
            // After Hang only the pipe is polled; the second entry keeps the zero revents it was
            // initialised with, so the Drain check below stays false.
            int n = poll(fds, master_ >= 0 ? 2 : 1, 100);
            if (n <= 0) continue;
            if (fds[1].revents & POLLIN) Drain();
            // A hangup without data means that the child is gone: read then returns 0 and the
            // result is -1 at once, the same value as for a timeout.
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                int value = 0;
                if (read(report_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return value;
                return -1;
            }
        }
        return -1;
    }

    // Waits until the output holds the text (or the time is up).
    bool OutputShows(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMs);
        // The search covers all output since the start, so text that arrived before this call
        // counts too.
        while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) Drain();
        }
        return output_.find(text) != std::string::npos;
    }

    void Send(const std::string& bytes) {
        // One write keeps an escape sequence together; a gap after its first byte could make it
        // look like a lone Esc.
        ssize_t ignored = write(master_, bytes.data(), bytes.size());
        (void)ignored;
    }

    void Resize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        // A changed size makes the kernel send SIGWINCH to the foreground processes of the
        // terminal, as a resized window would.
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Closes our end of the terminal: the child's input ends.
    void Hang() {
        close(master_);
        master_ = -1;
    }

    // The wait status of the child, reading its last output first.
    int Finish() {
        // The child may still be writing its restore sequences, so the output is read between the
        // looks at its state. On timeout the result is -1, which is neither a normal exit nor a
        // death by signal, so the assertions on the status fail.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (master_ >= 0) {
                pollfd fd{master_, POLLIN, 0};
                if (poll(&fd, 1, 50) > 0) Drain();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Bytes written between the last poll and the child's end are still in the
                // terminal; without this read the checks for the restore sequences could miss
                // them.
                if (master_ >= 0) Drain();
                return status;
            }
        }
        return -1;
    }

    // The terminal's modes as the child left them.
    bool CanonicalWithEcho() {
        // On Linux the master side answers with the modes of the pair, so this also works after
        // the child has ended. Canonical input and echo are both off while the program reads
        // single keys.
        termios modes{};
        if (tcgetattr(master_, &modes) != 0) return false;
        return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int report_ = -1;
    bool reaped_ = false;
    // Never emptied, so positions in it show the order in which things were written.
    std::string output_;

    void Drain() {
        char buffer[4096];
        for (;;) {
            pollfd fd{master_, POLLIN, 0};
            // A poll with no waiting time goes before each read, because read on the master would
            // block once the buffer is empty.
            if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
            ssize_t n = read(master_, buffer, sizeof buffer);
            // On Linux reading the master fails with EIO once the child's side is closed, which
            // here simply means that nothing more comes.
            if (n <= 0) return;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

void Report(int fd, int value) {
    ssize_t ignored = write(fd, &value, sizeof value);
    (void)ignored;
}

TEST(NcursesTerminal, KeysArriveAsPcKeyCodes) {
    ChildTerminal child({}, [](int report) {
        InstallRealTerminal();
        ScreenFlush();
        // Tells the test that the terminal is set up. A Ctrl-C sent earlier would still be turned
        // into a signal by the terminal.
        Report(report, VideoMode());
        for (;;) {
            int key = KeyWait();
            Report(report, key);
            if (key == 'q') EndProgram();
        }
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.NextReport(), 3);
    struct Case {
        std::string bytes;
        int key;
    };
    // Each entry has to produce exactly one report. If the six bytes of "\x1b[99;5~" were decoded
    // only in part, the rest would arrive as extra keys and shift every later comparison.
    const std::vector<Case> cases = {
        {"\x1bOP", kKeyF1},   {"\x1bOQ", kKeyF2},     {"\x1b[15~", kKeyF5},  {"\x1b[17~", kKeyF6},
        {"\x1b[20~", kKeyF9}, {"\x1b[21~", kKeyF10},  {"\x1bOA", kKeyUp},    {"\x1bOB", kKeyDown},
        {"\x1bOH", kKeyHome}, {"\x1bOF", kKeyEnd},    {"\r", kKeyEnter},     {"a", 'a'},
        {"\xC3\xA4", 0x84},   {"\xE2\x82\xAC", kKeyOther},  // € has no code-page-437 byte
        {"\x1b[24~", kKeyOther},                             // F12
        {"\x1b[99;5~", kKeyOther},                           // a sequence nobody knows
        {"\x1bx", kKeyOther},                                // Alt+x
        {"\x03", 3},                                         // Ctrl-C is a key, no signal
    };
    for (const Case& c : cases) {
        child.Send(c.bytes);
        EXPECT_EQ(child.NextReport(), c.key) << testing::PrintToString(c.bytes);
    }
    // A lone Esc: nothing follows it.
    child.Send("\x1b");
    // Esc is recognised by the silence after it. The report is awaited before "q" goes out, as the
    // two bytes together would look like Alt+q and give kKeyOther.
    EXPECT_EQ(child.NextReport(), kKeyEsc);
    child.Send("q");
    EXPECT_EQ(child.NextReport(), 'q');
    int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitCode);
}

TEST(NcursesTerminal, EndOfInputCountsAsAKey) {
    ChildTerminal child({}, [](int report) {
        InstallRealTerminal();
        Report(report, 0);
        // The first wait takes the "z"; the other two come after the hangup and show that the end
        // of input goes on counting as a key instead of blocking or being told once.
        for (int i = 0; i < 3; ++i) Report(report, KeyWait());
        EndProgram();
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.NextReport(), 0);
    child.Send("z");
    EXPECT_EQ(child.NextReport(), 'z');
    child.Hang();
    EXPECT_EQ(child.NextReport(), kKeyOther);
    EXPECT_EQ(child.NextReport(), kKeyOther);
    int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitCode);
}

void ShowTextAndWait(int report) {
    InstallRealTerminal();
    // The literal turns the UTF-8 text into one code-page-437 byte per character, so "Grüße"
    // shrinks from seven bytes to five and fills five cells.
    ScreenPutText(0, 0, "Grüße ╔═╗ ▓"_cp437);
    ScreenFlush();
    Report(report, VideoMode());
    for (;;) {
        int key = KeyWait();
        Report(report, key);
        if (key == 'q') EndProgram();
    }
}

TEST(NcursesTerminal, ShowsCodePage437AsUnicodeAndGivesTheTerminalBack) {
    ChildTerminal child({}, ShowTextAndWait);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.NextReport(), 3);
    EXPECT_TRUE(child.OutputShows("Grüße ╔═╗ ▓"));
    // Checked while the child still runs, so the same question after Finish proves a restore and
    // not modes that were never changed.
    EXPECT_FALSE(child.CanonicalWithEcho());
    child.Send("q");
    EXPECT_EQ(child.NextReport(), 'q');
    int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitCode);
    EXPECT_TRUE(child.CanonicalWithEcho());
    EXPECT_NE(child.output().find("\x1b[?25h"), std::string::npos);  // the cursor is back
    // Not left on the alternate screen: the blank last screen stays.
    const std::size_t entered = child.output().rfind("\x1b[?1049h");
    // Looks from the last entry into the alternate screen, so an earlier leave doesn't count. A
    // terminal type without such a screen passes.
    if (entered != std::string::npos) {
        EXPECT_NE(child.output().find("\x1b[?1049l", entered), std::string::npos);
    }
}

TEST(NcursesTerminal, WithoutUnicodeLinesComeFromTheTerminalsLineSet) {
    ChildOptions options;
    options.locale = "C";
    options.term = "xterm";
    ChildTerminal child(options, ShowTextAndWait);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.NextReport(), 3);
    // Every character keeps its single cell, so "ß" becomes one "s" and the columns behind it
    // don't move.
    EXPECT_TRUE(child.OutputShows("Gruse "));
    // In the VT100 line set the letters l, q and k draw the upper left corner, the horizontal line
    // and the upper right corner; the double lines become single ones.
    EXPECT_NE(child.output().find("lqk"), std::string::npos) << child.output();
    child.Send("q");
    EXPECT_EQ(child.NextReport(), 'q');
    child.Finish();
}

TEST(NcursesTerminal, MonochromeWithoutColoursOrWithNoColor) {
    {
        ChildOptions options;
        options.term = "vt100";
        ChildTerminal child(options, ShowTextAndWait);
        ASSERT_TRUE(child.started());
        // 7 is the monochrome mode, against 3 for colour. Here the terminal type has no colours;
        // in the second block it has them and NO_COLOR alone decides.
        EXPECT_EQ(child.NextReport(), 7);
        child.Send("q");
        EXPECT_EQ(child.NextReport(), 'q');
        child.Finish();
    }
    {
        ChildOptions options;
        options.noColor = true;
        ChildTerminal child(options, ShowTextAndWait);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.NextReport(), 7);
        child.Send("q");
        EXPECT_EQ(child.NextReport(), 'q');
        child.Finish();
    }
}

TEST(NcursesTerminal, TooSmallTerminalGetsOneLineAndTheScreenAfterGrowing) {
    ChildOptions options;
    options.columns = 70;
    options.rows = 20;
    ChildTerminal child(options, ShowTextAndWait);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.NextReport(), 3);
    EXPECT_TRUE(child.OutputShows("KELDO needs a terminal of 80 x 25 characters; this one has 70 x 20."));
    // Means something only after the size message has been seen, since by then the child has drawn
    // what it draws on a small terminal.
    EXPECT_EQ(child.output().find("Grüße"), std::string::npos);
    child.Resize(80, 25);
    // The child sits in KeyWait during the resize. It draws the kept screen without a key, and
    // since the next report is "q", the resize isn't passed on as a key either.
    EXPECT_TRUE(child.OutputShows("Grüße"));
    child.Send("q");
    EXPECT_EQ(child.NextReport(), 'q');
    child.Finish();
}

TEST(NcursesTerminal, CrashSignalGivesTheTerminalBackAndTakesItsCourse) {
    for (int signalNumber : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        // Static because the lambda can't capture; it is set before the fork, so the child's copy
        // holds the right number.
        static int crashSignal;
        crashSignal = signalNumber;
        ChildTerminal child({}, [](int report) {
            signal(SIGSEGV, SIG_DFL);
            InstallRealTerminal();
            ScreenPutText(0, 0, "vor dem Absturz");
            ScreenFlush();
            Report(report, 1);
            raise(crashSignal);
        });
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.NextReport(), 1);
        int status = child.Finish();
        // The child has to die of the signal itself, not exit with a code, so whoever waits for it
        // still sees the crash.
        ASSERT_TRUE(WIFSIGNALED(status)) << signalNumber;
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_TRUE(child.CanonicalWithEcho()) << signalNumber;
        const std::size_t text = child.output().find("vor dem Absturz");
        ASSERT_NE(text, std::string::npos);
        // Searched from the text onwards, so a cursor sequence sent during start-up can't satisfy
        // the check.
        EXPECT_NE(child.output().find("\x1b[?25h", text), std::string::npos) << signalNumber;
    }
}

// The signal end that leaves at once (a second signal) gives the terminal back with the
// same restore, from inside its handler.
// The end that two signals asked for stands still (no file operation begins): cut short
// from the handler, with the terminal given back.
TEST(NcursesTerminal, ASecondSignalGivesTheTerminalBackAndLeavesWith255) {
    ChildTerminal child({}, [](int report) {
        InstallSignalEnds(1);
        InstallRealTerminal();
        ScreenPutText(0, 0, "vor dem Signal");
        ScreenFlush();
        Report(report, 1);
        raise(SIGTERM);
        raise(SIGTERM);
        // Twenty seconds, longer than Finish waits, so a second signal that fails to end the child
        // shows as a failed status.
        for (int i = 0; i < 200; ++i) usleep(100000);
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.NextReport(), 1);
    int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitCode);
    EXPECT_TRUE(child.CanonicalWithEcho());
    const std::size_t text = child.output().find("vor dem Signal");
    ASSERT_NE(text, std::string::npos);
    EXPECT_NE(child.output().find("\x1b[?25h", text), std::string::npos);
}

TEST(NcursesTerminal, WithoutATerminalSaysSoAndEndsWith255) {
    // This style starts the test program afresh for the death test instead of going on from a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) _exit(1);
        // A pipe as standard input is no terminal. The codes 1 and 2 mark a failed pipe and an
        // installation that returned, both distinct from kExitCode.
        dup2(pipeEnds[0], STDIN_FILENO);
        InstallRealTerminal();
        _exit(2);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(kExitCode), "needs a terminal");
}

}  // namespace
