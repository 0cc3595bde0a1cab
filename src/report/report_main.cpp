// keldo-report's entry point: the arguments, then the report (or its watch), its table
// on standard output and its complaints on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "report/report_command.h"
#include "report/report_signals.h"
#include "report/report_watch.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ReportOptions options;
    std::string error;
    if (!ParseReportArguments(arguments, options, error)) {
        std::fprintf(stderr, "keldo-report: %s\n%.*s", error.c_str(), static_cast<int>(kReportUsage.size()),
                     kReportUsage.data());
        return kReportBadUsage;
    }
    if (options.help) {
        std::fwrite(kReportUsage.data(), 1, kReportUsage.size(), stdout);
        return 0;
    }
    if (!CheckOutputsApart(options, error) || !CheckFoldersApart(options, error)) {
        std::fprintf(stderr, "keldo-report: %s\n", error.c_str());
        return kReportBadUsage;
    }
    if (options.watchSeconds > 0) return WatchLabReport(options);
    CatchSignalsOfOneReport();
    std::string out;
    int status = RunLabReport(options, out, error);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A table that did not reach its reader is no report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error += "keldo-report: the table could not be written to standard output\n";
        status = kReportOutputUnwritable;
    }
    std::fwrite(error.data(), 1, error.size(), stderr);
    return status;
}
