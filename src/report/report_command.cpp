/*
 * Turns the command line into a ReportOptions and makes one round of the report from it.
 * ParseReportArguments fills the options and refuses what can be judged from the arguments alone;
 * CheckOutputsApart and CheckFoldersApart then compare the paths it accepted pair by pair.
 * RunLabReport reads each test directory into a LabReport of its own, joins them when there are
 * several, renders the outputs asked for and writes them, and its return value is the exit code.
 * What the functions share is the ReportOptions, where an empty path means an output was not asked
 * for and an empty `directories` means there is just one folder, in `directory`.
 */
#include "report/report_command.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "ground/escaping.h"
#include "report/lab_report.h"
#include "report/lab_report_files.h"
#include "report/lab_report_output.h"
#include "report/report_output_files.h"

// Limits, defaults and exit codes stand here as plain text, so changing one elsewhere means
// changing it here too. In "l\xC3\xA4uft" the escape ends at the u, which is no hex digit; a
// letter from a to f there would be read as part of it.
const std::string_view kReportUsage =
    "One table of all stations from a test directory's status files: what a lab technician\n"
    "otherwise reads file by file. Flags failures, stations whose \"Test l\xC3\xA4uft\" line is\n"
    "older than the server's time now allows (a station that stopped without a verdict),\n"
    "adapters whose errors or driver's error counters grew or whose link dropped or\n"
    "slowed (from adapter/, with the driver and firmware, grouped in the summary),\n"
    "every name in status/ that holds no station's line, and a lab without stations.\n"
    "\n"
    "  keldo-report [--csv FILE] [--html FILE] [--json FILE] [--junit FILE]\n"
    "               [--metrics FILE] [--stale MINUTES] [--expect N] [--stopped]\n"
    "               [--since TIME] [--watch SECONDS] DIRECTORY...\n"
    "\n"
    "DIRECTORY is the shared test directory (the one holding status/). --stale sets how\n"
    "much older than the server's time now a running station's line may be (default 20\n"
    "minutes). --expect N flags stations missing from N. --stopped says the lab has\n"
    "stopped, so a line that says it still runs is flagged. --csv, --html, --json and\n"
    "--junit also write the table as CSV, as a web page, as JSON and as JUnit XML for a\n"
    "CI system, --metrics the lab in Prometheus's text format (for node_exporter's\n"
    "textfile collector or any web server a Prometheus scrapes); \"-\" writes one of\n"
    "them to standard output in place of the table. Each\n"
    "station's history/ file adds when it failed, went stale and had its first adapter\n"
    "event, and the page draws the lab's throughput and each station's over the run.\n"
    "A failure or stop in any run of a history since --since TIME (the server's date and\n"
    "time, YYYY-MM-DDTHH:MM[:SS]; default a day before the server's time now) is\n"
    "flagged, stops that many stations share are named as one event of the lab, and a\n"
    "node address two live machines share (from the status lines, the histories and\n"
    "the claims in .keldo-stations/) is flagged DUPLICATE.\n"
        "Each output needs a file of its own. The outputs are written whole beside their\n"
    "names and renamed into place together, or none of them when one cannot be written.\n"
    "--watch SECONDS makes them again every SECONDS (the page then reloads itself on\n"
    "that period) and prints the summary each time, until SIGINT, SIGTERM or SIGHUP ends\n"
    "it once its round is written (a second signal ends it at once). Serve the page's\n"
    "folder with any web server (python3 -m http.server in it) to watch the lab.\n"
    "A lab of more stations than one directory's 250 connection numbers gives each of its\n"
    "DIRECTORYs: each is read and judged by itself (its own server's clock, --since window\n"
    "and claims) and its stations are named LABEL/STATION, LABEL being the last component\n"
    "of its path (in the CSV a folder column, in the JSON a folder field and a summary of\n"
    "each folder, in the metrics a folder label); one summary, table, page (a section of\n"
    "the wall and a line of the chart for each folder) and file of each output cover them\n"
    "all, and --expect counts the whole lab. Two DIRECTORYs of one label, or one given\n"
    "twice, are bad usage. A node address whose lines run in two of them at once is\n"
    "flagged DUPLICATE on both. A copy of a test directory taken elsewhere holds at its\n"
    "top .keldo-server-time, one line YYYY-MM-DDTHH:MM:SS and a newline: the server's\n"
    "date and time when the copy was taken. It is judged at that time, and nothing is\n"
    "written into it to ask a clock; a .keldo-server-time of any other bytes is refused.\n"
    "Exit code: 0 when nothing is flagged, 1 when something is, 2 for bad usage, 3 when\n"
    "a status folder or a .keldo-server-time cannot be read (the message names the\n"
    "directory), 4 when an output cannot be written, 5 when a status/\n"
    "holds more names than the report reads. A watch ends with 0 when its last round\n"
    "wrote its outputs, else with that round's 3 or 4. A signal that ends a report\n"
    "before its outputs are written removes the files it made and ends it by that signal.\n";

