// keldo-report over a lab of several test directories: each folder judged by its own
// clock, its stations named with its label in every output, a node address live in two
// folders flagged, the labels kept apart, and a copy's .keldo-server-time as its clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/lab_report.h"
#include "report/lab_report_output.h"
#include "report/report_command.h"
#include "support/temp_directory.h"

namespace {

// The tests plant small copies of test directories, run the report over them and compare its
// texts, files and exit codes. Each planted folder carries its own server time, which the report
// judges by, so the verdicts do not depend on the day the tests run. The fixture supplies the
// two-folder options, and the parameterised fixtures built on it vary one folder's clock, line or
// time file. Labels are tested first by the argument parser alone, then by CheckFoldersApart,
// which needs the folders on disk.
const std::string kRunning = "Kein Fehler, Test l\x84uft";
const std::string kEnded = "Kein Fehler, Testende";

// Only station, time and outcome vary. The fixed rest comes back in the report's table as date
// 21.03.95, run time 1:05 and 412 KB/s.
std::string LineOf(const std::string& station, const std::string& time, const std::string& outcome) {
    return station + "  21.03.95  " + time + "  01 Hours  05 Min    412 Kb/s " + outcome + "\r\n";
}

// Everything but the node address is the same in each claim, so two claims differ by their node
// alone. Its last three bytes are the station's name: 02:4b:4c:0a:1b:2c belongs to 0a1b2c.
std::string ClaimOf(const std::string& node) {
    return "keldo connection claim\nnode " + node + "\nhost st3\nboot boot-b\npidns 4026531836\npid 4242\nstart 777\nend\n";
}

// A copy of a test directory as the fleet fetches it: taken at `copiedAt` on 21.03.95.
void PlantFolder(const std::string& folder, const std::string& copiedAt,
                 const std::vector<std::pair<std::string, std::string>>& lines) {
    std::filesystem::create_directories(folder + "/status");
    std::filesystem::create_directories(folder + "/.keldo-stations");
    // The newline is part of the format: ServerTimeFileTest below shows that a time without it is
    // refused.
    WriteWholeFile(folder + "/.keldo-server-time", "1995-03-21T" + copiedAt + "\n");
    // The file is named after the first of the pair, while the line carries its own station name,
    // so callers have to keep the two alike. With no pairs the status folder is made but stays
    // empty.
    for (const auto& [station, line] : lines) WriteWholeFile(folder + "/status/" + station + ".rep", line);
}

class ReportFoldersTest : public ::testing::Test {
protected:
    TempDirectory directory;

    // `directory` repeats the first of `directories`; a report on one folder sets `directory`
    // alone. The slash after b/floor2/ shows up again in the messages, which quote the path as
    // given, while the label is floor2 without it.
    ReportOptions TwoFloors() {
        ReportOptions options;
        options.directory = "a/floor1";
        options.directories = {"a/floor1", "b/floor2/"};
        return options;
    }
};

// One connection number, and one station's file name, in each folder: two stations, each
// named with its folder, and neither taken for the other.
TEST_F(ReportFoldersTest, StationsOfTwoFoldersAreNamedApartInEveryOutput) {
    PlantFolder("a/floor1", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:00", kRunning)},
                                          {"0a1b2e", LineOf("0a1b2e", "14:10:00", kEnded)}});
    PlantFolder("b/floor2", "14:30:00", {{"0a1b2d", LineOf("0a1b2d", "14:29:30", kRunning)},
                                          {"0a1b2e", LineOf("0a1b2e", "14:20:00", "Verify Fehler")}});
    // Both folders have a connection.001, held by different nodes. Numbers count within one
    // folder, so this is no clash.
    WriteWholeFile("a/floor1/.keldo-stations/connection.001", ClaimOf("02:4b:4c:0a:1b:2c"));
    WriteWholeFile("b/floor2/.keldo-stations/connection.001", ClaimOf("02:4b:4c:0a:1b:2d"));
    ReportOptions options = TwoFloors();
    // Four stations are planted, so one is missing. The number is held against the whole lab, not
    // against each folder.
    options.expected = 5;
    options.csvPath = "lab.csv";
    options.jsonPath = "lab.json";
    options.metricsPath = "lab.prom";
    options.htmlPath = "lab.html";
    std::string out, error;
    ASSERT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    EXPECT_EQ(out,
              "station        file               date      time      run time  KB/s  outcome                  verdict\n"
              "floor1/0a1b2c  floor1/0a1b2c.rep  21.03.95  14:29:00      1:05   412  Kein Fehler, Test läuft  ok\n"
              "floor1/0a1b2e  floor1/0a1b2e.rep  21.03.95  14:10:00      1:05   412  Kein Fehler, Testende    ok\n"
              "floor2/0a1b2d  floor2/0a1b2d.rep  21.03.95  14:29:30      1:05   412  Kein Fehler, Test läuft  ok\n"
              "floor2/0a1b2e  floor2/0a1b2e.rep  21.03.95  14:20:00      1:05   412  Verify Fehler            FAILED\n"
              "4 stations, 1 flagged\n"
              "floor1: 2 stations, 0 flagged in a/floor1, judged at 21.03.1995 14:30:00, the server's time when the "
              "folder was copied\n"
              "floor2: 2 stations, 1 flagged in b/floor2/, judged at 21.03.1995 14:30:00, the server's time when the "
              "folder was copied\n"
              "expected 5 stations: 1 missing, flagged\n");

