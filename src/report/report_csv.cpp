// The CSV for a spreadsheet: every column always, in a fixed order, each field quoted and
// every cell a spreadsheet could take for a formula defused.
#include "report/lab_report_output.h"

#include <array>

#include "report/report_rows.h"

namespace {

std::string CsvField(std::string_view value) {
    std::string field = "\"";
    for (char c : value) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

// A spreadsheet would take a cell beginning like this for a formula: the four signs, a
// tab or CR before one, or their full-width forms, which some locales take as well.
std::string DefusedForSpreadsheet(std::string text) {
    constexpr std::array<std::string_view, 4> kWideSigns = {"\uFF1D", "\uFF0B", "\uFF0D", "\uFF20"};
    bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    for (std::string_view sign : kWideSigns) formula = formula || text.rfind(sign, 0) == 0;
    if (formula) text.insert(text.begin(), '\'');
    return text;
}

// Every cell but a number the report counted itself, and the "-" it writes for nothing.
bool IsSpreadsheetText(std::size_t column, const std::string& cell) { return !kColumns[column].number && cell != "-"; }

}  // namespace

std::string FormatReportCsv(const LabReport& report) {
    // UTF-8 with a byte-order mark: without one, the spreadsheet most labs have reads the
    // file as the Windows code page and shows "läuft" garbled; tools read --json instead.
    std::string csv(kCsvByteOrderMark);
    // A lab of several folders has a column of its own for the folder, so that a sheet
    // filters by it and the station column stays the station's number.
    bool folders = !report.folders.empty();
    if (folders) csv += "folder,";
    for (std::size_t column = 0; column < kColumnCount; ++column)
        csv += std::string(kColumns[column].csvHeading) + (column + 1 < kColumnCount ? "," : "\n");
    for (const ReportEntry& entry : report.entries) {
        if (folders) csv += CsvField(DefusedForSpreadsheet(entry.folder)) + ",";
        Row row = RowOf(entry);
        if (!entry.isStatusLine)
            for (std::size_t column = 0; column < kColumnCount; ++column)
                if (kColumns[column].fromLine) row[column].clear();
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            if (IsSpreadsheetText(column, row[column])) row[column] = DefusedForSpreadsheet(row[column]);
            csv += CsvField(row[column]) + (column + 1 < kColumnCount ? "," : "\n");
        }
    }
    return csv;
}
