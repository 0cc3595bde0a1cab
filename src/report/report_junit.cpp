// The JUnit XML for a CI system: a test case for each name in status/, each missing
// station and the folder itself, every text escaped for XML 1.0.
#include "report/lab_report_output.h"

#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/report_rows.h"

namespace {

// Text for XML 1.0, in content and in attributes alike: markup escaped, line ends and
// tabs as references (an attribute would fold them into blanks), and every character
// XML 1.0 does not allow shown as \u{NNNN}, as EscapeFileName shows a control character.
std::string XmlEscaped(std::string_view utf8) {
    std::string out;
    // The loop has no step of its own: DecodeUtf8 moves i past the character it read, and `at`
    // keeps where that began.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t at = i;
        char32_t cp = cp437::DecodeUtf8(utf8, i);
        bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        // The line ends and the tab are allowed characters too, so they must be caught here before
        // the default copies them raw.
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (allowed) out.append(utf8.substr(at, i - at));
            else out += Formatted("\\u{%04x}", static_cast<unsigned>(cp));
        }
    }
    return out;
}

// Why a station's test case fails, in a line each; none for a station that passes.
std::vector<std::string> JunitFailures(const ReportEntry& entry) {
    std::vector<std::string> why;
    if (entry.verdict != Verdict::kOk) {
        std::string said = entry.isStatusLine ? cp437::ToUtf8(OutcomeText(entry.line.outcome)) : entry.problem;
        // A name that is no station's can still hold a readable status line. What is wrong then is
        // the name and not the outcome, so the problem replaces the outcome's text.
        if (!entry.stationName && entry.isStatusLine) said = entry.problem;
        if (entry.verdict == Verdict::kAdapter) said += "; adapter: " + entry.adapterFinding;
        if (entry.verdict == Verdict::kDuplicate) said += entry.duplicate.empty() ? "; duplicated node address" : "; " + entry.duplicate;
        // Failed in the night and started again since: the failure is the verdict's reason.
        if (entry.stationName && FailedBeyondItsLine(entry))
            said = FailureTitle(entry) + ", which the status line no longer says (it says: " + said + ")";
        // Every reason is built as a kind in capitals, a colon and the text. AppendJunitCase cuts
        // the failure's type at the first colon, so a new reason has to keep this form.
        why.push_back(std::string(VerdictText(entry.verdict)) + ": " + said);
    }
    // A file that could not be used fails the case even when the verdict is OK, so trouble with
    // reading does not pass unseen.
    if (!entry.adapterProblem.empty()) why.push_back("ADAPTER FILE: " + entry.adapterProblem);
    if (!entry.historyProblem.empty()) why.push_back("HISTORY FILE: " + entry.historyProblem);
    // Only for the OK verdict: under any other the failure has already been worked into the
    // verdict's own line above, and would stand there twice.
    if (entry.stationName && FailedBeyondItsLine(entry) && entry.verdict == Verdict::kOk)
        why.push_back("HISTORY: " + FailureTitle(entry) + ", which the status line no longer says");
    // A failed station keeps its failure as the verdict, so the duplicate gets a line of its own
    // here.
    if (entry.verdict == Verdict::kFailed && !entry.duplicate.empty()) why.push_back("DUPLICATE: " + entry.duplicate);
    return why;
}

// Adds one case to `xml` and counts it in `failed` if it has any failures. The caller counts the
// cases themselves. The details are written only for a case that fails.
void AppendJunitCase(std::string& xml, std::string_view className, const std::string& name,
                     const std::vector<std::string>& failures, const std::string& details, std::size_t& failed) {
    xml += "<testcase classname=\"" + XmlEscaped(className) + "\" name=\"" + XmlEscaped(name) + "\" time=\"0\"";
    if (failures.empty()) {
        xml += "/>\n";
        return;
    }
    // Raised once for a case, however many reasons it has: they are joined into one message, so
    // the total in the suite's head matches the failure elements written.
    ++failed;
    std::string message;
    for (const std::string& failure : failures) message += (message.empty() ? "" : "; ") + failure;
    // The first reason gives the type: "CUT SHORT: status/ holds more names" yields CUT SHORT.
    // Without a colon, find gives npos and the whole text is taken.
    std::string type = failures.front().substr(0, failures.front().find(':'));
    xml += ">\n<failure type=\"" + XmlEscaped(type) + "\" message=\"" + XmlEscaped(message) + "\">" + XmlEscaped(details) +
           "</failure>\n</testcase>\n";
}

}  // namespace

