// The watch's rounds and waits. Beside lab_report_files.cpp this is the report's only
// room that calls the OS: for its signals and its clock. A signal only sets a flag, so
// a round under way is written to its end and no output is left half made.
#include "report/report_watch.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

volatile sig_atomic_t stopRequested = 0;

void NoteStop(int) { stopRequested = 1; }

// Without SA_RESTART, so that the signal cuts a wait short.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

long long MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Until `deadline` or a signal; in steps of at most a second, so that a signal that
// came just before a step still ends the wait within one.
void WaitUntil(long long deadline) {
    for (long long now = MonotonicMilliseconds(); !stopRequested && now < deadline; now = MonotonicMilliseconds()) {
        long long step = std::min(deadline - now, 1000LL);
        timespec pause{static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int WatchLabReport(const ReportOptions& options) {
    CatchStopSignals();
    while (!stopRequested) {
        long long next = MonotonicMilliseconds() + options.watchSeconds * 1000;
        std::string out, error;
        RunLabReport(options, out, error);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(error.data(), 1, error.size(), stderr);
        WaitUntil(next);
    }
    return kReportClean;
}