namespace {

// Borrows the path from the ReportOptions it was made from, so it must not outlive them; `option`
// views a string literal.
struct OutputPath {
    std::string_view option;
    const std::string* path;
};

// Every output the command can write, by its option: the one list that the checks and
// the round go through.
std::vector<OutputPath> OutputPaths(const ReportOptions& options) {
    // The order decides which option a message about two outputs names first. A new output needs
    // its line here, and also its option in ParseReportArguments and its renderer in RunLabReport,
    // which name each one by hand.
    return {{"--csv", &options.csvPath},
            {"--html", &options.htmlPath},
            {"--json", &options.jsonPath},
            {"--junit", &options.junitPath},
            {"--metrics", &options.metricsPath}};
}

bool AnyToStandardOutput(const ReportOptions& options) {
    std::vector<OutputPath> outputs = OutputPaths(options);
    return std::any_of(outputs.begin(), outputs.end(), [](const OutputPath& o) { return *o.path == kStandardOutput; });
}

// A whole number from 0 to `highest`, in decimal digits only.
bool ParseBoundedNumber(const std::string& value, long long highest, long long& number) {
    // from_chars takes a leading minus and stops quietly at the first other character, so "-5" and
    // "12x" are refused by this test. Both still leave a value in `number`, which is therefore of
    // use only after true.
    bool digitsOnly = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
    // Digits alone are not enough: 99999999999999999999 passes the first test but overflows a long
    // long, which from_chars reports as a failure.
    return digitsOnly && failure == std::errc() && end == value.data() + value.size() && number <= highest;
}

// The stations of a lab of several are named by their folder's label: each needs one of its own.
bool CheckFolderLabels(const std::vector<std::string>& directories, std::string& error) {
    // The pointers lead into `directories`, so a message can show the path as it was typed beside
    // the label cut from it.
    std::vector<std::pair<std::string, const std::string*>> labels;
    for (const std::string& directory : directories) {
        std::string label = FolderLabel(directory);
        if (label.empty()) {
            error = "DIRECTORY " + EscapeFileName(directory) +
                    " has no name to label its stations with: give it by a path that ends in its name";
            return false;
        }
        labels.emplace_back(std::move(label), &directory);
    }
    // Sorting brings equal labels together, so comparing neighbours finds them: /a/lab, /b/x and
    // /c/lab become lab, lab, x. Being stable, it keeps equal labels in the order given, and the
    // message names the earlier path first.
    std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < labels.size(); ++i) {
        if (labels[i].first != labels[i - 1].first) continue;
        const std::string& one = *labels[i - 1].second;
        const std::string& other = *labels[i].second;
        // "Given twice" is said only of the same text; /a/lab and /a/lab/ differ as text and are
        // reported as two paths with one label.
        error = "DIRECTORY " + EscapeFileName(one) + (one == other ? " is given twice" : " and " + EscapeFileName(other) + " have one label, " + EscapeFileName(labels[i].first)) +
                ": each test directory of a lab is given once, and under a name of its own";
        return false;
    }
    return true;
}

}  // namespace

// Works on the text alone: "/srv/lab1//" gives "lab1", and "lab1" without a slash gives itself.
// Stripping stops at one character, so "/" stays and leaves an empty last component, which has no
// label.
std::string FolderLabel(std::string_view directory) {
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    std::size_t slash = directory.rfind('/');
    std::string_view last = slash == std::string_view::npos ? directory : directory.substr(slash + 1);
    // "." and ".." are places, not names: two labs could each be given as "..", and stations named
    // by it would not tell which folder they came from.
    if (last.empty() || last == "." || last == "..") return {};
    return std::string(last);
}