    std::string csv = ReadWholeFile("lab.csv");
    // rfind with position 0 tests for a prefix: the byte order mark must be the very first thing
    // in the file, ahead of the header.
    EXPECT_EQ(csv.rfind(std::string(kCsvByteOrderMark) + "folder,station,file,", 0), 0u) << csv;
    // The leading newline ties the match to the start of a row. Folder and file have a column each
    // here, so the file name carries no label.
    EXPECT_NE(csv.find("\n\"floor1\",\"0a1b2e\",\"0a1b2e.rep\",\"21.03.95\",\"14:10:00\","), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n\"floor2\",\"0a1b2e\",\"0a1b2e.rep\",\"21.03.95\",\"14:20:00\","), std::string::npos) << csv;

    std::string json = ReadWholeFile("lab.json");
    EXPECT_NE(json.find("\n  {\"folder\": \"floor1\", \"file\": \"0a1b2e.rep\", \"station\": \"0a1b2e\", "
                        "\"server_time\": \"1995-03-21T14:10:00\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\n  {\"folder\": \"floor2\", \"file\": \"0a1b2e.rep\", \"station\": \"0a1b2e\", "
                        "\"server_time\": \"1995-03-21T14:20:00\""),
              std::string::npos)
        << json;
    // The window opens 24 hours before the folder's clock: made on 21 March at 14:30:00, it starts
    // on 20 March at 14:30:00.
    EXPECT_NE(json.find("{\"folder\": \"floor2\", \"directory\": \"b/floor2/\", \"made\": \"1995-03-21T14:30:00\", "
                        "\"clock\": \"server\", \"clock_note\": \"the server's time when the folder was copied, from its "
                        ".keldo-server-time\", \"window_start\": \"1995-03-20T14:30:00\", \"stations\": 2, \"flagged\": 1,"),
              std::string::npos)
        << json;
    // The folder entries have "made" after "directory" on the same line. A newline right after the
    // comma would be a line for the report as a whole, naming one folder as if it were all of
    // them.
    EXPECT_EQ(json.find("\"directory\": \"a/floor1\",\n"), std::string::npos) << json;

    std::string metrics = ReadWholeFile("lab.prom");
    EXPECT_NE(metrics.find("\nkeldo_station_outcome_code{folder=\"floor2\",station=\"0a1b2e\",file=\"0a1b2e.rep\","),
              std::string::npos)
        << metrics;
    // 1200 seconds is the time from 14:10:00 to floor1's clock at 14:30:00.
    EXPECT_NE(metrics.find("\nkeldo_station_line_age_seconds{folder=\"floor1\",station=\"0a1b2e\",file=\"0a1b2e.rep\","
                           "adapter=\"-\",driver=\"-\",firmware=\"-\"} 1200\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\nkeldo_folder_stations_flagged{folder=\"floor2\"} 1\n"), std::string::npos) << metrics;
    // The lab's total stands without a folder label, beside the per-folder figures.
    EXPECT_NE(metrics.find("\nkeldo_stations 4\n"), std::string::npos) << metrics;

    std::string page = ReadWholeFile("lab.html");
    std::size_t first = page.find("<section class=\"folder\">\n<h2>floor1: 2 stations, 0 flagged</h2>\n");
    std::size_t second = page.find("<section class=\"folder\">\n<h2>floor2: 2 stations, 1 flagged</h2>\n");
    ASSERT_NE(first, std::string::npos) << page;
    ASSERT_NE(second, std::string::npos) << page;
    // The search for the closing tag starts at the second heading, so the cut holds floor2's
    // section and nothing of floor1's.
    std::string wall = page.substr(second, page.find("</section>", second) - second);
    // The tile shows the bare station name, since its section already names the folder; the
    // tooltip has the full label.
    EXPECT_NE(wall.find("<div class=\"tile tile-FAILED\" title=\"floor2/0a1b2e.rep: Verify Fehler\"><strong>0a1b2e</strong>"),
              std::string::npos)
        << wall;
    // 0a1b2c is planted in floor1 alone, so finding it here would mean that the stations of the
    // two folders were mixed.
    EXPECT_EQ(wall.find("0a1b2c"), std::string::npos) << wall;
    EXPECT_NE(page.find("<p class=\"named\"><strong>FAILED</strong> floor2/0a1b2e</p>"), std::string::npos) << page;
}

