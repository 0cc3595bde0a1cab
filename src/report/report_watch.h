// keldo-report --watch: the report made again on its period, so that a page left open
// in a browser shows the lab live, until SIGINT or SIGTERM ends it between two rounds.
#pragma once

#include "report/report_command.h"

// Rounds of RunLabReport every options.watchSeconds, each round's summary on standard
// output and its complaints on standard error; 0 once a signal has ended it, after the
// round under way was written whole.
int WatchLabReport(const ReportOptions& options);