// Writes into `options` as it goes, so after false they are partly filled and not to be used. An
// option given twice keeps its last value, while each DIRECTORY is added to the list.
bool ParseReportArguments(const std::vector<std::string>& arguments, ReportOptions& options, std::string& error) {
    bool haveDirectory = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help ends the parsing with success at once: a missing DIRECTORY or a bad argument after
        // it is no error, but one before it has already been refused.
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            return true;
        }
        if (argument == "--stopped") {
            options.stopped = true;
            continue;
        }
        if (argument == "--csv" || argument == "--html" || argument == "--json" || argument == "--junit" ||
            argument == "--metrics" || argument == "--stale" || argument == "--expect" || argument == "--watch" || argument == "--since") {
            // An empty value is refused because an empty path means "not asked for": `--csv ""`
            // would otherwise drop the output without a word.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = argument + " needs a value";
                return false;
            }
            // The next option is no value: taken as one, it would name a file after it
            // and drop what it asked for. "-" is standard output; "./-x" names such a file.
            if (const std::string& next = arguments[i + 1]; next.size() > 1 && next[0] == '-') {
                error = argument + " needs a value, not the option " + EscapeFileName(next);
                return false;
            }
            // Stepping over the value here keeps the loop from taking it for a DIRECTORY.
            const std::string& value = arguments[++i];
            long long number = -1;
            if (argument == "--csv") options.csvPath = value;
            if (argument == "--html") options.htmlPath = value;
            if (argument == "--json") options.jsonPath = value;
            if (argument == "--junit") options.junitPath = value;
            if (argument == "--metrics") options.metricsPath = value;
            if (argument == "--watch") {
                // Zero passes the bounded parse but is refused here, since a watchSeconds of 0
                // means a single report. --stale below does accept 0.
                if (!ParseBoundedNumber(value, kLongestWatchSeconds, number) || number == 0) {
                    error = "--watch takes a number of seconds from 1 to " + std::to_string(kLongestWatchSeconds);
                    return false;
                }
                options.watchSeconds = number;
            }
            if (argument == "--stale") {
                if (!ParseBoundedNumber(value, kMostStaleMinutes, number)) {
                    error = "--stale takes a number of minutes from 0 to " + std::to_string(kMostStaleMinutes);
                    return false;
                }
                options.staleMinutes = number;
            }
            if (argument == "--since") {
                if (!ParseReportTime(value, number)) {
                    error = "--since takes the server's date and time as YYYY-MM-DDTHH:MM[:SS]";
                    return false;
                }
                options.since = number;
            }
            if (argument == "--expect") {
                // Bounded by the folders given, once they are all known.
                if (!ParseBoundedNumber(value, kMostExpectedStations * kMostExpectedFolders, number) || number == 0) {
                    // This first bound is the loosest, that of the most folders; the one for the
                    // folders really given follows after the loop, as DIRECTORYs may come after
                    // --expect.
                    error = "--expect takes a number of stations from 1 to " + std::to_string(kMostExpectedStations) +
                            " a DIRECTORY";
                    return false;
                }
                options.expected = static_cast<int>(number);
            }
            continue;
        }
        // A lone "-" is too short to count as an option and is taken as a DIRECTORY. One whose
        // name begins with "-" has to be written as "./-x".
        if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option " + EscapeFileName(argument);
            return false;
        }
        if (argument.empty()) {
            error = "an empty DIRECTORY";
            return false;
        }
        // The first DIRECTORY is kept here even when more follow; RunLabReport hands it to the
        // page, JSON and JUnit renderers.
        if (!haveDirectory) options.directory = argument;
        options.directories.push_back(argument);
        haveDirectory = true;
    }
    if (!haveDirectory) {
        error = "no DIRECTORY given";
        return false;
    }
    // A single folder empties the list, which is how RunLabReport tells one folder from a lab of
    // several. It also frees that folder from the label rules, so "." is fine alone but refused
    // beside a second DIRECTORY.
    if (options.directories.size() == 1) options.directories.clear();
    if (!CheckFolderLabels(options.directories, error)) return false;
    // The list is empty for one folder, hence at least 1. A count of kMostExpectedStations + 1 is
    // thus refused for one DIRECTORY and accepted for two.
    const std::size_t folders = std::max<std::size_t>(options.directories.size(), 1);
    if (options.expected > 0 && static_cast<std::size_t>(options.expected) > kMostExpectedStations * folders) {
        error = "--expect takes a number of stations from 1 to " + std::to_string(kMostExpectedStations) +
                " a DIRECTORY, " + std::to_string(kMostExpectedStations * folders) + " for " +
                std::to_string(folders) + (folders == 1 ? " DIRECTORY" : " DIRECTORYs");
        return false;
    }
    int toStandardOutput = 0;
    bool toFile = false;
    for (const OutputPath& output : OutputPaths(options)) {
        toStandardOutput += *output.path == kStandardOutput;
        toFile = toFile || (!output.path->empty() && *output.path != kStandardOutput);
    }
    // RunLabReport takes just one output out of its list for standard output; a second would stay
    // among the files to write.
    if (toStandardOutput > 1) {
        error = "only one of --csv, --html, --json, --junit and --metrics can go to standard output";
        return false;
    }
    // A watch prints its summary on standard output each round, so no output may go there, and
    // without a FILE it would have nothing to renew.
    if (options.watchSeconds > 0 && (toStandardOutput > 0 || !toFile)) {
        error = "--watch writes files: give --csv, --html, --json, --junit or --metrics a FILE, none \"-\"";
        return false;
    }
    return true;
}