struct TwinCase {
    const char* what;
    std::string copiedAt;  // floor2's clock; floor1's is 14:30:00
    std::string line;      // of 0a1b2c in floor2; floor1's runs, written 14:29:00
    // The verdict expected for floor1's 0a1b2c; verdict2 is for floor2's.
    const char* verdict1;
    const char* verdict2;
};

void PrintTo(const TwinCase& c, std::ostream* out) { *out << c.what; }

// ReportFoldersTest is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class LiveTwinTest : public ReportFoldersTest, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(LiveTwinTest, IsADuplicateOnlyWhenBothRunByTheirOwnFoldersClocks) {
    const TwinCase& c = GetParam();
    PlantFolder("a/floor1", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:00", kRunning)}});
    // 0a1b2d has no twin and must stay ok throughout. With the clock at 16:30:00 its line is over
    // two hours old, which does no harm because its test ended.
    PlantFolder("b/floor2", c.copiedAt, {{"0a1b2c", c.line}, {"0a1b2d", LineOf("0a1b2d", "14:20:00", kEnded)}});
    ReportOptions options = TwoFloors();
    std::string out, error;
    // The exit code is left unchecked because it differs from case to case; the rows carry the
    // verdicts.
    RunLabReport(options, out, error);
    EXPECT_NE(out.find("floor1/0a1b2c.rep  21.03.95  14:29:00      1:05   412  "), std::string::npos) << out;
    // Finds the row by its first column; the two blanks after the name keep a longer name from
    // matching. The verdict is the text after the last blank. A missing row gives an empty string,
    // since npos + 1 wraps to 0, and the comparison then fails without an exception.
    auto verdictOf = [&out](const std::string& file) {
        std::size_t row = out.find("\n" + file + "  ");
        std::string line = row == std::string::npos ? "" : out.substr(row + 1, out.find('\n', row + 1) - row - 1);
        return line.substr(line.rfind(' ') + 1);
    };
    EXPECT_EQ(verdictOf("floor1/0a1b2c"), c.verdict1) << out;
    EXPECT_EQ(verdictOf("floor2/0a1b2c"), c.verdict2) << out;
    EXPECT_EQ(verdictOf("floor2/0a1b2d"), "ok") << out;
    bool twins = std::string(c.verdict1) == "DUPLICATE";
    // Comparing with `twins` tests both ways: the sentence has to be there for a duplicate and has
    // to be absent otherwise. The search below does the same for the other direction.
    EXPECT_EQ(out.find("station floor1/0a1b2c (0a1b2c.rep): duplicated node address: floor2/0a1b2c.rep runs at the same "
                       "time, no fault of its board: flagged\n") != std::string::npos,
              twins)
        << out;
    EXPECT_EQ(out.find("station floor2/0a1b2c (0a1b2c.rep): duplicated node address: floor1/0a1b2c.rep runs at the same "
                       "time, no fault of its board: flagged\n") != std::string::npos,
              twins)
        << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveTwinTest,
    ::testing::Values(
        TwinCase{"both run now", "14:30:00", LineOf("0a1b2c", "14:29:40", kRunning), "DUPLICATE", "DUPLICATE"},
        TwinCase{"the other ended its test", "14:30:00", LineOf("0a1b2c", "14:29:40", kEnded), "ok", "ok"},
        TwinCase{"the other went stale", "14:30:00", LineOf("0a1b2c", "14:00:00", kRunning), "ok", "STALE"},
        TwinCase{"the other failed", "14:30:00", LineOf("0a1b2c", "14:29:40", "Verify Fehler"), "ok", "FAILED"},
        // Each line by its own folder's clock: fresh on a server two hours ahead.
        TwinCase{"recent by its own server's clock", "16:30:00", LineOf("0a1b2c", "16:28:00", kRunning), "DUPLICATE",
                 "DUPLICATE"},
        TwinCase{"recent only by the other folder's clock", "16:30:00", LineOf("0a1b2c", "14:29:40", kRunning), "ok",
                 "STALE"}));

