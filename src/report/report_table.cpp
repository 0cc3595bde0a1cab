// The table for a terminal and the summary under it: the rows as they are, since names
// come escaped for a terminal already, in columns padded to their widest cell.
#include "report/lab_report_output.h"

#include <algorithm>
#include <array>

#include "report/report_rows.h"

std::string FormatReportTable(const LabReport& report) {
    std::vector<std::size_t> columns = ShownColumns(report);
    std::vector<Row> rows{Headings()};
    for (const ReportEntry& entry : report.entries) rows.push_back(ShownRowOf(entry));
    std::array<std::size_t, kColumnCount> widths{};
    for (const Row& row : rows)
        for (std::size_t column : columns) widths[column] = std::max(widths[column], DisplayWidth(row[column]));

    std::string table;
    for (const Row& row : rows) {
        for (std::size_t column : columns) {
            const std::string& cell = row[column];
            if (column == columns.back()) {
                table += cell;
                break;
            }
            std::string padding(widths[column] - DisplayWidth(cell), ' ');
            table += kColumns[column].number ? padding + cell : cell + padding;
            table += "  ";
        }
        table += '\n';
    }
    return table + FormatReportSummary(report);
}

std::string FormatReportSummary(const LabReport& report) {
    std::string text = HeadlineText(report) + "\n";
    for (const SummaryNote& note : SummaryNotes(report)) text += note.text + "\n";
    return text;
}