// Compares every pair of outputs that go to a file, leaving out those not asked for and the one
// for standard output. Two outputs under one name would replace each other when renamed into
// place.
bool CheckOutputsApart(const ReportOptions& options, std::string& error) {
    std::vector<OutputPath> outputs = OutputPaths(options);
    auto isFile = [](const std::string& path) { return !path.empty() && path != kStandardOutput; };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const std::string& one = *outputs[i].path;
            const std::string& other = *outputs[j].path;
            if (!isFile(one) || !isFile(other) || !NameOneFile(one, other)) continue;
            // Two spellings can name one file, so both are shown when they differ and one is
            // enough when they are the same text.
            error = std::string(outputs[i].option) + " and " + std::string(outputs[j].option) + " name one file, " +
                    EscapeFileName(one) + (one == other ? "" : " and " + EscapeFileName(other)) +
                    ": each output needs a file of its own";
            return false;
        }
    }
    return true;
}

// Catches what the labels can't: one folder reached by two paths that end in different names,
// whose stations would be read twice and count as different ones. With a single DIRECTORY the list
// is empty and this passes.
bool CheckFoldersApart(const ReportOptions& options, std::string& error) {
    const std::vector<std::string>& folders = options.directories;
    for (std::size_t i = 0; i < folders.size(); ++i)
        for (std::size_t j = i + 1; j < folders.size(); ++j) {
            if (!NameOneFile(folders[i], folders[j])) continue;
            error = "DIRECTORY " + EscapeFileName(folders[i]) + " and " + EscapeFileName(folders[j]) +
                    " name one folder: each test directory of a lab is given once";
            return false;
        }
    return true;
}

namespace {

// What the judging of a folder, and of the lab it joins, is told.
void TakeJudgingOptions(const ReportOptions& options, LabReport& report) {
    // Has to run before JudgeEntries or JudgeAcrossFolders, which judge by what the report holds.
    // A lab of several sets these on each folder's report and again on the joined one.
    report.expected = options.expected;
    report.stopped = options.stopped;
    report.staleMinutes = options.staleMinutes;
    report.since = options.since;
}

// One test directory read and judged by itself, by its own server's clock; kReportClean,
// or kReportFolderUnreadable with the reason in `error`.
int ReadFolderReport(const std::string& path, const ReportOptions& options, LabReport& report, std::string& error) {
    // On failure `error` already holds OpenTestDirectory's message; the later failures in this
    // function build theirs here, with the path escaped.
    TestDirectory directory = OpenTestDirectory(path, error);
    if (!directory.status.isOpen()) return kReportFolderUnreadable;

    TakeJudgingOptions(options, report);
    std::optional<ReportClock> copied;
    std::string failure;
    // False means a server time file that is refused, which ends the folder before its status is
    // read. Without such a file `copied` stays empty and the server's clock is asked further down.
    if (!ReadServerTimeFile(directory.top.get(), copied, failure)) {
        error = "keldo-report: " + EscapeFileName(path) + "/" + failure + "\n";
        return kReportFolderUnreadable;
    }
    // The status folder is the one listing a report can't do without, so failing to read it ends
    // the folder.
    if (!ReadStatusDirectory(directory.status.get(), report, failure)) {
        error = "keldo-report: cannot list " + EscapeFileName(path) + "/status: " + failure + "\n";
        return kReportFolderUnreadable;
    }
    // Adapters, histories and claims are extras: when one can't be opened, its problem is noted in
    // the report and the reading goes on without it.
    UniqueDescriptor adapters = OpenAdapterFolder(directory.top.get(), report.adapterFolderProblem);
    if (adapters.isOpen()) ReadAdapterRecords(adapters.get(), report);
    UniqueDescriptor histories = OpenHistoryFolder(directory.top.get(), report.historyFolderProblem);
    if (histories.isOpen()) ReadHistoryFiles(histories.get(), report);
    UniqueDescriptor claims = OpenClaimFolder(directory.top.get(), report.claimFolderProblem);
    if (claims.isOpen()) ReadClaims(claims.get(), report);
    // A copy was taken elsewhere: a probe in it would read this machine's clock.
    report.clock = copied ? *copied : ReadServerClock(directory.top.get());
    // Judging needs every record and the clock in place: with --stale 20 and a clock of 10:25, a
    // running line of 10:00 is 25 minutes old and so stale. Sorting comes after, once the verdicts
    // are there.
    JudgeEntries(report);
    SortEntries(report);
    return kReportClean;
}

}  // namespace