std::string FormatReportJunit(const LabReport& report, std::string_view directory) {
    std::vector<std::size_t> columns = ShownColumns(report);
    // The cases are gathered apart because the suite's head, which comes before them, has to state
    // how many there are and how many failed.
    std::string cases;
    std::size_t count = 0, failed = 0;
    for (const ReportEntry& entry : report.entries) {
        Row row = ShownRowOf(entry);
        std::string details;
        for (std::size_t column : columns)
            details += std::string(kColumns[column].heading) + ": " + row[column] + "\n";
        AppendJunitCase(cases, entry.stationName ? "keldo.station" : "keldo.other-name", InFolder(entry, EscapeFileName(entry.fileName)),
                        JunitFailures(entry), details, failed);
        ++count;
    }
    // The numbers are a tally and not station numbers, since nobody can say which station is
    // absent: two missing give "missing station 1" and "missing station 2".
    for (int i = 1; i <= CountMissing(report); ++i, ++count)
        AppendJunitCase(cases, "keldo.station", "missing station " + std::to_string(i),
                        {"MISSING: expected " + std::to_string(report.expected) + " stations, no status file for this one"},
                        "", failed);
    // What is wrong with the folder itself, not with one name in it; a lab of several, each of its folders.
    std::vector<ReportFolder> one;
    // A single folder is put into a list of one, so that the loop below serves both kinds of lab.
    if (report.folders.empty()) one.push_back(FolderOfLab(report));
    const std::vector<ReportFolder>& folders = report.folders.empty() ? one : report.folders;
    const std::string summary = FormatReportSummary(report);
    for (const ReportFolder& folder : folders) {
        std::vector<std::string> lab;
        const std::string status = folder.label.empty() ? "status/" : folder.label + "/status/";
        // Stations whose files were left unread still count as present, so a folder is called
        // empty only when both numbers are 0.
        if (CountsOfFolder(report, folder.label).stations + folder.stationsNotRead == 0)
            lab.push_back("EMPTY: no station's status file in " + status);
        if (IsCutShort(folder)) lab.push_back("CUT SHORT: " + status + " holds more names than the report reads");
        if (!folder.adapterFolderProblem.empty()) lab.push_back("ADAPTER FOLDER: " + folder.adapterFolderProblem);
        if (!folder.historyFolderProblem.empty()) lab.push_back("HISTORY FOLDER: " + folder.historyFolderProblem);
        if (!folder.claimFolderProblem.empty()) lab.push_back("CLAIM FOLDER: " + folder.claimFolderProblem);
        // Written for a folder without problems too, as a case that passes. The details are the
        // summary of the whole lab, the same for each folder.
        AppendJunitCase(cases, "keldo.lab", folder.label.empty() ? "test directory" : "test directory " + folder.label, lab,
                        summary, failed);
        ++count;
    }

    std::string where = EscapeFileName(directory);
    // Cleared before the folders are joined, as the loop takes an empty text to mean that no comma
    // is due yet.
    if (!report.folders.empty()) where.clear();
    for (const ReportFolder& folder : report.folders) where += (where.empty() ? "" : ", ") + folder.directory;
    std::string suite = "KELDO lab " + where;
    // Both the outer and the inner element carry these totals, since there is just one suite.
    // Everything wrong is reported as a failure, so errors stays 0.
    std::string totals = "tests=\"" + std::to_string(count) + "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"" + XmlEscaped(suite) + "\" " + totals + " time=\"0\">\n";
    xml += "<testsuite name=\"" + XmlEscaped(suite) + "\" " + totals + " skipped=\"0\" time=\"0\" timestamp=\"" +
           IsoMoment(report.clock.localSeconds) + "\">\n";
    xml += "<properties>\n";
    if (report.folders.empty()) xml += "<property name=\"clock\" value=\"" + XmlEscaped(ClockText(report.clock)) + "\"/>\n";
    for (const ReportFolder& folder : report.folders)
        xml += "<property name=\"clock\" value=\"" + XmlEscaped(folder.label + ": " + ClockText(folder.clock)) + "\"/>\n";
    for (const LabEvent& event : report.labEvents)
        xml += "<property name=\"lab_event\" value=\"" +
               XmlEscaped(LabEventText(event, StationsWithHistories(report, event.folder))) + "\"/>\n";
    xml += "</properties>\n";
    return xml + cases + "</testsuite>\n</testsuites>\n";
}