// Both names of a twin within one folder keep today's words; the other folder's twin is named with its label.
TEST_F(ReportFoldersTest, TwinsInOneFolderAndAcrossFoldersAreEachNamedOnce) {
    PlantFolder("a/floor1", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:00", kRunning)}});
    // A second file of the same station in the same folder, also running, so three live lines
    // share one node address.
    WriteWholeFile("a/floor1/status/0a1b2c.new", LineOf("0a1b2c", "14:29:10", kRunning));
    PlantFolder("b/floor2", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:40", kRunning)}});
    ReportOptions options = TwoFloors();
    // With the CSV on standard output, the summary goes to `error`, where the last check looks for
    // it.
    options.csvPath = "-";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    EXPECT_NE(out.find("\"floor1\",\"0a1b2c\",\"0a1b2c.rep\","), std::string::npos) << out;
    // The twin in the same folder is named by its bare file name, the one in the other folder with
    // its label, and "; " joins the two.
    EXPECT_NE(out.find("\"duplicated node address: 0a1b2c.new runs at the same time; duplicated node address: "
                       "floor2/0a1b2c.rep runs at the same time\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"duplicated node address: floor1/0a1b2c.new runs at the same time; duplicated node address: "
                       "floor1/0a1b2c.rep runs at the same time\""),
              std::string::npos)
        << out;
    // Stations are counted by file, so one node address in three files makes three, all flagged.
    EXPECT_NE(error.find("3 stations, 3 flagged\n"), std::string::npos) << error;
}

struct LabelCase {
    std::vector<std::string> arguments;
    std::string refusal;  // empty: accepted
};

// Prints the argument list, which identifies a case here as it has no name field.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.arguments); }

class FolderLabelTest : public ::testing::TestWithParam<LabelCase> {};

// This is the parser's check on labels, made from the spelling of the paths; two names for one
// folder on disk are left to CheckFoldersApart.
TEST_P(FolderLabelTest, EachFolderNeedsALabelOfItsOwn) {
    ReportOptions options;
    std::string error;
    bool accepted = ParseReportArguments(GetParam().arguments, options, error);
    EXPECT_EQ(accepted, GetParam().refusal.empty()) << error;
    if (!accepted) {
        EXPECT_NE(error.find(GetParam().refusal), std::string::npos) << error;
    }
}

// A single "." is accepted because one folder needs no label, but beside a second folder it is
// refused. Trailing slashes do not make a new label, so floor1// clashes with floor1. The same
// argument twice gets words of its own, also with an option between the two.
INSTANTIATE_TEST_SUITE_P(
    Labels, FolderLabelTest,
    ::testing::Values(
        LabelCase{{"/srv/a/floor1", "/srv/b/floor2/", "floor3"}, ""}, LabelCase{{"."}, ""},
        LabelCase{{"/srv/a/floor1", "/srv/b/floor1"},
                  "DIRECTORY /srv/a/floor1 and /srv/b/floor1 have one label, floor1: each test directory of a lab is given "
                  "once, and under a name of its own"},
        LabelCase{{"/srv/a/floor1", "/srv/a/floor1//"}, "have one label, floor1"},
        LabelCase{{"floor1", "--csv", "lab.csv", "floor1"}, "DIRECTORY floor1 is given twice"},
        LabelCase{{".", "/srv/b/floor2"}, "DIRECTORY . has no name to label its stations with"},
        LabelCase{{"/srv/a/floor1", "/"}, "DIRECTORY / has no name"},
        LabelCase{{"floor1", "floor2/.."}, "DIRECTORY floor2/.. has no name"}));

// Trailing slashes are dropped before the last component is taken. "/" and a path ending in "."
// give an empty label, which the parser refuses when there are several folders. As a plain TEST it
// does not use the parameterised fixture of the same name.
TEST(FolderLabelTest, IsTheLastComponentOfThePath) {
    EXPECT_EQ(FolderLabel("/srv/a/floor1"), "floor1");
    EXPECT_EQ(FolderLabel("/srv/a/floor1///"), "floor1");
    EXPECT_EQ(FolderLabel("floor2"), "floor2");
    EXPECT_EQ(FolderLabel("/"), "");
    EXPECT_EQ(FolderLabel("a/."), "");
}

TEST_F(ReportFoldersTest, OneFolderUnderTwoLabelsIsRefused) {
    PlantFolder("a/floor1", "14:30:00", {});
    // The link gives the folder a second label, so the parser accepts the pair, and the clash
    // shows once the paths are looked up on disk.
    std::filesystem::create_directory_symlink("a/floor1", "floor9");
    ReportOptions options;
    std::string error;
    ASSERT_TRUE(ParseReportArguments({"a/floor1", "floor9"}, options, error)) << error;
    EXPECT_FALSE(CheckFoldersApart(options, error));
    EXPECT_NE(error.find("DIRECTORY a/floor1 and floor9 name one folder"), std::string::npos) << error;
    // Fresh options, so that nothing from the first parse is left in them.
    ReportOptions apart;
    std::filesystem::create_directories("b/floor2");
    ASSERT_TRUE(ParseReportArguments({"a/floor1", "b/floor2"}, apart, error)) << error;
    EXPECT_TRUE(CheckFoldersApart(apart, error)) << error;
}

TEST_F(ReportFoldersTest, AFolderWithoutAStationIsFlaggedAndAFolderThatIsNoneEndsTheReport) {
    PlantFolder("a/floor1", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:00", kEnded)}});
    PlantFolder("b/floor2", "14:30:00", {});
    ReportOptions options = TwoFloors();
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    // The line names the status folder by label, floor2/status/, whereas the error for an
    // unreadable folder below quotes the path as given.
    EXPECT_NE(out.find("\nno station's status file in floor2/status/: flagged\n"), std::string::npos) << out;

    std::filesystem::remove_all("b/floor2/status");
    // Emptied so that the last check speaks for the second run alone: one unreadable folder keeps
    // back the whole report, floor1's rows included.
    out.clear();
    EXPECT_EQ(RunLabReport(options, out, error), kReportFolderUnreadable);
    EXPECT_EQ(error, "keldo-report: no status directory in b/floor2/\n");
    EXPECT_EQ(out, "");
}

struct ServerTimeCase {
    const char* what;
    std::string contents;
    // Whether the contents are accepted as the folder's clock.
    bool taken;
};

void PrintTo(const ServerTimeCase& c, std::ostream* out) { *out << c.what; }

class ServerTimeFileTest : public ReportFoldersTest, public ::testing::WithParamInterface<ServerTimeCase> {};

TEST_P(ServerTimeFileTest, IsTheCopysClockOrRefusedNamingTheFolder) {
    PlantFolder("a/floor1", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:00", kRunning)}});
    PlantFolder("b/floor2", "14:30:00", {{"0a1b2d", LineOf("0a1b2d", "14:29:00", kRunning)}});
    // Replaces the valid time that PlantFolder wrote. The accepted case says 14:31:00 instead of
    // 14:30:00, so the output shows which of the two was read.
    WriteWholeFile("b/floor2/.keldo-server-time", GetParam().contents);
    ReportOptions options = TwoFloors();
    std::string out, error;
    int code = RunLabReport(options, out, error);
    if (GetParam().taken) {
        // Both stations run with lines at most two minutes old by their folders' clocks, so
        // nothing is flagged.
        EXPECT_EQ(code, kReportClean) << error;
        EXPECT_NE(out.find("floor2: 1 stations, 0 flagged in b/floor2/, judged at 21.03.1995 14:31:00, the server's time "
                           "when the folder was copied\n"),
                  std::string::npos)
            << out;
        return;
    }
    // A bad time file ends the report, with no other clock used in its place. The double slash in
    // the message is b/floor2/ as given, followed by a separator.
    EXPECT_EQ(code, kReportFolderUnreadable);
    EXPECT_EQ(error, "keldo-report: b/floor2//.keldo-server-time: no line YYYY-MM-DDTHH:MM:SS of the server's date and time\n");
    EXPECT_EQ(out, "");
}

// Apart from the empty file, each refused text departs from the accepted form in one point. 1995
// was no leap year, so 29 February is refused as a date although its shape is right.
INSTANTIATE_TEST_SUITE_P(
    Contents, ServerTimeFileTest,
    ::testing::Values(ServerTimeCase{"one line", "1995-03-21T14:31:00\n", true},
                      ServerTimeCase{"no newline", "1995-03-21T14:31:00", false},
                      ServerTimeCase{"a carriage return", "1995-03-21T14:31:00\r\n", false},
                      ServerTimeCase{"a blank for the T", "1995-03-21 14:31:00\n", false},
                      ServerTimeCase{"no seconds", "1995-03-21T14:31\n", false},
                      ServerTimeCase{"no such day", "1995-02-29T14:31:00\n", false},
                      ServerTimeCase{"a second line", "1995-03-21T14:31:00\n1995-03-21T14:32:00\n", false},
                      ServerTimeCase{"empty", "", false}));

TEST_F(ReportFoldersTest, AServerTimeFileThatIsNoRegularFileIsRefused) {
    PlantFolder("lab", "14:30:00", {{"0a1b2c", LineOf("0a1b2c", "14:29:00", kEnded)}});
    // The target holds a valid time, so the refusal below comes from the link and not from what it
    // leads to.
    WriteWholeFile("elsewhere", "1995-03-21T14:31:00\n");
    std::filesystem::remove("lab/.keldo-server-time");
    std::filesystem::create_symlink("../elsewhere", "lab/.keldo-server-time");
    ReportOptions options;
    // `directories` stays empty: this is a report on one folder.
    options.directory = "lab";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFolderUnreadable);
    EXPECT_EQ(error, "keldo-report: lab/.keldo-server-time: symbolic link, not followed\n");

    // With no time file the folder is judged by the server's current time, and the note ends at
    // "the server's time" with nothing about a copy. The 1995 line stays clean because its test
    // has ended.
    std::filesystem::remove("lab/.keldo-server-time");
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << error;
    EXPECT_NE(out.find(", the server's time\n"), std::string::npos) << out;
    // The list includes names that begin with a dot, so it also shows that the report left no file
    // of its own in the folder.
    EXPECT_EQ(FilesIn("lab"), (std::vector<std::string>{".keldo-stations", "status"}));
}

}  // namespace
