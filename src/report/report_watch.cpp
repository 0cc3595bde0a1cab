// The watch's rounds and waits. Beside the report's files and signals this is its only
// room that calls the OS: for its clock. A first signal only asks it to stop, so a round
// under way is written to its end.
#include "report/report_watch.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "report/report_signals.h"

namespace {

long long MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Until `deadline` or a signal; in steps of at most a second, so that a signal that
// came just before a step still ends the wait within one.
void WaitUntil(long long deadline) {
    for (long long now = MonotonicMilliseconds(); !StopRequested() && now < deadline; now = MonotonicMilliseconds()) {
        long long step = std::min(deadline - now, 1000LL);
        timespec pause{static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int WatchLabReport(const ReportOptions& options) {
    CatchSignalsOfWatch();
    int last = kReportClean;
    do {
        long long next = MonotonicMilliseconds() + options.watchSeconds * 1000;
        std::string out, error;
        last = RunLabReport(options, out, error);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(error.data(), 1, error.size(), stderr);
        WaitUntil(next);
    } while (!StopRequested());
    return last == kReportFolderUnreadable || last == kReportOutputUnwritable ? last : kReportClean;
}
