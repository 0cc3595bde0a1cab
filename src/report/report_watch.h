// keldo-report --watch: the report made again on its period, so that a page left open
// in a browser shows the lab live, until SIGINT, SIGTERM or SIGHUP ends it between two
// rounds.
#pragma once

#include "report/report_command.h"

// Rounds of RunLabReport every options.watchSeconds, at least one, each round's summary
// on standard output and its complaints on standard error, until a signal. Then
// kReportClean when the last round wrote its outputs, else that round's
// kReportFolderUnreadable or kReportOutputUnwritable: what a publisher of the outputs
// must know, since a failed round left the round before's files in place.
int WatchLabReport(const ReportOptions& options);
