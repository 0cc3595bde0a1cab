// The lab report's outputs: the table for a terminal, the CSV for a spreadsheet, the web
// page with its charts, the JSON, the JUnit XML and the metrics, each with the escaping
// its reader needs. What may come from a planted file (a name, an adapter's name) is escaped
// wherever it is written. Each output has its renderer in a file of its own
// (report_table.cpp, report_csv.cpp, report_page.cpp, report_json.cpp, report_junit.cpp,
// report_metrics.cpp)
// over the rows of report_rows.h and the series of report_series.h.
#pragma once

#include <string>
#include <string_view>

#include "report/lab_report.h"

// The CSV's first bytes: it is UTF-8.
inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";

// At most `most` characters (code points, not bytes) of UTF-8: what does not fit is cut,
// and the last character kept is the mark of the cut.
std::string CutToWidth(std::string_view utf8, std::size_t most);

// The headline "N stations, M flagged" and a line for each thing else to know.
std::string FormatReportSummary(const LabReport& report);
std::string FormatReportTable(const LabReport& report);
std::string FormatReportCsv(const LabReport& report);
// The page; with a refresh of more than 0 seconds the browser reloads it on that period.
std::string FormatReportHtml(const LabReport& report, std::string_view directory, long long refreshSeconds = 0);
// JUnit XML, as CI systems read it: one test suite for the lab, a test case for each
// name in status/, each missing station and the folder itself, and a failure for each
// that is flagged, with its verdict and its row.
std::string FormatReportJunit(const LabReport& report, std::string_view directory);
// One object: when it was made and by which clock, the summary, one object per station
// and one per other name.
std::string FormatReportJson(const LabReport& report, std::string_view directory);
// The lab in Prometheus's text exposition format: the lab's counts, and a series per
// station and figure, labelled with the station, its file, adapter, driver and firmware.
std::string FormatReportMetrics(const LabReport& report);
