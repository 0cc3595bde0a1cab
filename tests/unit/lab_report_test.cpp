// The lab report over a status folder that anyone may have filled: what each kind of
// name is taken for, how much of a file is read, the verdicts, the escaping of names,
// the three outputs and the command's exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "results/lab_report.h"
#include "results/lab_report_files.h"
#include "results/lab_report_output.h"
#include "support/temp_directory.h"

namespace {

const std::string kSecret = "root:$y$j9T$secret-hash-of-the-test:19000:0:99999:7:::";

std::string LineOf(const std::string& station, const std::string& date, const std::string& time, const std::string& speed,
                   const std::string& outcome) {
    return station + "  " + date + "  " + time + "  01 Hours  05 Min    " + speed + " Kb/s " + outcome + "\r\n";
}

const std::string kRunning = "Kein Fehler, Test l\x84uft";

// Bytes read through read() so far by this process, as the kernel counts them.
long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

class LabReportFolderTest : public ::testing::Test {
protected:
    TempDirectory directory;

    void SetUp() override {
        std::filesystem::create_directory("status");
        WriteWholeFile("secret", kSecret + "\n");
    }
    FileDescriptor OpenStatus() { return FileDescriptor(open("status", O_RDONLY | O_DIRECTORY)); }
};

struct KindCase {
    const char* name;
    const char* problem;  // empty: a status line
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class StatusEntryKindTest : public LabReportFolderTest, public ::testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override {
        LabReportFolderTest::SetUp();
        WriteWholeFile("status/good.rep", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning));
        std::filesystem::create_symlink(directory / "secret", "status/to-secret");
        std::filesystem::create_symlink("good.rep", "status/to-good");
        std::filesystem::create_symlink("nowhere", "status/dangling");
        ASSERT_EQ(mkfifo("status/fifo", 0600), 0);
        std::filesystem::create_directory("status/folder");
        WriteWholeFile("status/empty", "");
        WriteWholeFile("status/garbage", std::string("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 11));
        WriteWholeFile("status/utf8", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Kein Fehler, Test l\xc3\xa4uft"));
        WriteWholeFile("status/two-lines", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler") + kSecret + "\r\n");
        WriteWholeFile("status/two-short-lines", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler") + "x\r\n");
        FileDescriptor big(open("status/big", O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(ftruncate(big.get(), 1 << 20), 0);
        FileDescriptor socketFd(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string socketPath = directory / "status/socket";
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
};

TEST_P(StatusEntryKindTest, IsTakenForWhatItIs) {
    FileDescriptor status = OpenStatus();
    ReportEntry entry = ReadStatusEntry(status.get(), GetParam().name);
    EXPECT_EQ(entry.fileName, GetParam().name);
    EXPECT_EQ(entry.problem, GetParam().problem);
    EXPECT_EQ(entry.isStatusLine, std::string(GetParam().problem).empty());
    EXPECT_EQ(entry.problem.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StatusEntryKindTest,
    ::testing::Values(KindCase{"good.rep", ""}, KindCase{"to-secret", "symbolic link, not followed"},
                      KindCase{"to-good", "symbolic link, not followed"},
                      KindCase{"dangling", "symbolic link, not followed"}, KindCase{"fifo", "FIFO, not opened"},
                      KindCase{"folder", "directory"}, KindCase{"socket", "socket, not opened"},
                      KindCase{"empty", "empty"}, KindCase{"garbage", "not a status line"},
                      KindCase{"utf8", "UTF-8 text, not code page 437"},
                      KindCase{"two-lines", "too long for a status line"},
                      KindCase{"two-short-lines", "more than one line"},
                      KindCase{"big", "too long for a status line"},
                      KindCase{"gone", "cannot be examined: No such file or directory"}));

TEST_F(LabReportFolderTest, ReadsNoMoreThanOneLineOfAHugeFile) {
    FileDescriptor big(open("status/big", O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(ftruncate(big.get(), 64 << 20), 0);
    FileDescriptor status = OpenStatus();
    long long before = BytesReadSoFar();
    ASSERT_GE(before, 0);
    ReportEntry entry = ReadStatusEntry(status.get(), "big");
    long long read = BytesReadSoFar() - before;
    EXPECT_EQ(entry.problem, "too long for a status line");
    // The look at /proc/self/io itself counts too; it is far below a page.
    EXPECT_LE(read, static_cast<long long>(kStatusReadLimit) + 4096);
}

TEST_F(LabReportFolderTest, TheFolderListingPassesOverDotNamesAndStopsAtItsBound) {
    WriteWholeFile("status/.new-0a1b2c-77", "half a li");
    WriteWholeFile("status/0a1b2c", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning));
    {
        FileDescriptor status = OpenStatus();
        LabReport report;
        std::string error;
        ASSERT_TRUE(ReadStatusDirectory(status.get(), report, error)) << error;
        ASSERT_EQ(report.entries.size(), 1u);
        EXPECT_EQ(report.entries[0].fileName, "0a1b2c");
        EXPECT_FALSE(report.cutShort);
    }
    for (std::size_t i = 0; i < kMostStatusEntries; ++i) WriteWholeFile("status/n" + std::to_string(i), "");
    FileDescriptor status = OpenStatus();
    LabReport report;
    std::string error;
    ASSERT_TRUE(ReadStatusDirectory(status.get(), report, error)) << error;
    EXPECT_EQ(report.entries.size(), kMostStatusEntries);
    EXPECT_TRUE(report.cutShort);
}

ReportEntry EntryOf(const std::string& name, const std::string& contents) {
    ReportEntry entry;
    entry.fileName = name;
    StatusLineProblem problem = ParseStatusLine(contents, entry.line);
    entry.isStatusLine = problem == StatusLineProblem::kNone;
    if (!entry.isStatusLine) entry.problem = DescribeStatusLineProblem(problem);
    return entry;
}

struct JudgeCase {
    const char* what;
    std::vector<std::string> lines;  // the last one is judged
    long long staleMinutes;
    Verdict verdict;
};

void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.what; }

class JudgeEntriesTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeEntriesTest, GivesTheVerdict) {
    LabReport report;
    for (std::size_t i = 0; i < GetParam().lines.size(); ++i)
        report.entries.push_back(EntryOf("f" + std::to_string(i), GetParam().lines[i]));
    JudgeEntries(report, GetParam().staleMinutes);
    EXPECT_EQ(VerdictText(report.entries.back().verdict), VerdictText(GetParam().verdict)) << GetParam().what;
}

const std::string kNewest = LineOf("000001", "21.03.95", "14:25:09", "400", "Kein Fehler, Testende");

INSTANTIATE_TEST_SUITE_P(
    Verdicts, JudgeEntriesTest,
    ::testing::Values(
        JudgeCase{"the newest running line", {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning)}, 10, Verdict::kOk},
        JudgeCase{"running, ten minutes behind", {kNewest, LineOf("0a1b2c", "21.03.95", "14:15:00", "412", kRunning)}, 10, Verdict::kOk},
        JudgeCase{"running, eleven minutes behind", {kNewest, LineOf("0a1b2c", "21.03.95", "14:14:59", "412", kRunning)}, 10, Verdict::kStale},
        JudgeCase{"running, twenty behind, 30 allowed", {kNewest, LineOf("0a1b2c", "21.03.95", "14:05:00", "412", kRunning)}, 30, Verdict::kOk},
        JudgeCase{"running, a day behind", {kNewest, LineOf("0a1b2c", "20.03.95", "14:25:09", "412", kRunning)}, 10, Verdict::kStale},
        JudgeCase{"running across the turn of the century",
                  {LineOf("000001", "01.01.00", "00:02:00", "400", kRunning), LineOf("0a1b2c", "31.12.99", "23:55:00", "412", kRunning)},
                  10, Verdict::kOk},
        JudgeCase{"running on no real date", {kNewest, LineOf("0a1b2c", "32.13.95", "14:25:09", "412", kRunning)}, 10, Verdict::kStale},
        JudgeCase{"ended long ago", {kNewest, LineOf("0a1b2c", "01.01.95", "00:00:00", "412", "Kein Fehler, Testende")}, 10, Verdict::kOk},
        JudgeCase{"verify failure", {kNewest, LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler")}, 10, Verdict::kFailed},
        JudgeCase{"short read", {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Zu wenig Daten gelesen")}, 10, Verdict::kFailed},
        JudgeCase{"unknown failure", {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Unbekannter Fehler")}, 10, Verdict::kFailed},
        JudgeCase{"no status line", {kNewest, "garbage\r\n"}, 10, Verdict::kUnreadable}));

struct EscapeCase {
    std::string name;
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.name); }

class EscapeFileNameTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeFileNameTest, ShowsTheNameSafely) { EXPECT_EQ(EscapeFileName(GetParam().name), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Names, EscapeFileNameTest,
    ::testing::Values(EscapeCase{"0a1b2c.rep", "0a1b2c.rep"}, EscapeCase{"Prüfung ß", "Prüfung ß"},
                      EscapeCase{"a\x1b[2Jb", "a\\x1b[2Jb"}, EscapeCase{"line\nbreak\r\t", "line\\x0abreak\\x0d\\x09"},
                      EscapeCase{"del\x7f", "del\\x7f"}, EscapeCase{"back\\slash", "back\\\\slash"},
                      EscapeCase{"latin1 \xe4", "latin1 \\xe4"}, EscapeCase{"cut \xc3", "cut \\xc3"},
                      EscapeCase{"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
                      EscapeCase{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
                      EscapeCase{"c1 \xc2\x9b" "31m", "c1 \\u{009b}31m"},
                      EscapeCase{"bidi \xe2\x80\xae" "txt.exe", "bidi \\u{202e}txt.exe"},
                      EscapeCase{"zero\xe2\x80\x8bwidth", "zero\\u{200b}width"}));

struct ArgumentsCase {
    std::vector<std::string> arguments;
    bool accepted;
    std::string directory;
    std::string csv;
    std::string html;
    long long stale;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.arguments); }

class ReportArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ReportArgumentsTest, AreReadOrRefused) {
    ReportOptions options;
    std::string error;
    const ArgumentsCase& c = GetParam();
    ASSERT_EQ(ParseReportArguments(c.arguments, options, error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(options.directory, c.directory);
    EXPECT_EQ(options.csvPath, c.csv);
    EXPECT_EQ(options.htmlPath, c.html);
    EXPECT_EQ(options.staleMinutes, c.stale);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ReportArgumentsTest,
    ::testing::Values(ArgumentsCase{{"/srv/lab"}, true, "/srv/lab", "", "", 10},
                      ArgumentsCase{{"--csv", "a.csv", "--html", "a.html", "--stale", "30", "lab"}, true, "lab", "a.csv", "a.html", 30},
                      ArgumentsCase{{"lab", "--stale", "0"}, true, "lab", "", "", 0},
                      ArgumentsCase{{}, false, "", "", "", 0}, ArgumentsCase{{"a", "b"}, false, "", "", "", 0},
                      ArgumentsCase{{"--csv"}, false, "", "", "", 0},
                      ArgumentsCase{{"--csv", "", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "-1", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "ten", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "+5", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "99999999999999999999", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--bogus", "lab"}, false, "", "", "", 0}));

LabReport SmallReport() {
    LabReport report;
    report.entries.push_back(EntryOf("0a1b2e.rep", LineOf("0a1b2e", "21.03.95", "14:25:00", "1400", "Verify Fehler")));
    report.entries.push_back(EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning)));
    report.entries.push_back(EntryOf("<b>x\x1b", "garbage\r\n"));
    JudgeEntries(report, 10);
    SortEntries(report);
    return report;
}

TEST(LabReportOutputTest, TableIsAlignedAndNamesTheFlags) {
    EXPECT_EQ(FormatReportTable(SmallReport()),
              "station  file        date      time      run time  KB/s  outcome                  verdict\n"
              "0a1b2c   0a1b2c.rep  21.03.95  14:25:09      1:05   412  Kein Fehler, Test läuft  ok\n"
              "0a1b2e   0a1b2e.rep  21.03.95  14:25:00      1:05  1400  Verify Fehler            FAILED\n"
              "-        <b>x\\x1b    -         -                -     -  (not a status line)      UNREADABLE\n"
              "3 stations, 2 flagged\n");
}

TEST(LabReportOutputTest, CsvQuotesEveryFieldAndDefusesFormulas) {
    LabReport report = SmallReport();
    report.entries.push_back(EntryOf("=cmd|\"x\"", "garbage\r\n"));
    JudgeEntries(report, 10);
    EXPECT_EQ(FormatReportCsv(report),
              "station,file,date,time,hours,speed_kbs,outcome,verdict\n"
              "\"0a1b2c\",\"0a1b2c.rep\",\"21.03.95\",\"14:25:09\",\"1:05\",\"412\",\"Kein Fehler, Test läuft\",\"ok\"\n"
              "\"0a1b2e\",\"0a1b2e.rep\",\"21.03.95\",\"14:25:00\",\"1:05\",\"1400\",\"Verify Fehler\",\"FAILED\"\n"
              "\"\",\"<b>x\\x1b\",\"\",\"\",\"\",\"\",\"(not a status line)\",\"UNREADABLE\"\n"
              "\"\",\"'=cmd|\"\"x\"\"\",\"\",\"\",\"\",\"\",\"(not a status line)\",\"UNREADABLE\"\n");
}

TEST(LabReportOutputTest, PageEscapesNamesAndMarksEveryRow) {
    LabReport report = SmallReport();
    report.entries.push_back(EntryOf("<script>alert(1)</script>\"'&", "garbage\r\n"));
    JudgeEntries(report, 10);
    std::string page = FormatReportHtml(report, "/srv/<lab>");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"), std::string::npos);
    EXPECT_NE(page.find("/srv/&lt;lab&gt;/status"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-FAILED\">FAILED</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-ok\">ok</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-UNREADABLE\">UNREADABLE</td>"), std::string::npos);
    EXPECT_NE(page.find("4 stations, 3 flagged"), std::string::npos);
    // The fastest station's bar is full; the others are in proportion.
    EXPECT_NE(page.find("style=\"width:100.0%\"></div></td><td>1400 KB/s <span class=\"word\">FAILED</span>"), std::string::npos);
    EXPECT_NE(page.find("style=\"width:29.4%\"></div></td><td>412 KB/s</td>"), std::string::npos);
}

TEST_F(LabReportFolderTest, AnOutputFileReplacesALinkUnderItsNameInsteadOfFollowingIt) {
    std::filesystem::create_symlink(directory / "secret", "report.csv");
    std::string error;
    ASSERT_TRUE(WriteReportFile("report.csv", "new contents\n", error)) << error;
    EXPECT_EQ(ReadWholeFile("secret"), kSecret + "\n");
    EXPECT_FALSE(std::filesystem::is_symlink("report.csv"));
    EXPECT_EQ(ReadWholeFile("report.csv"), "new contents\n");
    EXPECT_FALSE(WriteReportFile("no-such-folder/report.csv", "x", error));
    EXPECT_NE(error.find("no-such-folder/report.csv"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 3)
        << "a temporary file was left";
}

TEST_F(LabReportFolderTest, CommandFlagsPlantedNamesAndNeverShowsWhatTheyLeadTo) {
    WriteWholeFile("status/0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning));
    std::filesystem::create_symlink(directory / "secret", "status/0a1b2d.rep");
    WriteWholeFile("status/0a1b2e.rep", kSecret + "\r\n");
    ReportOptions options;
    options.directory = directory.path();
    options.csvPath = "out.csv";
    options.htmlPath = "out.html";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), 1) << error;
    for (const std::string& shown : {out, ReadWholeFile("out.csv"), ReadWholeFile("out.html")}) {
        EXPECT_EQ(shown.find("secret-hash"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("root:"), std::string::npos) << shown;
        EXPECT_NE(shown.find("0a1b2d.rep"), std::string::npos) << shown;
    }
    EXPECT_NE(out.find("3 stations, 2 flagged"), std::string::npos) << out;

    std::filesystem::remove("status/0a1b2d.rep");
    std::filesystem::remove("status/0a1b2e.rep");
    options.csvPath = options.htmlPath = "";
    EXPECT_EQ(RunLabReport(options, out, error), 0) << error;
}

TEST_F(LabReportFolderTest, CommandRefusesAStatusFolderThatIsMissingOrALink) {
    std::filesystem::remove("status");
    ReportOptions options;
    options.directory = directory.path();
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFolderUnreadable);
    EXPECT_NE(error.find("no status directory"), std::string::npos) << error;

    std::filesystem::create_directory("elsewhere");
    WriteWholeFile("elsewhere/listed-by-mistake", "x");
    std::filesystem::create_symlink("elsewhere", "status");
    error.clear();
    EXPECT_EQ(RunLabReport(options, out, error), kReportFolderUnreadable);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(out.find("listed-by-mistake"), std::string::npos);
}

}  // namespace