// Makes one round and returns its exit code. When a folder can't be read it returns before
// anything is rendered or written, with `out` untouched and the reason in `error`.
int RunLabReport(const ReportOptions& options, std::string& out, std::string& error) {
    LabReport report;
    if (options.directories.empty()) {
        if (int code = ReadFolderReport(options.directory, options, report, error); code != kReportClean) return code;
    } else {
        // The joined report is a separate LabReport that no ReadFolderReport fills, so it needs
        // the options set by itself.
        TakeJudgingOptions(options, report);
        for (const std::string& path : options.directories) {
            LabReport folder;
            // One unreadable folder ends the whole round, and the folders already joined are
            // dropped: a report never covers just some of the DIRECTORYs.
            if (int code = ReadFolderReport(path, options, folder, error); code != kReportClean) return code;
            JoinFolderReport(report, std::move(folder), EscapeFileName(FolderLabel(path)), EscapeFileName(path));
        }
        // Waits until all folders are joined, because a node address running in two of them shows
        // up in neither alone.
        JudgeAcrossFolders(report);
    }
    std::string failure;

    // Standard output carries the one output asked for there; the summary still reaches a person.
    if (AnyToStandardOutput(options))
        error += FormatReportSummary(report);
    else
        out = options.watchSeconds > 0 ? FormatReportSummary(report) : FormatReportTable(report);
    // Each output is made only when asked for: the page and the JSON of 250 histories take a while.
    std::vector<ReportFile> outputs;
    // Everything is rendered into memory before the first file is written, and all of it from the
    // same report, so the outputs of one round agree.
    if (!options.csvPath.empty()) outputs.push_back({options.csvPath, FormatReportCsv(report)});
    if (!options.htmlPath.empty())
        outputs.push_back({options.htmlPath, FormatReportHtml(report, options.directory, options.watchSeconds)});
    if (!options.jsonPath.empty()) outputs.push_back({options.jsonPath, FormatReportJson(report, options.directory)});
    if (!options.junitPath.empty()) outputs.push_back({options.junitPath, FormatReportJunit(report, options.directory)});
    if (!options.metricsPath.empty()) outputs.push_back({options.metricsPath, FormatReportMetrics(report)});
    // The one for standard output goes out with the files or not at all, as they do.
    auto toStandardOutput = std::find_if(outputs.begin(), outputs.end(),
                                         [](const ReportFile& output) { return output.path == kStandardOutput; });
    bool oneToStandardOutput = toStandardOutput != outputs.end();
    std::string standardOutput;
    if (oneToStandardOutput) {
        // The contents are moved out before the erase, which invalidates the iterator. What
        // remains in `outputs` is files only.
        standardOutput = std::move(toStandardOutput->contents);
        outputs.erase(toStandardOutput);
    }
    // On failure the output meant for standard output is dropped, with the reason added to
    // `error`. If none was meant for it, `out` keeps the table or summary set above.
    if (!WriteReportFiles(outputs, failure)) {
        error += "keldo-report: " + failure + "\n";
        return kReportOutputUnwritable;
    }
    if (oneToStandardOutput) out = std::move(standardOutput);
    // Comes before the flagged check, so a report that is both cut short and flagged returns
    // kReportCutShort. The outputs have been written by then in either case.
    if (IsCutShort(report)) return kReportCutShort;
    return NeedsALook(report) ? kReportFlagged : kReportClean;
}
