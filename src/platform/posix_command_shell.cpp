// The real command shell on POSIX: fork and exec, the interrupt and quit keys left to
// the child, a report of an exec that failed, a wait for the child that wakes for its
// action, and the terminal's foreground taken back afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "platform/command_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the kernel offers no process descriptor to wait on, the wait looks this often.
constexpr int kChildLookMs = 100;

// A shell with job control moves the terminal to a process group of its own; one that
// ends without handing it back would leave the program stopped at its next key read.
void TakeBackTheTerminal() {
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground < 0 || foreground == getpgrp()) return;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigaction(SIGTTOU, &old, nullptr);
}

int OpenProcessDescriptor(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

void Pause(int ms) {
    std::timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Until the child has ended and is reaped; the action runs whenever its interval has
// passed, however the wait was woken (a signal noted for later included).
void WaitForChild(pid_t child, int actionEveryMs, ChildWaitAction duringWait) {
    int descriptor = OpenProcessDescriptor(child);
    const auto interval = std::chrono::milliseconds(actionEveryMs);
    Clock::time_point lastAction = Clock::now();
    for (;;) {
        pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) break;
        Clock::time_point now = Clock::now();
        if (now - lastAction >= interval) {
            if (duringWait != nullptr) duringWait();
            lastAction = Clock::now();
            now = lastAction;
        }
        auto untilAction = std::chrono::duration_cast<std::chrono::milliseconds>(lastAction + interval - now).count();
        int timeout = static_cast<int>(untilAction > 0 ? untilAction : 0);
        if (descriptor >= 0) {
            pollfd ended{descriptor, POLLIN, 0};
            poll(&ended, 1, timeout);
        } else {
            Pause(timeout < kChildLookMs ? timeout : kChildLookMs);
        }
    }
    if (descriptor >= 0) close(descriptor);
}

class PosixCommandShell final : public CommandShell {
public:
    explicit PosixCommandShell(int actionEveryMs) : actionEveryMs_(actionEveryMs) {}

    int RunInteractive(const std::string& program, ChildWaitAction duringWait) override {
        int startReport[2];
        if (pipe2(startReport, O_CLOEXEC) != 0) return errno;

        // As the standard system(): the shell's Ctrl-C and Ctrl-\ are the shell's business.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction oldInterrupt {}, oldQuit {};
        sigaction(SIGINT, &ignore, &oldInterrupt);
        sigaction(SIGQUIT, &ignore, &oldQuit);

        // Without a command string: the shell is interactive on the terminal.
        std::string name = program.substr(program.find_last_of('/') + 1);
        char* argv[] = {name.data(), nullptr};
        pid_t child = fork();
        if (child == 0) {
            sigaction(SIGINT, &oldInterrupt, nullptr);
            sigaction(SIGQUIT, &oldQuit, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(program.c_str(), argv);
            int error = errno;
            ssize_t ignored = write(startReport[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }

        int failure = 0;
        if (child < 0) {
            failure = errno;
        } else {
            close(startReport[1]);
            startReport[1] = -1;
            int error = 0;
            ssize_t got;
            // The report's pipe closes at the exec, or brings the exec's error.
            while ((got = read(startReport[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            if (got == static_cast<ssize_t>(sizeof error)) failure = error;
            WaitForChild(child, actionEveryMs_, failure == 0 ? duringWait : nullptr);
            TakeBackTheTerminal();
        }
        close(startReport[0]);
        if (startReport[1] >= 0) close(startReport[1]);
        sigaction(SIGINT, &oldInterrupt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        return failure;
    }

private:
    int actionEveryMs_;
};

}  // namespace

std::unique_ptr<CommandShell> MakeRealCommandShell(int actionEveryMs) {
    return std::make_unique<PosixCommandShell>(actionEveryMs > 0 ? actionEveryMs : kChildWaitActionMs);
}
