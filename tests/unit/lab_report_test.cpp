// The lab report over a status folder that anyone may have filled: what each kind of
// name is taken for, how much of a file is read, the verdicts, the escaping of names,
// the three outputs and the command's exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/lab_report.h"
#include "report/lab_report_files.h"
#include "report/lab_report_output.h"
#include "report/report_command.h"
#include "report/report_output_files.h"
#include "support/adapter_records.h"
#include "support/temp_directory.h"

namespace {

// Shaped like a password entry so that a leak is easy to spot. The tests put it behind links or
// into files under the names a report reads, then search the outputs for a part of it.
const std::string kSecret = "root:$y$j9T$secret-hash-of-the-test:19000:0:99999:7:::";

std::string LineOf(const std::string& station, const std::string& date, const std::string& time, const std::string& speed,
                   const std::string& outcome) {
    // The run time is the same in each line built here: 1 hour 5 minutes, which the table shows as
    // 1:05 and the JSON as 65 minutes. The blanks between the fields and the "\r\n" are part of
    // the form, and the outcome has to be given in code page 437.
    return station + "  " + date + "  " + time + "  01 Hours  05 Min    " + speed + " Kb/s " + outcome + "\r\n";
}

// 0x84 is the letter ä in code page 437, the encoding status lines are in. The outputs are UTF-8,
// so the expected texts below spell the same word with a plain ä.
const std::string kRunning = "Kein Fehler, Test l\x84uft";

// Bytes read through read() so far by this process, as the kernel counts them.
long long BytesReadSoFar() {
    // The file holds pairs of a name and a number, which the loop reads until it meets the wanted
    // one. If the file cannot be opened or lacks it, the result is -1, and the first test that
    // uses this asserts against that before it goes on.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// Closes the descriptor at the end of the scope, also when an ASSERT leaves the test early. A
// failed open leaves a negative number, which is not closed. OpenStatus returns a fresh object,
// which is built in place, so one object owns the descriptor and closes it once.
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

// The tests write to relative paths such as "status/..." and hand directory.path() to the report,
// so they rely on TempDirectory having made its folder the current one. A new folder for each test
// means that no file of one test is seen by the next.
class LabReportFolderTest : public ::testing::Test {
protected:
    TempDirectory directory;

    void SetUp() override {
        std::filesystem::create_directory("status");
        // The secret lies beside status/, not in it, so it can turn up in an output only if
        // something followed a link out of the folder.
        WriteWholeFile("secret", kSecret + "\n");
    }
    FileDescriptor OpenStatus() { return FileDescriptor(open("status", O_RDONLY | O_DIRECTORY)); }
};

struct KindCase {
    const char* name;
    const char* problem;  // empty: a status line
};

// GoogleTest finds this function through the argument's type and prints the case with it. Without
// it a failing case would be shown as raw bytes. The other PrintTo functions in these tests serve
// the same end.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// Plants one file of each kind before each case, so a case needs just the name to read and the
// problem expected for it. "gone" is not planted, which is its point. If an ASSERT in SetUp fails,
// GoogleTest does not run the test body.
class StatusEntryKindTest : public LabReportFolderTest, public ::testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override {
        // The base class has to go first: it makes the status folder that the lines below write
        // into.
        LabReportFolderTest::SetUp();
        WriteWholeFile("status/good.rep", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning));
        std::filesystem::create_symlink(directory / "secret", "status/to-secret");
        // The target is relative to the link's own folder, so this one leads to the good status
        // line planted above. It is refused all the same: being a link is enough, wherever it
        // leads.
        std::filesystem::create_symlink("good.rep", "status/to-good");
        std::filesystem::create_symlink("nowhere", "status/dangling");
        ASSERT_EQ(mkfifo("status/fifo", 0600), 0);
        std::filesystem::create_directory("status/folder");
        WriteWholeFile("status/empty", "");
        // The length is given because a zero byte in the middle would otherwise end the string
        // there. The literal is split after \x7f since the E that follows is a hex digit and would
        // be read as part of the escape.
        WriteWholeFile("status/garbage", std::string("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 11));
        WriteWholeFile("status/utf8", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Kein Fehler, Test l\xc3\xa4uft"));
        WriteWholeFile("status/two-lines", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler") + kSecret + "\r\n");
        // Differs from the file above in the length of its second line. The long one is refused
        // for its size; this one still fits within the limit, so the count of lines has to refuse
        // it.
        WriteWholeFile("status/two-short-lines", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler") + "x\r\n");
        FileDescriptor big(open("status/big", O_WRONLY | O_CREAT, 0644));
        // Lengthens the empty file to 1 MiB of zeros without writing them.
        ASSERT_EQ(ftruncate(big.get(), 1 << 20), 0);
        FileDescriptor socketFd(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string socketPath = directory / "status/socket";
        // Strictly less than, to leave room for the terminator. copy() below does not write one,
        // but the braces set the whole address to zero, so a zero byte follows the path.
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        socketPath.copy(address.sun_path, socketPath.size());
        // bind() makes the socket's name in the folder. The name stays when the descriptor is
        // closed at the end of SetUp, so the test body still finds a socket there.
        ASSERT_EQ(bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
};

TEST_P(StatusEntryKindTest, IsTakenForWhatItIs) {
    FileDescriptor status = OpenStatus();
    ReportEntry entry = ReadStatusEntry(status.get(), GetParam().name);
    EXPECT_EQ(entry.fileName, GetParam().name);
    EXPECT_EQ(entry.problem, GetParam().problem);
    // The two fields have to agree: an entry is a status line exactly when no problem is given for
    // it.
    EXPECT_EQ(entry.isStatusLine, std::string(GetParam().problem).empty());
    // The problem of a link may say that it is a link, but not where it leads; the target's name
    // contains this word.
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
    // 64 MiB of zeros that take next to no disk space. A reader that took the file whole would
    // show up at once in the count of bytes read.
    ASSERT_EQ(ftruncate(big.get(), 64 << 20), 0);
    FileDescriptor status = OpenStatus();
    // Taken right before the call and again right after it, so that the difference holds the one
    // read under test and the look at the counter itself.
    long long before = BytesReadSoFar();
    ASSERT_GE(before, 0);
    ReportEntry entry = ReadStatusEntry(status.get(), "big");
    long long read = BytesReadSoFar() - before;
    EXPECT_EQ(entry.problem, "too long for a status line");
    // The look at /proc/self/io itself counts too; it is far below a page.
    EXPECT_LE(read, static_cast<long long>(kStatusReadLimit) + 4096);
}

TEST_F(LabReportFolderTest, TheFolderListingPassesOverDotNames) {
    // A name of the kind a file has while it is still being written. It must neither be listed nor
    // counted, so the report does not judge half a line; the plain station name beside it is the
    // one entry expected.
    WriteWholeFile("status/.new-0a1b2c-77", "half a li");
    WriteWholeFile("status/0a1b2c", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning));
    FileDescriptor status = OpenStatus();
    LabReport report;
    std::string error;
    ASSERT_TRUE(ReadStatusDirectory(status.get(), report, error)) << error;
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].fileName, "0a1b2c");
    EXPECT_TRUE(report.entries[0].stationName);
    EXPECT_FALSE(IsCutShort(report));
}

// A flood of junk, listed before and after the stations in whatever order the folder
// keeps, never crowds out a station's line; the caps are counted, never silent.
TEST_F(LabReportFolderTest, JunkIsCountedApartAndNoStationIsDroppedAtTheCaps) {
    // Fifty names more than the report lists. Half are written before the station's file and half
    // after it, so whether the folder lists by age or otherwise, there is junk around the station.
    const std::size_t junk = kMostOtherNamesListed + 50;
    for (std::size_t i = 0; i < junk / 2; ++i) WriteWholeFile("status/junk" + std::to_string(i), "");
    WriteWholeFile("status/0a1b2e.rep", LineOf("0a1b2e", "21.03.95", "14:25:00", "1400", "Verify Fehler"));
    for (std::size_t i = junk / 2; i < junk; ++i) WriteWholeFile("status/junk" + std::to_string(i), "");
    {
        // The inner block closes the folder and drops the first report before more files are
        // added. The second part opens the folder anew, since a descriptor that has been read to
        // the end would not start over by itself.
        FileDescriptor status = OpenStatus();
        LabReport report;
        std::string error;
        ASSERT_TRUE(ReadStatusDirectory(status.get(), report, error)) << error;
        EXPECT_EQ(CountStations(report), 1u);
        EXPECT_EQ(report.otherNames, junk);
        // With fifty names over the cap this is 50. The names that were not read are part of
        // otherNames too, so the total stays right while the list stays short: one station and the
        // capped number of other names.
        EXPECT_EQ(report.otherNamesNotRead, junk - kMostOtherNamesListed);
        EXPECT_EQ(report.entries.size(), 1 + kMostOtherNamesListed);
        EXPECT_EQ(std::count_if(report.entries.begin(), report.entries.end(),
                                [](const ReportEntry& e) { return e.fileName == "0a1b2e.rep" && e.isStatusLine; }),
                  1);
        EXPECT_TRUE(IsCutShort(report));
    }
    // As many further stations as the report reads, each under its own six hex digits. Together
    // with 0a1b2e.rep that is one too many, hence stationsNotRead of 1 below. The files are empty
    // on purpose: the name alone makes an entry a station's.
    for (std::size_t i = 0; i < kMostStatusEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "status/%06zx.x", i);
        WriteWholeFile(name, "");
    }
    FileDescriptor status = OpenStatus();
    LabReport report;
    std::string error;
    ASSERT_TRUE(ReadStatusDirectory(status.get(), report, error)) << error;
    EXPECT_EQ(CountStations(report), kMostStatusEntries);
    EXPECT_EQ(report.stationsNotRead, 1u);
    EXPECT_TRUE(IsCutShort(report));
}

struct NameCase {
    const char* name;
    bool station;
};

// Goes through PrintToString so that control bytes in a name come out escaped and do not act on
// the terminal that shows the test's result.
void PrintTo(const NameCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.name)); }

class StationFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(StationFileNameTest, IsTakenOnlyAsAStationFormsIt) { EXPECT_EQ(IsStationFileName(GetParam().name), GetParam().station); }

// The form asked for: six lower-case hex digits, then nothing or a dot and one to three
// characters. Characters are counted, not bytes: an ä, a blank and an x are three characters in
// four bytes. Refused are a trailing blank, a colon, a control character, a broken UTF-8 sequence
// and the euro sign, which code page 437 does not have.
INSTANTIATE_TEST_SUITE_P(
    Names, StationFileNameTest,
    ::testing::Values(NameCase{"0a1b2c", true}, NameCase{"0a1b2c.rep", true}, NameCase{"0a1b2c.r", true},
                      NameCase{"0a1b2c.\xc3\xa4 x", true}, NameCase{"0a1b2c.a.b", true},
                      NameCase{"0a1b2c.", false}, NameCase{"0a1b2c.repo", false}, NameCase{"0a1b2c.re ", false},
                      NameCase{"0A1B2C.rep", false}, NameCase{"0a1b2.rep", false}, NameCase{"0a1b2cd", false},
                      NameCase{"0a1b2c.r\x1b", false}, NameCase{"0a1b2c.a:b", false},
                      NameCase{"0a1b2c.\xe2\x82\xac", false}, NameCase{"0a1b2c.\xc3", false},
                      NameCase{"red\x1b[31m", false}, NameCase{"secret", false}));

// Makes an entry from text, with no folder involved. The contents and the name are judged apart:
// EntryOfContents works on the text, and stationName is set here from the name. A good line under
// a name that no station gives needs both to be told from a station's.
ReportEntry EntryOf(const std::string& name, const std::string& contents) {
    ReportEntry entry = EntryOfContents(name, contents);
    entry.stationName = IsStationFileName(name);
    return entry;
}

// The report's clock at the moment of a line's date and time.
ReportClock ServerClockAt(const std::string& date, const std::string& time) {
    // The time goes through the status line's own parser, so the clock and the lines judged
    // against it turn a two-digit year and a date into seconds in the same way. Station, speed and
    // outcome are fillers. A date that does not exist would give 0.
    StatusLine line;
    EXPECT_EQ(ParseStatusLine(LineOf("000001", date, time, "400", kRunning), line), StatusLineProblem::kNone);
    ReportClock clock;
    clock.localSeconds = LineSeconds(line).value_or(0);
    clock.fromServer = true;
    return clock;
}

// The last line is the one whose verdict is checked; lines before it are there to show that they
// do not sway it. The defaults let most rows leave out the two last fields.
struct JudgeCase {
    const char* what;
    std::vector<std::string> lines;  // the last one is judged
    long long staleMinutes;
    Verdict verdict;
    bool stopped = false;
    std::string name = "";  // of the last line's file; empty: its station's
};

void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.what; }

class JudgeEntriesTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeEntriesTest, GivesTheVerdictAgainstTheServersTimeNow) {
    const JudgeCase& c = GetParam();
    LabReport report;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        bool last = i + 1 == c.lines.size();
        // A file is named after the first six characters of its line, which is where a status line
        // has its station. The last one can be given another name, needed where the text is no
        // status line or the name itself is what is wrong.
        std::string name = last && !c.name.empty() ? c.name : c.lines[i].substr(0, 6) + ".rep";
        report.entries.push_back(EntryOf(name, c.lines[i]));
    }
    // Clock, limit and the stopped mark have to be in the report before JudgeEntries, which works
    // the verdicts out from them. The rows of the table count their minutes from this 14:30.
    report.clock = ServerClockAt("21.03.95", "14:30:00");
    report.staleMinutes = c.staleMinutes;
    report.stopped = c.stopped;
    JudgeEntries(report);
    // Compared as words, so that a failure shows "STALE" and not a bare number.
    EXPECT_EQ(VerdictText(report.entries.back().verdict), VerdictText(c.verdict)) << c.what;
}

std::string Running(const std::string& date, const std::string& time) { return LineOf("0a1b2c", date, time, "412", kRunning); }
const std::string kEnded = LineOf("0a1b2c", "21.03.95", "14:29:00", "412", "Kein Fehler, Testende");
// A day ahead of the clock and of another station than the rest. It is built from kRunning when
// the program starts, which works because objects in one source file are set up in the order in
// which they are defined.
const std::string kFuture = LineOf("000001", "22.03.95", "14:30:00", "400", kRunning);

// The limits, against 14:30:00 with 20 minutes allowed: a line of 14:10:00 is still ok and one of
// 14:09:59 is stale; a line of 14:32:00 is within the rounding and one of 14:33:00 shows a wrong
// clock. An ended line cannot go stale, a failure outranks the stopped mark, and a running line
// whose date does not exist counts as stale.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, JudgeEntriesTest,
    ::testing::Values(
        JudgeCase{"running, a minute behind", {Running("21.03.95", "14:29:00")}, 20, Verdict::kOk},
        JudgeCase{"running, twenty minutes behind", {Running("21.03.95", "14:10:00")}, 20, Verdict::kOk},
        JudgeCase{"running, twenty minutes and a second behind", {Running("21.03.95", "14:09:59")}, 20, Verdict::kStale},
        JudgeCase{"running, 25 behind, 30 allowed", {Running("21.03.95", "14:05:00")}, 30, Verdict::kStale == Verdict::kOk ? Verdict::kStale : Verdict::kOk},
        JudgeCase{"a lab that stalled together: every line half an hour behind",
                  {LineOf("000001", "21.03.95", "14:00:00", "400", kRunning), Running("21.03.95", "14:00:00")}, 20, Verdict::kStale},
        JudgeCase{"a line from the future makes no other stale", {kFuture, Running("21.03.95", "14:29:00")}, 20, Verdict::kOk},
        JudgeCase{"a line from the future is a wrong clock", {Running("21.03.95", "14:29:00"), kFuture}, 20, Verdict::kClock},
        JudgeCase{"two minutes ahead is within the rounding", {Running("21.03.95", "14:32:00")}, 20, Verdict::kOk},
        JudgeCase{"three minutes ahead is a wrong clock", {Running("21.03.95", "14:33:00")}, 20, Verdict::kClock},
        JudgeCase{"an ended line from the future is a wrong clock",
                  {LineOf("0a1b2c", "21.03.95", "15:30:00", "412", "Kein Fehler, Testende")}, 20, Verdict::kClock},
        JudgeCase{"running on no real date", {Running("32.13.95", "14:25:09")}, 20, Verdict::kStale},
        JudgeCase{"ended long ago", {LineOf("0a1b2c", "01.01.95", "00:00:00", "412", "Kein Fehler, Testende")}, 20, Verdict::kOk},
        JudgeCase{"verify failure", {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler")}, 20, Verdict::kFailed},
        JudgeCase{"short read", {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Zu wenig Daten gelesen")}, 20, Verdict::kFailed},
        JudgeCase{"unknown failure", {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Unbekannter Fehler")}, 20, Verdict::kFailed},
        JudgeCase{"no status line", {"garbage\r\n"}, 20, Verdict::kUnreadable, false, "0a1b30.rep"},
        JudgeCase{"a line under a name no station gives", {Running("21.03.95", "14:29:00")}, 20, Verdict::kUnreadable, false, "copy.txt"},
        JudgeCase{"stopped, a line that still runs", {Running("21.03.95", "14:29:00")}, 20, Verdict::kUnended, true},
        JudgeCase{"stopped, a line that ended", {kEnded}, 20, Verdict::kOk, true},
        JudgeCase{"stopped, a failure stays a failure",
                  {LineOf("0a1b2c", "21.03.95", "14:25:09", "412", "Verify Fehler")}, 20, Verdict::kFailed, true}));

TEST(JudgeEntriesCenturyTest, ARunningLineAcrossTheTurnOfTheCenturyIsRecent) {
    LabReport report;
    // Seven minutes lie between this line and the clock, but just if the year 00 is taken as 2000
    // and 99 as 1999. With both in one century the line would be almost a hundred years ahead.
    report.entries.push_back(EntryOf("0a1b2c.rep", Running("31.12.99", "23:55:00")));
    report.clock = ServerClockAt("01.01.00", "00:02:00");
    report.staleMinutes = 20;
    JudgeEntries(report);
    EXPECT_EQ(VerdictText(report.entries[0].verdict), "ok");
}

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

// The fields from `expected` on have the values of a command line that does not mention them, so a
// row gives them just as far as it needs.
struct ArgumentsCase {
    std::vector<std::string> arguments;
    bool accepted;
    std::string directory;
    std::string csv;
    std::string html;
    long long stale;
    int expected = 0;
    bool stopped = false;
    long long watch = 0;
    std::string junit = "";
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.arguments); }

class ReportArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ReportArgumentsTest, AreReadOrRefused) {
    ReportOptions options;
    std::string error;
    const ArgumentsCase& c = GetParam();
    ASSERT_EQ(ParseReportArguments(c.arguments, options, error), c.accepted) << error;
    // For a refused command line it is enough that there is a message; what the options hold then
    // is not looked at.
    if (!c.accepted) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(options.directory, c.directory);
    EXPECT_EQ(options.csvPath, c.csv);
    EXPECT_EQ(options.htmlPath, c.html);
    EXPECT_EQ(options.staleMinutes, c.stale);
    EXPECT_EQ(options.expected, c.expected);
    EXPECT_EQ(options.stopped, c.stopped);
    EXPECT_EQ(options.watchSeconds, c.watch);
    EXPECT_EQ(options.junitPath, c.junit);
}

// What is refused: no folder, two folders whose last part is the same, two outputs that both go to
// standard output, an option where a value should be, numbers with a sign or too large to hold,
// and more than 250 stations a folder. "./-x" is the way to name a file that begins with a dash. A
// watch needs 1 to 86400 seconds and a page in a file; standard output cannot be written anew.
// With several folders, options.directory is the first.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ReportArgumentsTest,
    ::testing::Values(ArgumentsCase{{"/srv/lab"}, true, "/srv/lab", "", "", 20},
                      ArgumentsCase{{"--csv", "a.csv", "--html", "a.html", "--stale", "30", "lab"}, true, "lab", "a.csv", "a.html", 30},
                      ArgumentsCase{{"lab", "--stale", "0"}, true, "lab", "", "", 0},
                      ArgumentsCase{{"--stopped", "--expect", "250", "lab"}, true, "lab", "", "", 20, 250, true},
                      ArgumentsCase{{"--csv", "-", "lab"}, true, "lab", "-", "", 20},
                      ArgumentsCase{{}, false, "", "", "", 0}, ArgumentsCase{{"a/lab", "b/lab/"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "5", "a/lab1", "b/lab2"}, true, "a/lab1", "", "", 5},
                      ArgumentsCase{{"--csv"}, false, "", "", "", 0},
                      ArgumentsCase{{"--csv", "", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--csv", "-", "--html", "-", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "-1", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "ten", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "+5", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--stale", "99999999999999999999", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--expect", "0", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--expect", "251", "lab"}, false, "", "", "", 0},
                      // A lab of several folders is expected in full: 250 stations a folder.
                      ArgumentsCase{{"--expect", "1000", "a/s1", "a/s2", "a/s3", "a/s4"}, true, "a/s1", "", "", 20, 1000},
                      ArgumentsCase{{"--expect", "501", "a/s1", "a/s2"}, false, "", "", "", 0},
                      ArgumentsCase{{"--expect", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--bogus", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--csv", "--stopped", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--html", "--csv", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--json", "-x", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--csv", "./-x", "lab"}, true, "lab", "./-x", "", 20},
                      ArgumentsCase{{"--junit", "lab.xml", "lab"}, true, "lab", "", "", 20, 0, false, 0, "lab.xml"},
                      ArgumentsCase{{"--watch", "60", "--html", "b.html", "lab"}, true, "lab", "", "b.html", 20, 0, false, 60},
                      ArgumentsCase{{"--watch", "60", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--watch", "60", "--html", "-", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--watch", "0", "--html", "b.html", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--watch", "86401", "--html", "b.html", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--junit", "-", "--json", "-", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--metrics", "-", "--csv", "-", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--watch", "60", "--metrics", "-", "lab"}, false, "", "", "", 0},
                      ArgumentsCase{{"--metrics", "--csv", "a.csv", "lab"}, false, "", "", "", 0}));

// Takes the report by value and hands back the judged copy. The entries, and whatever else a
// verdict depends on, such as histories, claims or the stopped mark, must be in it before the
// call. The clock and the limit are overwritten here. After the sort the entries may stand in
// another order than they were added.
LabReport JudgedAtHalfPastTwo(LabReport report) {
    report.clock = ServerClockAt("21.03.95", "14:30:00");
    report.staleMinutes = 20;
    JudgeEntries(report);
    SortEntries(report);
    return report;
}

// A small lab used by most tests of the outputs: a failed station, a running one and a name that
// is no station's. The failed one is added first so that the order in the outputs shows the sort.
LabReport SmallReport() {
    LabReport report;
    report.entries.push_back(EntryOf("0a1b2e.rep", LineOf("0a1b2e", "21.03.95", "14:25:00", "1400", "Verify Fehler")));
    report.entries.push_back(EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning)));
    report.entries.push_back(EntryOf("<b>x\x1b", "garbage\r\n"));
    // Set by hand, since no folder is listed here; this count is what the summary and the JSON say
    // about other names. A test that adds a further junk entry and wants the counts to agree has
    // to raise it too.
    report.otherNames = 1;
    return JudgedAtHalfPastTwo(report);
}

TEST(LabReportOutputTest, TableIsAlignedAndNamesTheFlags) {
    // The whole text is compared, so widths count: a column is as wide as its widest cell, numbers
    // stand to the right, and an ä takes one place though it has two bytes. "1 flagged" speaks of
    // stations; the junk name has its own line beneath.
    EXPECT_EQ(FormatReportTable(SmallReport()),
              "station  file        date      time      run time  KB/s  outcome                  verdict\n"
              "0a1b2c   0a1b2c.rep  21.03.95  14:25:09      1:05   412  Kein Fehler, Test läuft  ok\n"
              "0a1b2e   0a1b2e.rep  21.03.95  14:25:00      1:05  1400  Verify Fehler            FAILED\n"
              "-        <b>x\\x1b    -         -                -     -  (not a status line)      UNREADABLE\n"
              "2 stations, 1 flagged\n"
              "1 other name in status/, no station's file name: flagged\n"
              "judged at 21.03.1995 14:30:00, the server's time\n");
}

// Counts go straight into the report, so cases such as 20000 other names need no files. needsALook
// and cutShort are separate answers: seven stations past the cap cut the report short without
// flagging the lab.
struct SummaryCase {
    const char* what;
    std::size_t stations;
    std::size_t stationsNotRead, otherNames, otherNamesNotRead;
    int expected;
    bool needsALook, cutShort;
    std::string note;  // among the summary's lines
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.what; }

class ReportSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ReportSummaryTest, SaysWhatIsMissingOrWasNotRead) {
    const SummaryCase& c = GetParam();
    LabReport report;
    for (std::size_t i = 0; i < c.stations; ++i) {
        // Six digits are formed by putting one digit after five zeros, so a case may have at most
        // nine stations. Each is made a minute old and running, which leaves no verdict that could
        // flag the lab by itself.
        std::string station = "00000" + std::to_string(i + 1);
        report.entries.push_back(EntryOf(station + ".rep", LineOf(station, "21.03.95", "14:29:00", "400", kRunning)));
    }
    report.stationsNotRead = c.stationsNotRead;
    report.otherNames = c.otherNames;
    report.otherNamesNotRead = c.otherNamesNotRead;
    report.expected = c.expected;
    report = JudgedAtHalfPastTwo(report);
    std::string summary = FormatReportSummary(report);
    // The newlines on both sides make the note match a whole line of the summary, not a part of a
    // longer one.
    EXPECT_NE(summary.find("\n" + c.note + "\n"), std::string::npos) << summary;
    EXPECT_EQ(NeedsALook(report), c.needsALook);
    EXPECT_EQ(IsCutShort(report), c.cutShort);
}

INSTANTIATE_TEST_SUITE_P(
    Summaries, ReportSummaryTest,
    ::testing::Values(
        SummaryCase{"no stations", 0, 0, 0, 0, 0, true, false, "no station's status file in status/: flagged"},
        SummaryCase{"all expected there", 3, 0, 0, 0, 3, false, false, "expected 3 stations: none missing"},
        SummaryCase{"two missing", 3, 0, 0, 0, 5, true, false, "expected 5 stations: 2 missing, flagged"},
        SummaryCase{"stations past the cap", 2, 7, 0, 0, 0, false, true,
                    "status/ holds 7 stations' names more than the 10000 the report reads; not read"},
        SummaryCase{"junk past its cap", 2, 0, 20000, 19900, 0, true, true,
                    "20000 other names in status/, no station's file name: flagged; the first 100 are listed, 19900 not read"}));

TEST(LabReportOutputTest, SummaryNamesTheClockItJudgedBy) {
    LabReport report = SmallReport();
    // The time stays the same and just its source changes, so the difference in the line must come
    // from fromServer and the reason beside it.
    report.clock.fromServer = false;
    report.clock.why = "the test directory takes no file: Read-only file system";
    EXPECT_NE(FormatReportSummary(report).find(
                  "\njudged at 21.03.1995 14:30:00, this machine's clock (the test directory takes no file: Read-only file system)\n"),
              std::string::npos);
}

TEST(LabReportOutputTest, CsvIsUtf8WithAMarkQuotesEveryFieldAndDefusesFormulas) {
    LabReport report = SmallReport();
    // Added after SmallReport has sorted, so it stays the last row. JudgeEntries has to run once
    // more to give the new entry its verdict.
    report.entries.push_back(EntryOf("=cmd|\"x\"", "garbage\r\n"));
    JudgeEntries(report);
    // The text starts with the UTF-8 byte order mark. Each data cell is in quotes, with a quote
    // inside doubled, and a cell that starts with an equals sign gets an apostrophe before it, so
    // that a spreadsheet shows it as text. A station without an adapter record has dashes in the
    // adapter's columns, while a name that is no station's has empty cells there.
    EXPECT_EQ(FormatReportCsv(report),
              "\xEF\xBB\xBF"
              "station,file,date (DD.MM.YY),time (hh:mm:ss),run time (H:MM),speed (KB/s),adapter,"
              "link (Mb/s duplex, at start -> now),errors grown,carrier changes,outcome,verdict,"
              "failed at (DD.MM.YY hh:mm:ss),stale since (DD.MM.YY hh:mm:ss),first adapter event (DD.MM.YY hh:mm:ss),"
              "found (duplicated node address, failure of an earlier run, stops),"
              "driver (name version),firmware,driver error counters grown,"
              "self-test (passed, failed, error, none, not run),AER errors grown (correctable, nonfatal, fatal)\n"
              "\"0a1b2c\",\"0a1b2c.rep\",\"21.03.95\",\"14:25:09\",\"1:05\",\"412\",\"-\",\"-\",\"-\",\"-\","
              "\"Kein Fehler, Test läuft\",\"ok\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"\n"
              "\"0a1b2e\",\"0a1b2e.rep\",\"21.03.95\",\"14:25:00\",\"1:05\",\"1400\",\"-\",\"-\",\"-\",\"-\","
              "\"Verify Fehler\",\"FAILED\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"\n"
              "\"\",\"<b>x\\x1b\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"(not a status line)\",\"UNREADABLE\",\"-\",\"-\",\"-\",\"-\","
              "\"\",\"\",\"\",\"\",\"\"\n"
              "\"\",\"'=cmd|\"\"x\"\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"(not a status line)\",\"UNREADABLE\",\"-\",\"-\",\"-\",\"-\","
              "\"\",\"\",\"\",\"\",\"\"\n");
}

// The name and the adapter are given as they come in, and the two cells as they must appear in the
// CSV, quotes included.
struct DefuseCase {
    const char* what;
    std::string fileName;
    std::string adapterName;  // code page 437, as the record holds it
    std::string fileCell, adapterCell;
};

void PrintTo(const DefuseCase& c, std::ostream* out) { *out << c.what; }

class CsvDefuseTest : public ::testing::TestWithParam<DefuseCase> {};

// A planted record's text reaches the CSV as text, never as a formula, in any column.
TEST_P(CsvDefuseTest, EveryTextCellIsDefused) {
    const DefuseCase& c = GetParam();
    AdapterRecord record = HealthyAdapter("0a1b2c");
    record.adapter = c.adapterName;
    LabReport report;
    report.entries.push_back(EntryOf(c.fileName, LineOf("0a1b2c", "21.03.95", "14:25:09", "412", kRunning)));
    // The record is written out and read back in, so the planted text takes the same way into the
    // report as that of a file. If the join fails, the assertion below says why, and the search
    // for the cells is not misled.
    JoinAdapterRecord(report.entries.back(), FormatAdapterRecord(record));
    ASSERT_TRUE(report.entries.back().adapter.has_value()) << report.entries.back().adapterProblem;
    std::string csv = FormatReportCsv(JudgedAtHalfPastTwo(report));
    // The search runs from the start of the row through both cells to the link and the two growth
    // counts, so a cell in the wrong column is a failure as well.
    EXPECT_NE(csv.find("\n\"0a1b2c\"," + c.fileCell + ",\"21.03.95\",\"14:25:09\",\"1:05\",\"412\"," + c.adapterCell +
                       ",\"1000 full\",\"+0\",\"+0\","),
              std::string::npos) << csv;
}

// The first characters that get an apostrophe are '=', '+', '-', '@' and the full-width equals
// sign, which is three bytes in UTF-8. The apostrophe goes inside the quotes; outside it would
// break the field.
INSTANTIATE_TEST_SUITE_P(
    Cells, CsvDefuseTest,
    ::testing::Values(
        DefuseCase{"a plain name", "0a1b2c.rep", "Intel 82574L", "\"0a1b2c.rep\"", "\"Intel 82574L\""},
        DefuseCase{"a link planted in the record", "0a1b2c.rep", "=HYPERLINK(\"http://x.example/\",\"ok\")",
                   "\"0a1b2c.rep\"", "\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"ok\"\")\""},
        DefuseCase{"a sum", "0a1b2c.rep", "+1+cmd|' /C calc'!A0", "\"0a1b2c.rep\"", "\"'+1+cmd|' /C calc'!A0\""},
        DefuseCase{"a minus", "0a1b2c.rep", "-2+3", "\"0a1b2c.rep\"", "\"'-2+3\""},
        DefuseCase{"an at", "0a1b2c.rep", "@SUM(A1:A9)", "\"0a1b2c.rep\"", "\"'@SUM(A1:A9)\""},
        DefuseCase{"a full-width equals sign in the name", "\xef\xbc\x9d" "1+1", "Intel 82574L", "\"'\xef\xbc\x9d" "1+1\"",
                   "\"Intel 82574L\""}));

TEST(LabReportOutputTest, PageEscapesNamesAndMarksEveryRow) {
    LabReport report = SmallReport();
    report.entries.push_back(EntryOf("<script>alert(1)</script>\"'&", "garbage\r\n"));
    // Raised by hand to match the second junk name; nothing counts it here.
    report.otherNames = 2;
    JudgeEntries(report);
    std::string page = FormatReportHtml(report, "/srv/<lab>");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"), std::string::npos);
    EXPECT_NE(page.find("/srv/&lt;lab&gt;/status"), std::string::npos);
    // The page must not load or link to anything: no source, no link target. It has to stand by
    // itself when it is copied away from the lab.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-FAILED\">FAILED</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-ok\">ok</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-UNREADABLE\">UNREADABLE</td>"), std::string::npos);
    EXPECT_NE(page.find("2 stations, 1 flagged"), std::string::npos);
    // The fastest station's bar is full; the others are in proportion.
    EXPECT_NE(page.find("style=\"width:100.0%\"></div></td><td>1400 KB/s <span class=\"word\">FAILED</span>"), std::string::npos);
    // 412 of 1400 is 0.2943, so the bar is 29.4 percent wide.
    EXPECT_NE(page.find("style=\"width:29.4%\"></div></td><td>412 KB/s</td>"), std::string::npos);
}

TEST(LabReportOutputTest, JsonHoldsTheTimeTheSummaryAndOneObjectPerStation) {
    LabReport report = SmallReport();
    // Set after the entries were judged, which is enough: the number missing, 3 - 2 = 1, shows up
    // in the text although JudgeEntries did not run again.
    report.expected = 3;
    // The text of a junk name is escaped twice: the control byte becomes \x1b as in the other
    // outputs, and JSON then doubles that backslash. The letters of the markup stay, since they
    // mean nothing in JSON. "missing" and "needs_a_look" are worked out, so a script need not
    // repeat the rules.
    EXPECT_EQ(FormatReportJson(report, "/srv/\"lab\""),
              "{\n"
              "\"made\": \"1995-03-21T14:30:00\",\n"
              "\"clock\": \"server\",\n"
              "\"directory\": \"/srv/\\\"lab\\\"\",\n"
              "\"summary\": {\"stations\": 2, \"flagged\": 1, \"verdicts\": {\"ok\": 1, \"FAILED\": 1, \"STALE\": 0, "
              "\"UNREADABLE\": 0, \"UNENDED\": 0, \"CLOCK\": 0, \"ADAPTER\": 0, \"DUPLICATE\": 0}, \"other_names\": 1, "
              "\"other_names_not_read\": 0, "
              "\"stations_not_read\": 0, \"expected\": 3, \"missing\": 1, \"stopped\": false, \"stale_minutes\": 20, "
              "\"cut_short\": false, \"duplicates\": 0, \"needs_a_look\": true},\n"
              "\"stations\": [\n"
              "  {\"file\": \"0a1b2c.rep\", \"station\": \"0a1b2c\", \"server_time\": \"1995-03-21T14:25:09\", "
              "\"date\": \"21.03.95\", \"time\": \"14:25:09\", \"run_minutes\": 65, \"speed_kbs\": 412, \"outcome_code\": 0, "
              "\"outcome\": \"Kein Fehler, Test läuft\", \"adapter\": null, \"verdict\": \"ok\"},\n"
              "  {\"file\": \"0a1b2e.rep\", \"station\": \"0a1b2e\", \"server_time\": \"1995-03-21T14:25:00\", "
              "\"date\": \"21.03.95\", \"time\": \"14:25:00\", \"run_minutes\": 65, \"speed_kbs\": 1400, \"outcome_code\": 4, "
              "\"outcome\": \"Verify Fehler\", \"adapter\": null, \"verdict\": \"FAILED\"}\n"
              "],\n"
              "\"other_names\": [\n"
              "  {\"file\": \"<b>x\\\\x1b\", \"problem\": \"not a status line\", \"verdict\": \"UNREADABLE\"}\n"
              "]\n"
              "}\n");
}

TEST(LabReportOutputTest, JsonOfAnEmptyLabOnThisMachinesClockSaysSo) {
    // A report as it is before anything is read: no entries, and a clock that is not the server's.
    // No station at all is a reason to look, hence needs_a_look, and the two lists are still
    // there, empty.
    LabReport report;
    report.clock.why = "the test directory takes no file: Read-only file system";
    std::string json = FormatReportJson(report, "lab");
    EXPECT_NE(json.find("\"clock\": \"this machine\",\n\"clock_note\": \"the test directory takes no file: Read-only file system\""),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"needs_a_look\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"stations\": [\n],\n\"other_names\": [\n]\n}"), std::string::npos) << json;
}

// The tiles of the wall in the page's order, as (label, verdict word).
std::vector<std::pair<std::string, std::string>> WallTiles(const std::string& page) {
    std::vector<std::pair<std::string, std::string>> tiles;
    const std::string start = "<div class=\"tile tile-";
    for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
        // The two numbers are the lengths of "<strong>" and "<span>", so the positions point at
        // the text behind the tag. A tile is expected to hold both; without one, the text of the
        // next tile would be taken.
        std::size_t label = page.find("<strong>", at) + 8;
        std::size_t word = page.find("<span>", at) + 6;
        tiles.emplace_back(page.substr(label, page.find("</strong>", label) - label),
                           page.substr(word, page.find("</span>", word) - word));
    }
    return tiles;
}

TEST(LabReportPageTest, TheWallShowsEveryStationFlaggedOnesFirstAndTheMissingOnes) {
    LabReport report;
    for (int i = 1; i <= 250; ++i) {
        // Six characters and the terminator. The last four are the number in hex: 17 is 0011 and
        // 200 is 00c8, the names looked for below.
        char station[8];
        std::snprintf(station, sizeof station, "02%04x", i);
        std::string outcome = i == 17 ? "Verify Fehler" : kRunning;
        // An hour and a half before the clock, far over the 20 minutes allowed, so this running
        // station is stale.
        std::string time = i == 200 ? "13:00:00" : "14:29:00";
        report.entries.push_back(EntryOf(std::string(station) + ".rep", LineOf(station, "21.03.95", time, "9000", outcome)));
    }
    // The name is a station's (251 is 00fb), so it counts as present though its text cannot be
    // read. That makes 251 of the 253 expected, leaving two missing.
    report.entries.push_back(EntryOf("0200fb.rep", "garbage\r\n"));
    report.expected = 253;
    std::string page = FormatReportHtml(JudgedAtHalfPastTwo(report), "lab");
    auto tiles = WallTiles(page);
    // 250 readable stations, the unreadable one and two missing give 253 tiles. Flagged ones come
    // first, in the order failed, stale, unreadable; then the 248 that are ok, and the missing
    // ones at the end under a question mark, since nothing tells which they are.
    ASSERT_EQ(tiles.size(), 253u);
    EXPECT_EQ(tiles[0], std::make_pair(std::string("020011"), std::string("FAILED")));
    EXPECT_EQ(tiles[1], std::make_pair(std::string("0200c8"), std::string("STALE")));
    EXPECT_EQ(tiles[2], std::make_pair(std::string("0200fb.rep"), std::string("UNREADABLE")));
    EXPECT_EQ(tiles[3].second, "ok");
    EXPECT_EQ(tiles[252], std::make_pair(std::string("?"), std::string("MISSING")));
    EXPECT_EQ(std::count_if(tiles.begin(), tiles.end(), [](const auto& t) { return t.second == "ok"; }), 248);
    EXPECT_NE(page.find("<li class=\"count-ok\">248 ok</li><li class=\"count-FAILED\">1 FAILED</li>"
                        "<li class=\"count-STALE\">1 STALE</li><li class=\"count-UNREADABLE\">1 UNREADABLE</li>"
                        "<li class=\"count-MISSING\">2 MISSING</li>"),
              std::string::npos);
    EXPECT_NE(page.find("<p class=\"named\"><strong>FAILED</strong> 020011</p>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"named\"><strong>STALE</strong> 0200c8</p>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"made\">made 21.03.1995 14:30:00, the server&#39;s time</p>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"notice\">expected 253 stations: 2 missing, flagged</p>"), std::string::npos);
    // The wall comes before the table, the table before the speeds.
    EXPECT_LT(page.find("class=\"wall\""), page.find("<table class=\"stations\">"));
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

struct CutCase {
    std::string text;
    std::size_t most;
    std::string shown;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text) << " in " << c.most; }

class CutToWidthTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutToWidthTest, CutsByCharactersAndOnlyWhatDoesNotFit) {
    std::string shown = CutToWidth(GetParam().text, GetParam().most);
    EXPECT_EQ(shown, GetParam().shown);
    // A cut in the middle of a character's bytes would leave invalid UTF-8, which this catches
    // whatever the expected text says.
    EXPECT_TRUE(cp437::IsStrictUtf8(shown));
}

// The ellipsis counts as one of the characters allowed: eleven characters in a width of ten become
// the first nine and the ellipsis. Exactly ten stay whole, also when they take thirteen bytes.
INSTANTIATE_TEST_SUITE_P(
    Cuts, CutToWidthTest,
    ::testing::Values(CutCase{"abcdef.\xc3\xa4\xc3\xb6\xc3\xbc", 10, "abcdef.\xc3\xa4\xc3\xb6\xc3\xbc"},
                      CutCase{"abcdef.\xc3\xa4\xc3\xb6\xc3\xbcx", 10, "abcdef.\xc3\xa4\xc3\xb6\xe2\x80\xa6"},
                      CutCase{"0123456789", 10, "0123456789"}, CutCase{"0123456789A", 10, "012345678\xe2\x80\xa6"},
                      CutCase{"", 10, ""}));

// A tile shows a station's file name whole: it fits, however many bytes its characters take.
TEST(LabReportPageTest, ATileShowsANameOfTenCharactersWhole) {
    LabReport report;
    // Ten characters in thirteen bytes. The name has a station's form, so it gets a tile, and
    // since its contents are no status line the tile is labelled with the file's name.
    report.entries.push_back(EntryOf("abcdef.\xc3\xa4\xc3\xb6\xc3\xbc", "garbage\r\n"));
    std::string page = FormatReportHtml(JudgedAtHalfPastTwo(report), "lab");
    auto tiles = WallTiles(page);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].first, "abcdef.\xc3\xa4\xc3\xb6\xc3\xbc");
    EXPECT_TRUE(cp437::IsStrictUtf8(page));
}

TEST(LabReportPageTest, NamesAtTheTopStopAtTheirBoundAndSayHowManyMore) {
    LabReport report;
    for (int i = 1; i <= 45; ++i) {
        char station[8];
        std::snprintf(station, sizeof station, "02%04x", i);
        report.entries.push_back(EntryOf(std::string(station) + ".rep", LineOf(station, "21.03.95", "14:29:00", "9000", "Verify Fehler")));
    }
    std::string page = FormatReportHtml(JudgedAtHalfPastTwo(report), "lab");
    // 45 stations failed and 40 are named: 40 is 28 in hex, so 020028 is the last one and five
    // remain. The blanks around 020029 keep the check to this list, because that station still has
    // a tile and a row.
    EXPECT_NE(page.find(" 020028 and 5 more</p>"), std::string::npos);
    EXPECT_EQ(page.find(" 020029 "), std::string::npos);
    EXPECT_EQ(WallTiles(page).size(), 45u);
}

// Renaming over /dev/stdout replaced the link with a file; renaming over a link at all
// would do the same to whatever a person meant by it.
TEST_F(LabReportFolderTest, AnOutputFileReplacesOnlyARegularFile) {
    std::filesystem::create_symlink(directory / "secret", "report.csv");
    ASSERT_EQ(mkfifo("fifo.csv", 0600), 0);
    std::filesystem::create_directory("folder.csv");
    std::string error;
    for (const char* refused : {"report.csv", "fifo.csv", "folder.csv"}) {
        // Emptied on each turn so that the message looked at belongs to this name.
        error.clear();
        EXPECT_FALSE(WriteReportFiles({{refused, "new contents\n"}}, error)) << refused;
        EXPECT_NE(error.find("not a regular file; not replaced"), std::string::npos) << error;
    }
    // Still the message of the loop's last turn, the folder; the order of the three names matters
    // here.
    EXPECT_NE(error.find("folder.csv: is a directory"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_symlink("report.csv"));
    // Shows that the write did not go through the link to the file it leads to.
    EXPECT_EQ(ReadWholeFile("secret"), kSecret + "\n");

    WriteWholeFile("old.csv", "old contents\n");
    ASSERT_TRUE(WriteReportFiles({{"old.csv", "new contents\n"}}, error)) << error;
    EXPECT_EQ(ReadWholeFile("old.csv"), "new contents\n");
    ASSERT_TRUE(WriteReportFiles({{"fresh.csv", "fresh\n"}}, error)) << error;
    EXPECT_EQ(ReadWholeFile("fresh.csv"), "fresh\n");
    EXPECT_FALSE(WriteReportFiles({{"no-such-folder/report.csv", "x"}}, error));
    EXPECT_NE(error.find("no-such-folder/report.csv"), std::string::npos);
    // status, secret, report.csv, fifo.csv, folder.csv, old.csv and fresh.csv make seven. An
    // eighth would be what a refused or failed write left behind.
    EXPECT_EQ(FilesIn(".").size(), 7u) << "a temporary file was left";
}

TEST_F(LabReportFolderTest, TheServersClockIsTakenFromAFileWrittenAndRemovedAgain) {
    // Taken before the call and compared after it: the file that is made to learn the server's
    // time must be gone again.
    std::vector<std::string> before = FilesIn(".");
    FileDescriptor top(open(".", O_RDONLY | O_DIRECTORY));
    ReportClock clock = ReadServerClock(top.get());
    EXPECT_TRUE(clock.fromServer) << clock.why;
    EXPECT_EQ(FilesIn("."), before);

    // A descriptor of a plain file, in which no file can be made. The clock then falls back to the
    // machine's own and keeps the reason, which the summary and the JSON show.
    FileDescriptor notAFolder(open("secret", O_RDONLY));
    clock = ReadServerClock(notAFolder.get());
    EXPECT_FALSE(clock.fromServer);
    EXPECT_NE(clock.why.find("the test directory takes no file"), std::string::npos) << clock.why;
}

// A line as a station writes it `secondsAgo` before this machine's clock now.
std::string LineAgo(const std::string& station, long long secondsAgo, const std::string& outcome) {
    // Used with the command itself, which takes its time from a file made in the test folder. That
    // folder is on this machine, so both clocks agree and an age in seconds can be chosen.
    std::time_t at = std::time(nullptr) - secondsAgo;
    std::tm local{};
    localtime_r(&at, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%d.%m.%y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    return LineOf(station, date, time, "412", outcome);
}

TEST_F(LabReportFolderTest, CommandFlagsPlantedNamesAndNeverShowsWhatTheyLeadTo) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, kRunning));
    // Both planted files have the name of a station, the harder case: they are counted as stations
    // and must be shown by name. One leads to the secret through a link, the other holds it as its
    // contents.
    std::filesystem::create_symlink(directory / "secret", "status/0a1b2d.rep");
    WriteWholeFile("status/0a1b2e.rep", kSecret + "\r\n");
    ReportOptions options;
    options.directory = directory.path();
    options.csvPath = "out.csv";
    options.htmlPath = "out.html";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    // Terminal, CSV and page are held to the same: nothing of the secret's text, but the name of
    // the planted link.
    for (const std::string& shown : {out, ReadWholeFile("out.csv"), ReadWholeFile("out.html")}) {
        EXPECT_EQ(shown.find("secret-hash"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("root:"), std::string::npos) << shown;
        EXPECT_NE(shown.find("0a1b2d.rep"), std::string::npos) << shown;
    }
    EXPECT_NE(out.find("3 stations, 2 flagged"), std::string::npos) << out;

    std::filesystem::remove("status/0a1b2d.rep");
    std::filesystem::remove("status/0a1b2e.rep");
    // Without paths no file is written, so the second run shows the terminal's text alone. With
    // the planted files gone the one healthy station leaves the lab clean.
    options.csvPath = options.htmlPath = "";
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << error;
    EXPECT_NE(out.find(", the server's time\n"), std::string::npos) << out;
}

// Judged against the time now, not the newest line: a lab whose every station stopped
// at once is flagged, and so is a lab said to be stopped whose lines still run.
TEST_F(LabReportFolderTest, CommandFlagsALabThatStalledTogetherOrStillRunsWhenStopped) {
    // Half an hour, against a default limit of 20 minutes. Both stations are equally old, so a
    // comparison with the newest line would find nothing wrong.
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 30 * 60, kRunning));
    WriteWholeFile("status/0a1b2d.rep", LineAgo("0a1b2d", 30 * 60, kRunning));
    ReportOptions options;
    options.directory = directory.path();
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    EXPECT_NE(out.find("2 stations, 2 flagged"), std::string::npos) << out;
    // The same files give another answer when 40 minutes are allowed. With the stopped mark their
    // age no longer matters: a line that still says it runs is flagged as not ended.
    options.staleMinutes = 40;
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << out;
    options.stopped = true;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    EXPECT_NE(out.find("UNENDED"), std::string::npos) << out;
}

TEST_F(LabReportFolderTest, CommandFlagsAnEmptyLabAndMissingStations) {
    ReportOptions options;
    options.directory = directory.path();
    std::string out, error;
    // A status folder with nothing in it is flagged, although no line in it is bad. An empty
    // folder may be the wrong one.
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    EXPECT_NE(out.find("no station's status file"), std::string::npos) << out;

    // An ended line, so that the station itself is fine and the number expected alone decides: 2
    // expected is flagged, 1 is clean.
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, "Kein Fehler, Testende"));
    options.expected = 2;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    EXPECT_NE(out.find("expected 2 stations: 1 missing"), std::string::npos) << out;
    options.expected = 1;
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << out;
}

TEST_F(LabReportFolderTest, CommandWritesAnOutputOfDashToStandardOutputInPlaceOfTheTable) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, "Kein Fehler, Testende"));
    ReportOptions options;
    options.directory = directory.path();
    options.csvPath = "-";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << error;
    // rfind with start 0 can match just at the beginning, so this asks whether the CSV is the
    // first thing in the text. Nothing may come before it, or a program reading the output would
    // stumble.
    EXPECT_EQ(out.rfind(std::string(kCsvByteOrderMark) + "station,", 0), 0u) << out;
    // The summary moves to the error text, where it does not get mixed into the CSV.
    EXPECT_NE(error.find("1 stations, 0 flagged\n"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// `change` is applied to a healthy record, so the finding comes from that one change. usualSpeed
// is the speed that the lab's links have in common; 0 says there is none, and then a slow link is
// not held against the adapter.
struct FindingCase {
    const char* what;
    std::function<void(AdapterRecord&)> change;
    std::int64_t usualSpeed;
    std::string finding;
};

void PrintTo(const FindingCase& c, std::ostream* out) { *out << c.what; }

class AdapterFindingTest : public ::testing::TestWithParam<FindingCase> {};

TEST_P(AdapterFindingTest, NamesWhatTheTechnicianMustLookAt) {
    AdapterRecord record = HealthyAdapter("0a1b2c");
    GetParam().change(record);
    EXPECT_EQ(AdapterFinding(record, GetParam().usualSpeed), GetParam().finding);
}

// A counter is given as its value at the start, its value now and the growth, for example 3, 15
// and 12; the finding speaks of the growth. Drops are left out, since they are no adapter errors,
// and so is a total that stood still.
INSTANTIATE_TEST_SUITE_P(
    Findings, AdapterFindingTest,
    ::testing::Values(
        FindingCase{"healthy", [](AdapterRecord&) {}, 1000, ""},
        FindingCase{"receive errors grew", [](AdapterRecord& r) { r.counters[kCounterRxErrors] = {3, 15, 12}; }, 1000, "errors +12"},
        FindingCase{"transmit errors and missed frames add up",
                    [](AdapterRecord& r) {
                        // Receive errors, transmit errors and missed frames are added into one
                        // number: 2 + 1 gives "errors +3".
                        r.counters[kCounterTxErrors] = {0, 2, 2};
                        r.counters[kCounterRxMissed] = {0, 1, 1};
                    },
                    1000, "errors +3"},
        FindingCase{"drops are no adapter errors", [](AdapterRecord& r) { r.counters[5] = {0, 900, 900}; }, 1000, ""},
        FindingCase{"the carrier dropped and came back", [](AdapterRecord& r) { r.counters[kCounterCarrierChanges] = {2, 4, 2}; },
                    1000, "carrier changed 2 times"},
        FindingCase{"the link is down now",
                    [](AdapterRecord& r) {
                        // The link is down now and the carrier changed an odd number of times, so
                        // both are said, the changes first.
                        r.linkNow = {"down", false, std::nullopt, AdapterDuplex::kUnknown, 1500};
                        r.counters[kCounterCarrierChanges] = {2, 3, 1};
                    },
                    1000, "carrier changed 1 time, link down"},
        FindingCase{"renegotiated slower", [](AdapterRecord& r) { r.linkNow.speed = 100; }, 1000, "link slower: 1000 -> 100 Mb/s"},
        FindingCase{"came up slower than the lab's links",
                    [](AdapterRecord& r) { r.linkAtStart.speed = r.linkNow.speed = 100; }, 1000,
                    "link came up at 100 Mb/s, the lab's at 1000"},
        FindingCase{"a lab of no one speed", [](AdapterRecord& r) { r.linkAtStart.speed = r.linkNow.speed = 100; }, 0, ""},
        FindingCase{"half duplex", [](AdapterRecord& r) { r.linkNow.duplex = AdapterDuplex::kHalf; }, 1000, "half duplex"},
        FindingCase{"a driver error counter grew",
                    [](AdapterRecord& r) {
                        // Of the two counters just the one whose name tells of errors is reported;
                        // packets sent grow on a healthy adapter too.
                        r.driverCounters = {{"rx_crc_errors", {0, 412, 412}}, {"tx_packets", {10, 99, 89}}};
                    },
                    1000, "driver rx_crc_errors +412"},
        FindingCase{"a driver traffic counter grew",
                    [](AdapterRecord& r) { r.driverCounters = {{"rx_crc_errors", {3, 3, 0}}, {"tx_packets", {10, 99, 89}}}; },
                    1000, ""},
        FindingCase{"many driver error counters grew",
                    [](AdapterRecord& r) {
                        // Four counters grew and three are named, with the fourth as "and 1 more",
                        // so that a driver with a counter for each queue cannot fill the line.
                        for (const char* name : {"rx_queue_0_drops", "rx_queue_1_drops", "tx_timeout_count", "rx_fifo_errors"})
                            r.driverCounters.push_back({name, {0, 2, 2}});
                    },
                    1000, "driver rx_queue_0_drops +2, rx_queue_1_drops +2, tx_timeout_count +2 and 1 more"},
        FindingCase{"correctable AER reports grew", [](AdapterRecord& r) { r.aer[0] = {0, 3, 3}; }, 1000, "AER correctable +3"},
        FindingCase{"AER reports of two kinds grew",
                    [](AdapterRecord& r) {
                        // The kind in the middle did not grow and is left out, so the finding
                        // names the first and the last.
                        r.aer = {AdapterCounter{7, 9, 2}, AdapterCounter{0, 0, 0}, AdapterCounter{0, 1, 1}};
                    },
                    1000, "AER correctable +2, AER fatal +1"},
        FindingCase{"AER totals that stood still", [](AdapterRecord& r) { r.aer[0] = r.aer[1] = r.aer[2] = {4, 4, 0}; }, 1000,
                    ""}));

// A station of the lab with what its driver said of itself: e1000e at this firmware,
// its CRC errors grown by `crcGrowth`, its traffic always.
AdapterRecord DriverRecord(const std::string& station, const std::string& firmware, std::uint64_t crcGrowth) {
    AdapterRecord r = HealthyAdapter(station);
    r.facts.driver = "e1000e";
    r.facts.version = "3.2.6-k";
    r.facts.firmware = firmware;
    r.facts.busInfo = "0000:00:19.0";
    // Has to agree with the two counters in the next line. The packet counter grows in each of
    // these records, so a test with a crcGrowth of 0 also shows that traffic alone flags nothing.
    r.driverCountersOffered = 2;
    r.driverCounters = {{"rx_crc_errors", {0, crcGrowth, crcGrowth}}, {"tx_packets", {10, 99, 89}}};
    return r;
}

LabReport LabOfDrivers(const std::vector<std::pair<std::string, std::string>>& records) {
    LabReport report;
    for (const auto& [station, text] : records) {
        report.entries.push_back(EntryOf(station + ".rep", LineOf(station, "21.03.95", "14:25:09", "412", kRunning)));
        // Takes the record as text, so a test can pass one that was altered after it was
        // formatted. Verdicts come after all the joins, because some of them need the whole lab,
        // such as the speed its links share. The tests give stations in rising order, so the sort
        // leaves each at its index.
        JoinAdapterRecord(report.entries.back(), text);
    }
    return JudgedAtHalfPastTwo(report);
}

// The row of `station` in a table or a CSV: the line that begins with it.
std::string LineOfStation(const std::string& text, const std::string& station) {
    // The row is found by the newline before it, so the very first line of a text is not found;
    // there the header stands. For a CSV the station is passed with its quotes. An absent station
    // gives an empty string, in which no search succeeds.
    std::size_t at = text.find("\n" + station);
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(LabReportDriverTest, AGrownDriverErrorCounterIsFlaggedByNameAndAmountInEveryOutput) {
    // Two stations that differ in one number, the growth of the CRC counter. The second has to
    // stay ok and show "none" in the same column, so the flag comes from the growth and not from
    // the driver's facts being there.
    LabReport report = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(DriverRecord("0a1b2c", "0.13-4", 412))},
                                     {"0a1b2d", FormatAdapterRecord(DriverRecord("0a1b2d", "0.13-4", 0))}});
    ASSERT_TRUE(report.entries[0].adapter && report.entries[1].adapter);
    EXPECT_EQ(report.entries[0].verdict, Verdict::kAdapter);
    EXPECT_EQ(report.entries[1].verdict, Verdict::kOk);

    std::string table = FormatReportTable(report);
    // The counter's name and its growth stand in the row, and the summary repeats them behind the
    // station's name, so the row need not be searched for.
    EXPECT_NE(LineOfStation(table, "0a1b2c").find("  e1000e 3.2.6-k  0.13-4    rx_crc_errors +412  Kein Fehler, Test läuft  ADAPTER"),
              std::string::npos) << table;
    EXPECT_NE(LineOfStation(table, "0a1b2d").find("  e1000e 3.2.6-k  0.13-4    none                Kein Fehler, Test läuft  ok"),
              std::string::npos) << table;
    EXPECT_NE(table.find("\nadapter of 0a1b2c: driver rx_crc_errors +412\n"), std::string::npos) << table;
    std::string csv = FormatReportCsv(report);
    EXPECT_NE(csv.find(",\"ADAPTER\",\"-\",\"-\",\"-\",\"-\",\"e1000e 3.2.6-k\",\"0.13-4\",\"rx_crc_errors +412\","
                       "\"not run\",\"-\"\n"),
              std::string::npos) << csv;
    std::string json = FormatReportJson(report, "lab");
    EXPECT_NE(json.find("\"driver_facts\": {\"name\": \"e1000e\", \"version\": \"3.2.6-k\", \"firmware\": \"0.13-4\", "
                        "\"bus_info\": \"0000:00:19.0\"}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"driver_counters_offered\": 2, \"driver_errors_grown\": [{\"counter\": \"rx_crc_errors\", "
                        "\"start\": 0, \"now\": 412, \"growth\": 412}]"),
              std::string::npos) << json;
    // A station whose driver errors did not grow has an empty list and not null; null is for a
    // record that knows nothing of its driver.
    EXPECT_NE(json.find("\"driver_counters_offered\": 2, \"driver_errors_grown\": [], "), std::string::npos) << json;
    std::string xml = FormatReportJunit(report, "lab");
    EXPECT_NE(xml.find("message=\"ADAPTER: Kein Fehler, Test läuft; adapter: driver rx_crc_errors +412\">"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("&#10;driver errors: rx_crc_errors +412&#10;"), std::string::npos) << xml;
    std::string page = FormatReportHtml(report, "lab");
    // The tile has little room and shows a shorter form, "rx CRC +412", while the list above the
    // wall keeps the driver's own name for the counter.
    EXPECT_NE(page.find("<strong>0a1b2c</strong><span>ADAPTER</span><em>rx CRC +412</em>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p class=\"named\"><strong>ADAPTER</strong> 0a1b2c (driver rx_crc_errors +412)</p>"),
              std::string::npos) << page;
}

// A record of the first version, as stations before the driver's facts wrote it.
std::string FirstVersionRecord(const AdapterRecord& record) {
    std::string text = FormatAdapterRecord(record);
    // 15 is the length of "keldo-adapter 2", so the version line is replaced by one of the same
    // length.
    text.replace(text.find("keldo-adapter 2"), 15, "keldo-adapter 1");
    std::size_t driverLines = text.find("driver-name ");
    // Takes out the block from the driver's name up to the "written" line. This relies on the
    // order of a formatted record: the driver's facts stand together, right before that line. If
    // the order changes, this helper has to follow.
    text.erase(driverLines, text.find("written ") - driverLines);
    return text;
}

TEST(LabReportDriverTest, AFirstVersionRecordReadsWithNoDriverFacts) {
    LabReport report = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(DriverRecord("0a1b2c", "0.13-4", 0))},
                                     {"0a1b2d", FirstVersionRecord(DriverRecord("0a1b2d", "0.13-4", 412))}});
    const ReportEntry& old = report.entries[1];
    ASSERT_TRUE(old.adapter.has_value()) << old.adapterProblem;
    // The version is kept as read. HasDriverFacts is what decides between dashes in the driver's
    // columns and their values.
    EXPECT_EQ(old.adapter->version, 1);
    EXPECT_FALSE(HasDriverFacts(*old.adapter));
    EXPECT_EQ(old.verdict, Verdict::kOk);
    std::string table = FormatReportTable(report);
    EXPECT_NE(LineOfStation(table, "0a1b2d").find("  -               -         -              Kein Fehler"),
              std::string::npos) << table;
    EXPECT_NE(LineOfStation(FormatReportCsv(report), "\"0a1b2d\"").find(",\"ok\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\""),
              std::string::npos);
    EXPECT_NE(FormatReportJson(report, "lab").find("\"mac\": \"00:1b:21:0a:1b:2d\", \"driver_facts\": null, "), std::string::npos);
    // Only the second version's stations make a batch of their firmware.
    EXPECT_NE(table.find("\nfirmware 0.13-4 (e1000e): 0 of 1 flagged\n"), std::string::npos) << table;
}

// One state of the self-test with its single results, and what three places make of it: the
// verdict, the cell in the CSV and the words of the summary.
struct SelfTestCase {
    const char* what;
    AdapterSelfTest state;
    std::vector<DriverTestResult> results;
    Verdict verdict;
    std::string cell;     // in the CSV's self-test column
    std::string finding;  // the summary's words; empty: no adapter is named there
};

void PrintTo(const SelfTestCase& c, std::ostream* out) { *out << c.what; }

class SelfTestVerdictTest : public ::testing::TestWithParam<SelfTestCase> {};

// The self-test is the adapter's own finding: it flags a running line ADAPTER, never FAILED.
TEST_P(SelfTestVerdictTest, OnlyATestThatFailedOrEndedInErrorFlagsTheAdapter) {
    const SelfTestCase& c = GetParam();
    // No counter of this record has grown, so a flag can come from the self-test alone.
    AdapterRecord record = DriverRecord("0a1b2c", "0.13-4", 0);
    record.facts.selfTest = c.state;
    record.facts.selfTestResults = c.results;
    LabReport report = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(record)}});
    ASSERT_TRUE(report.entries[0].adapter) << report.entries[0].adapterProblem;
    EXPECT_EQ(report.entries[0].verdict, c.verdict);
    std::string csv = FormatReportCsv(report);
    // The cell is pinned between its neighbours: "none" for driver errors, which are known and did
    // not grow, and a dash for AER, of which this record says nothing.
    EXPECT_NE(csv.find(",\"none\",\"" + c.cell + "\",\"-\"\n"), std::string::npos) << csv;
    std::string summary = FormatReportSummary(report);
    // Looks for the start of the line and not for a station, so a passed, missing or unrun test
    // must add no adapter line to the summary at all.
    if (c.finding.empty()) EXPECT_EQ(summary.find("adapter of"), std::string::npos) << summary;
    else EXPECT_NE(summary.find("\nadapter of 0a1b2c: " + c.finding + "\n"), std::string::npos) << summary;
}

// A result other than 0 is a failed test. The first is named and the rest are counted: with values
// 4, 1 and 0 the finding is "Register_test and 1 more". If the driver says it failed but each
// value is 0, no test is named. A test that ended in error flags the adapter as well.
INSTANTIATE_TEST_SUITE_P(
    SelfTests, SelfTestVerdictTest,
    ::testing::Values(
        SelfTestCase{"failed", AdapterSelfTest::kFailed, {{"Register_test", 0}, {"Link_test", 1}}, Verdict::kAdapter, "failed",
                     "self-test failed: Link_test"},
        SelfTestCase{"failed in two tests",
                     AdapterSelfTest::kFailed,
                     {{"Register_test", 4}, {"Link_test", 1}, {"Loopback_test", 0}},
                     Verdict::kAdapter,
                     "failed",
                     "self-test failed: Register_test and 1 more"},
        SelfTestCase{"failed, no test said which", AdapterSelfTest::kFailed, {{"Link_test", 0}}, Verdict::kAdapter, "failed",
                     "self-test failed"},
        SelfTestCase{"ended in error", AdapterSelfTest::kError, {}, Verdict::kAdapter, "error", "self-test ended in error"},
        SelfTestCase{"passed", AdapterSelfTest::kPassed, {{"Register_test", 0}, {"Link_test", 0}}, Verdict::kOk, "passed", ""},
        SelfTestCase{"the driver offers none", AdapterSelfTest::kNone, {}, Verdict::kOk, "none", ""},
        SelfTestCase{"not run", AdapterSelfTest::kNotRun, {}, Verdict::kOk, "not run", ""}));

TEST(LabReportDriverTest, AFailedSelfTestAndGrownAerReportsShowInEveryOutput) {
    AdapterRecord failed = DriverRecord("0a1b2c", "0.13-4", 0);
    failed.facts.selfTest = AdapterSelfTest::kFailed;
    failed.facts.selfTestResults = {{"Register_test", 0}, {"Link_test", 1}};
    // The three counters are the correctable, the nonfatal and the fatal reports, in this order;
    // the JSON and the metrics below name them so.
    failed.aer = {AdapterCounter{0, 3, 3}, AdapterCounter{0, 0, 0}, AdapterCounter{0, 0, 0}};
    AdapterRecord passed = DriverRecord("0a1b2d", "0.13-4", 0);
    passed.facts.selfTest = AdapterSelfTest::kPassed;
    passed.facts.selfTestResults = {{"Register_test", 0}, {"Link_test", 0}};
    passed.aer = {AdapterCounter{0, 0, 0}, AdapterCounter{0, 0, 0}, AdapterCounter{0, 0, 0}};
    // A copy of the passed record. The station has to be changed as well, because a record of
    // another station than its file's is refused.
    AdapterRecord fatal = passed;
    fatal.station = "0a1b2e";
    // From 1 to 2: what counts is the growth of 1, not the total that stood there when the test
    // began.
    fatal.aer[2] = {1, 2, 1};
    LabReport report = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(failed)},
                                     {"0a1b2d", FormatAdapterRecord(passed)},
                                     {"0a1b2e", FormatAdapterRecord(fatal)},
                                     {"0a1b2f", FirstVersionRecord(DriverRecord("0a1b2f", "0.13-4", 0))}});
    ASSERT_TRUE(report.entries[0].adapter && report.entries[2].adapter && report.entries[3].adapter);
    EXPECT_EQ(report.entries[0].verdict, Verdict::kAdapter);
    EXPECT_EQ(report.entries[1].verdict, Verdict::kOk);
    EXPECT_EQ(report.entries[2].verdict, Verdict::kAdapter);
    EXPECT_EQ(report.entries[3].verdict, Verdict::kOk);

    std::string table = FormatReportTable(report);
    EXPECT_NE(table.find("  driver errors  self-test  AER             outcome                  verdict\n"), std::string::npos)
        << table;
    // "none" says that the adapter reports such errors and none were added. The first version's
    // row further down has "-", which says that nothing is known. The two must not be mixed up.
    EXPECT_NE(LineOfStation(table, "0a1b2c").find("  none           failed     correctable +3  Kein Fehler, Test läuft  ADAPTER"),
              std::string::npos) << table;
    EXPECT_NE(LineOfStation(table, "0a1b2d").find("  none           passed     none            Kein Fehler, Test läuft  ok"),
              std::string::npos) << table;
    EXPECT_NE(LineOfStation(table, "0a1b2e").find("  none           passed     fatal +1        Kein Fehler, Test läuft  ADAPTER"),
              std::string::npos) << table;
    EXPECT_NE(LineOfStation(table, "0a1b2f").find("  -              -          -               Kein Fehler, Test läuft  ok"),
              std::string::npos) << table;
    // The station's two findings stand in one line, the self-test before the AER reports. The
    // stations that are ok have no line here.
    EXPECT_NE(table.find("\nadapter of 0a1b2c: self-test failed: Link_test, AER correctable +3\n"
                         "adapter of 0a1b2e: AER fatal +1\n"),
              std::string::npos) << table;

    std::string csv = FormatReportCsv(report);
    EXPECT_NE(LineOfStation(csv, "\"0a1b2c\"").find(",\"ADAPTER\",\"-\",\"-\",\"-\",\"-\",\"e1000e 3.2.6-k\",\"0.13-4\","
                                                  "\"none\",\"failed\",\"correctable +3\""),
              std::string::npos) << csv;
    EXPECT_NE(LineOfStation(csv, "\"0a1b2f\"").find(",\"ok\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\""),
              std::string::npos) << csv;

    std::string json = FormatReportJson(report, "lab");
    // The JSON keeps each result by name and value, also those that passed, and the three kinds of
    // AER reports with their start, present value and growth.
    EXPECT_NE(json.find("\"self_test\": {\"state\": \"failed\", \"results\": [{\"name\": \"Register_test\", \"value\": 0}, "
                        "{\"name\": \"Link_test\", \"value\": 1}]}, \"aer\": {\"correctable\": {\"start\": 0, \"now\": 3, "
                        "\"growth\": 3}, \"nonfatal\": {\"start\": 0, \"now\": 0, \"growth\": 0}, \"fatal\": {\"start\": 0, "
                        "\"now\": 0, \"growth\": 0}}, \"link_start\": "),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"finding\": \"self-test failed: Link_test, AER correctable +3\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"driver_facts\": null, \"self_test\": null, \"aer\": null, "), std::string::npos) << json;

    std::string xml = FormatReportJunit(report, "lab");
    EXPECT_NE(xml.find("message=\"ADAPTER: Kein Fehler, Test läuft; adapter: self-test failed: Link_test, AER correctable +3\">"),
              std::string::npos) << xml;
    EXPECT_NE(xml.find("&#10;self-test: failed&#10;AER: correctable +3&#10;"), std::string::npos) << xml;

    std::string page = FormatReportHtml(report, "lab");
    // The tile holds the most telling finding alone; the list at the top and the table say both.
    EXPECT_NE(page.find("<strong>0a1b2c</strong><span>ADAPTER</span><em>self-test failed</em>"), std::string::npos) << page;
    EXPECT_NE(page.find("<strong>0a1b2e</strong><span>ADAPTER</span><em>AER fatal +1</em>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p class=\"named\"><strong>ADAPTER</strong> 0a1b2c (self-test failed: Link_test, AER correctable +3) "
                        "0a1b2e (AER fatal +1)</p>"),
              std::string::npos) << page;
    EXPECT_NE(page.find("<th>self-test</th><th>AER</th>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>failed</td><td class=\"wrap\">correctable +3</td>"), std::string::npos) << page;

    std::string metrics = FormatReportMetrics(report);
    // Builds the labels that these stations' series share. The brace is left open so that a
    // further label, such as the kind, can be appended before it is closed.
    auto labels = [](const std::string& station) {
        return "{station=\"" + station + "\",file=\"" + station +
               ".rep\",adapter=\"Intel 82574L Gigabit Network Connection (e1000e)\",driver=\"e1000e\",firmware=\"0.13-4\"";
    };
    // The search runs from the help text to the '#' of the next family, so it also proves that
    // exactly three series stand here: 1 for the failed test, 0 for the two that passed, and none
    // for the station whose record knows of no self-test.
    EXPECT_NE(metrics.find("\n# HELP keldo_adapter_self_test_failed 1 when the driver's online self-test failed or ended in "
                           "error, 0 when it passed; only where it ran.\n# TYPE keldo_adapter_self_test_failed gauge\n"
                           "keldo_adapter_self_test_failed" + labels("0a1b2c") + "} 1\n"
                           "keldo_adapter_self_test_failed" + labels("0a1b2d") + "} 0\n"
                           "keldo_adapter_self_test_failed" + labels("0a1b2e") + "} 0\n#"),
              std::string::npos) << metrics;
    // A kind that did not grow still has its series with the value 0, so a monitoring system can
    // tell "nothing happened" from "not known".
    EXPECT_NE(metrics.find("\n# TYPE keldo_adapter_aer_errors_growth_total counter\n"
                           "keldo_adapter_aer_errors_growth_total" + labels("0a1b2c") + ",kind=\"correctable\"} 3\n"
                           "keldo_adapter_aer_errors_growth_total" + labels("0a1b2c") + ",kind=\"nonfatal\"} 0\n"
                           "keldo_adapter_aer_errors_growth_total" + labels("0a1b2c") + ",kind=\"fatal\"} 0\n"),
              std::string::npos) << metrics;
    EXPECT_NE(metrics.find("keldo_adapter_aer_errors_growth_total" + labels("0a1b2e") + ",kind=\"fatal\"} 1\n"),
              std::string::npos) << metrics;
    // The first version knew of neither: no series of them.
    for (const char* family : {"keldo_adapter_self_test_failed{", "keldo_adapter_aer_errors_growth_total{"})
        EXPECT_EQ(metrics.find(family + labels("0a1b2f").substr(1)), std::string::npos) << metrics;
}

struct LabelCase {
    std::string firmware;  // as a record's driver gave it
    std::string label;     // as the metrics write it
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.label; }

class MetricsLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(MetricsLabelTest, LabelValuesAreEscapedAsTheTextFormatAsks) {
    LabReport report = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(DriverRecord("0a1b2c", "0.13-4", 412))}});
    // Put straight into the judged entry, past the record's own format, so that quotes,
    // backslashes and a line break reach the metrics as they are.
    report.entries[0].adapter->facts.firmware = GetParam().firmware;
    std::string metrics = FormatReportMetrics(report);
    std::string labels = "{station=\"0a1b2c\",file=\"0a1b2c.rep\",adapter=\"Intel 82574L Gigabit Network Connection "
                         "(e1000e)\",driver=\"e1000e\",firmware=\"" + GetParam().label + "\"";
    EXPECT_NE(metrics.find("\nkeldo_station_verdict" + labels + ",verdict=\"ADAPTER\"} 1\n"), std::string::npos) << metrics;
    // The verdict is a series for each word with the value 1 or 0, so the words that do not apply
    // are there too.
    EXPECT_NE(metrics.find("\nkeldo_station_verdict" + labels + ",verdict=\"ok\"} 0\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\n# TYPE keldo_driver_counter_growth_total counter\nkeldo_driver_counter_growth_total" + labels +
                           ",counter=\"rx_crc_errors\"} 412\n"),
              std::string::npos) << metrics;
    // 412 KB/s times 1000: the metrics give plain bytes per second.
    EXPECT_NE(metrics.find("\nkeldo_station_speed_bytes_per_second" + labels + "} 412000\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("tx_packets"), std::string::npos) << metrics;
}

// Within a label a backslash, a quote and a line break are the characters the text format wants
// escaped. Without that, a quote in a firmware's name would end the label early and a line break
// would cut the series in two.
INSTANTIATE_TEST_SUITE_P(Labels, MetricsLabelTest,
                         ::testing::Values(LabelCase{"0.13-4", "0.13-4"}, LabelCase{"1.0 \"beta\"", "1.0 \\\"beta\\\""},
                                           LabelCase{"C:\\fw\\", "C:\\\\fw\\\\"}, LabelCase{"a\nb", "a\\nb"}));

TEST(LabReportDriverTest, TheSummaryGroupsStationsByDriverAndFirmware) {
    LabReport report = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(DriverRecord("0a1b2c", "0.13-4", 0))},
                                     {"0a1b2d", FormatAdapterRecord(DriverRecord("0a1b2d", "0.14-1", 7))},
                                     {"0a1b2e", FormatAdapterRecord(DriverRecord("0a1b2e", "0.13-4", 0))},
                                     {"0a1b2f", FormatAdapterRecord(DriverRecord("0a1b2f", "0.14-1", 2))},
                                     {"0a1b30", FormatAdapterRecord(DriverRecord("0a1b30", "0.14-1", 0))}});
    std::string summary = FormatReportSummary(report);
    // By firmware: 0a1b2c and 0a1b2e have 0.13-4 and no growth, so 0 of 2; 0a1b2d and 0a1b2f grew
    // by 7 and 2 and 0a1b30 not at all, so 2 of 3 for 0.14-1. This shows a bad batch that no
    // single station's line would.
    EXPECT_NE(summary.find("\nfirmware 0.13-4 (e1000e): 0 of 2 flagged\nfirmware 0.14-1 (e1000e): 2 of 3 flagged\n"),
              std::string::npos) << summary;
    // The page's wall says the same, the batch with flagged stations in red.
    std::string page = FormatReportHtml(report, "lab");
    EXPECT_NE(page.find("<p class=\"named\"><strong>FIRMWARE</strong> <span>0.13-4 (e1000e): 0 of 2 flagged</span>; "
                        "<span class=\"batch-flagged\">0.14-1 (e1000e): 2 of 3 flagged</span></p>"),
              std::string::npos) << page;
    // Without driver facts there is nothing to group and no column of the driver.
    LabReport plain = LabOfDrivers({{"0a1b2c", FormatAdapterRecord(HealthyAdapter("0a1b2c"))}});
    EXPECT_EQ(FormatReportTable(plain).find("firmware"), std::string::npos) << FormatReportTable(plain);
    EXPECT_EQ(FormatReportHtml(plain, "lab").find("FIRMWARE"), std::string::npos);
}

void WriteAdapterFile(const std::string& name, const AdapterRecord& record) {
    // Made when the first record is written, so the folder exists just in tests that want it. The
    // assertion guards against a record that could not be formatted; it leaves this helper, not
    // the test that called it.
    std::filesystem::create_directories("adapter");
    std::string text = FormatAdapterRecord(record);
    ASSERT_FALSE(text.empty());
    WriteWholeFile("adapter/" + name, text);
}

// The adapter's evidence beside the line: its own word for a line that is fine, its
// columns for every station, and the same distrust for its folder as for status/.
TEST_F(LabReportFolderTest, CommandJoinsEachStationsAdapterRecordAndFlagsItsFindings) {
    for (const char* station : {"0a1b2c", "0a1b2d", "0a1b2e", "0a1b2f", "0a1b30"})
        WriteWholeFile(std::string("status/") + station + ".rep", LineAgo(station, 60, kRunning));
    // A failed line, whose adapter record below has errors too. It shows which of the two words
    // wins.
    WriteWholeFile("status/0a1b31.rep", LineAgo("0a1b31", 60, "Verify Fehler"));
    WriteAdapterFile("0a1b2c.rep", HealthyAdapter("0a1b2c"));
    AdapterRecord flapped = HealthyAdapter("0a1b2d");
    flapped.counters[kCounterCarrierChanges] = {2, 4, 2};
    WriteAdapterFile("0a1b2d.rep", flapped);
    std::filesystem::create_symlink(directory / "secret", "adapter/0a1b2e.rep");
    // The file is named after one station and the record inside names another. Taking it would
    // show one machine's adapter beside another's line, so the contents have to agree with the
    // name.
    WriteAdapterFile("0a1b2f.rep", HealthyAdapter("0a1b2c"));  // another station's, copied
    // 0a1b30 has none: an older station.
    AdapterRecord erring = HealthyAdapter("0a1b31");
    erring.counters[kCounterRxErrors] = {0, 7, 7};
    WriteAdapterFile("0a1b31.rep", erring);

    ReportOptions options;
    options.directory = directory.path();
    options.jsonPath = "out.json";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << error;
    // The blank after the station keeps the search to rows of the table. A station that is missing
    // gives an empty string, and the expectations on its row then fail.
    auto rowOf = [&](const std::string& station) {
        std::size_t at = out.find("\n" + station + " ");
        return at == std::string::npos ? std::string() : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(rowOf("0a1b2c").find("  Intel 82574L Gigabit Network Co…              1000 full      +0       +0  "
                                   "Kein Fehler, Test läuft  ok"),
              std::string::npos) << out;
    EXPECT_NE(rowOf("0a1b2d").find("+2  Kein Fehler, Test läuft  ADAPTER"), std::string::npos) << out;
    EXPECT_NE(rowOf("0a1b2e").find("(adapter file: symbolic link, not followed)"), std::string::npos) << out;
    EXPECT_NE(rowOf("0a1b2f").find("(adapter file: the record of station 0a1b2c)"), std::string::npos) << out;
    // A station without a record gets dashes in each adapter column and no complaint; the
    // summary's count of two bad adapter files leaves it out.
    EXPECT_NE(rowOf("0a1b30").find("  -                                             -               -        -  Kein"),
              std::string::npos) << out;
    // The failure of the line stays the verdict though the adapter's errors grew by 7. The finding
    // is still told in the summary, so it is not lost.
    EXPECT_NE(rowOf("0a1b31").find("+7       +0  Verify Fehler            FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find("\nadapter of 0a1b2d: carrier changed 2 times\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nadapter of 0a1b31: errors +7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n2 adapter files in adapter/ no station's record: flagged\n"), std::string::npos) << out;
    // The two flagged stations are the one whose carrier changed and the one that failed. The link
    // and the copied record are counted in the line about adapter/, not against the stations they
    // were named for.
    EXPECT_NE(out.find("6 stations, 2 flagged"), std::string::npos) << out;
    std::string json = ReadWholeFile("out.json");
    EXPECT_NE(json.find("\"carrier_changes\": {\"start\": 2, \"now\": 4, \"growth\": 2}}, \"written\": \"2026-12-25T01:30:05\", "
                        "\"finding\": \"carrier changed 2 times\"}, \"verdict\": \"ADAPTER\"}"),
              std::string::npos) << json;
    for (const std::string& shown : {out, json}) EXPECT_EQ(shown.find("secret-hash"), std::string::npos);
    options.jsonPath = "";
    options.htmlPath = "out.html";
    // The same lab once more for the page, since the first run wrote the JSON. The exit code was
    // checked there.
    RunLabReport(options, out, error);
    std::string page = ReadWholeFile("out.html");
    EXPECT_NE(page.find("<p class=\"named\"><strong>ADAPTER</strong> 0a1b2d (carrier changed 2 times)</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"mark mark-ADAPTER\">ADAPTER</td>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"tile tile-ADAPTER\""), std::string::npos);
    options.htmlPath = "";

    // Without records, and with a link in adapter/'s place, the table is as it was.
    std::filesystem::remove_all("adapter");
    // The link leads to a real folder with files under stations' names. It must be refused as a
    // link before anything in it is read.
    std::filesystem::create_symlink("status", "adapter");
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged);
    // The output is replaced on each run, so nothing of the earlier runs is left to be found. With
    // no record read, the adapter's columns are gone, too.
    EXPECT_EQ(out.find("carrier"), std::string::npos) << out;
    EXPECT_NE(out.find("\nadapter/ is no directory (symbolic link, not followed): no adapter file read\n"), std::string::npos) << out;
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
    // Emptied so that the message about the link cannot be the one left over from the missing
    // folder.
    error.clear();
    EXPECT_EQ(RunLabReport(options, out, error), kReportFolderUnreadable);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // The file is in the folder the link leads to; its name would show up if the link had been
    // followed.
    EXPECT_EQ(out.find("listed-by-mistake"), std::string::npos);
}

TEST_F(LabReportFolderTest, CommandRefusesToRenameOverAnOutputThatIsNoRegularFile) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, "Kein Fehler, Testende"));
    std::filesystem::create_symlink(directory / "secret", "out.csv");
    ReportOptions options;
    options.directory = directory.path();
    options.csvPath = "out.csv";
    std::string out, error;
    // The lab itself is fine, so the code speaks of the output alone. A script can tell "could not
    // write" from "look at the lab".
    EXPECT_EQ(RunLabReport(options, out, error), kReportOutputUnwritable);
    EXPECT_NE(error.find("out.csv: is a symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_symlink("out.csv"));
}

}  // namespace

namespace {

// A history line of 21.03.95 at `minute` past two, as a station writes it.
HistoryLine HistoryAt(std::uint32_t sequence, int hour, int minute, HistoryKind kind, std::uint64_t bytes = 0,
                      std::uint64_t errors = 0, std::uint64_t carrier = 0, std::int32_t outcome = 0) {
    // Builds a line in the first version's form, since no run id is set. The run's minutes are
    // simply the line's number, and the span follows the kind as the format demands.
    HistoryLine line;
    line.sequence = sequence;
    line.at = {1995, 3, 21, hour, minute, 0};
    line.runMinutes = static_cast<std::int32_t>(sequence);
    line.kind = kind;
    line.spanMinutes = kind == HistoryKind::kMinute ? 1 : 0;
    line.bytes = bytes;
    line.speed = 9000;
    line.errors = errors;
    line.carrierChanges = carrier;
    line.outcome = outcome;
    return line;
}

std::string HistoryText(const std::vector<HistoryLine>& lines) {
    std::string text;
    for (const HistoryLine& line : lines) {
        std::string formatted = FormatHistoryLine(line);
        // FormatHistoryLine answers a line out of range with an empty string, which would vanish
        // unseen from the text. It is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_FALSE(formatted.empty());
        text += formatted;
    }
    return text;
}

// A healthy run from 14:00 to 14:10, one minute line a minute, 60 MB each: 1 MB/s.
std::vector<HistoryLine> HealthyRun() {
    // Eleven lines numbered 1 to 11, so the line at index i is the one of minute i: lines[5] is
    // 14:05. The cases below count on that when they change lines by index. 60000000 bytes in 60
    // seconds are 1 MB/s.
    std::vector<HistoryLine> lines{HistoryAt(1, 14, 0, HistoryKind::kStart)};
    for (int minute = 1; minute <= 10; ++minute)
        lines.push_back(HistoryAt(static_cast<std::uint32_t>(minute + 1), 14, minute, HistoryKind::kMinute, 60000000));
    return lines;
}

// `change` works on the healthy run. The two times are what the joined history must say, and
// adapterGrowth is the first event in words.
struct HistoryEventCase {
    const char* what;
    std::function<void(std::vector<HistoryLine>&)> change;
    std::string failedAt, adapterEvent;  // "hh:mm", empty: none
    std::string adapterGrowth = "";
};

void PrintTo(const HistoryEventCase& c, std::ostream* out) { *out << c.what; }

class HistoryEventTest : public ::testing::TestWithParam<HistoryEventCase> {};

std::string MinuteOf(const std::optional<long long>& at) {
    if (!at) return "";
    // Takes the hour and minute out of a count of seconds, dropping the days. No value gives an
    // empty text, the way the table writes "none".
    char text[8];
    std::snprintf(text, sizeof text, "%02lld:%02lld", *at / 3600 % 24, *at / 60 % 60);
    return text;
}

TEST_P(HistoryEventTest, FindsTheFirstFailureAndTheFirstAdapterEvent) {
    std::vector<HistoryLine> lines = HealthyRun();
    GetParam().change(lines);
    // The status line says that the test runs, so a failure found here can come from the history
    // alone. JudgeEntries is not called: the join itself finds the first failure and the first
    // adapter event.
    ReportEntry entry = EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:10:00", "9000", kRunning));
    JoinHistory(entry, HistoryText(lines));
    ASSERT_TRUE(entry.history.has_value()) << entry.historyProblem;
    EXPECT_EQ(MinuteOf(entry.history->failedAt), GetParam().failedAt);
    EXPECT_EQ(MinuteOf(entry.history->firstAdapterEvent), GetParam().adapterEvent);
    EXPECT_EQ(entry.history->adapterEvent, GetParam().adapterGrowth);
}

INSTANTIATE_TEST_SUITE_P(
    Events, HistoryEventTest,
    ::testing::Values(
        HistoryEventCase{"healthy", [](std::vector<HistoryLine>&) {}, "", ""},
        HistoryEventCase{"failed at a minute, and stayed failed",
                         [](std::vector<HistoryLine>& l) {
                             // From index 5 on each line tells of the failure; the first of them,
                             // 14:05, is the time wanted.
                             for (std::size_t i = 5; i < l.size(); ++i) l[i].outcome = kStatusVerifyFailed;
                         },
                         "14:05", ""},
        HistoryEventCase{"the carrier changed, then errors grew",
                         [](std::vector<HistoryLine>& l) {
                             for (std::size_t i = 3; i < l.size(); ++i) l[i].carrierChanges = 2;
                             // The errors come five minutes after the carrier's change. Just the
                             // first event is kept, so these must not show in the result.
                             for (std::size_t i = 8; i < l.size(); ++i) l[i].errors = 5;
                         },
                         "", "14:03", "carrier +2"},
        HistoryEventCase{"errors that stand still from the start are growth of the start",
                         [](std::vector<HistoryLine>& l) {
                             // The counts in a line are growth since the run began. A first line
                             // that already has 3 is therefore an event at 14:00, even if the
                             // number does not change afterwards.
                             for (HistoryLine& line : l) line.errors = 3;
                         },
                         "", "14:00", "errors +3"},
        HistoryEventCase{"a restart: the new run's growth counts from its own start",
                         [](std::vector<HistoryLine>& l) {
                             for (std::size_t i = 0; i < 6; ++i) l[i].errors = 0;
                             for (std::size_t i = 6; i < l.size(); ++i) {
                                 // Index 6 becomes number 1, index 7 number 2 and so on. Going
                                 // back to 1 is what marks a new run in lines without an id.
                                 l[i].sequence = static_cast<std::uint32_t>(i - 5);
                                 // From index 9, which is 14:09. The growth is measured within the
                                 // new run, so it is +1.
                                 l[i].errors = i >= 9 ? 1 : 0;
                             }
                         },
                         "", "14:09", "errors +1"},
        HistoryEventCase{"a reordered failure line is no failure",
                         [](std::vector<HistoryLine>& l) {
                             HistoryLine old = l[2];
                             old.outcome = kStatusShortRead;
                             old.at.minute = 30;
                             l.push_back(old);
                         },
                         "", ""}));

TEST(HistoryJoinTest, CountsWhatItDropsAndNamesAFileWithoutALine) {
    ReportEntry entry = EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:10:00", "9000", kRunning));
    std::string text = HistoryText(HealthyRun());
    std::string torn = FormatHistoryLine(HistoryAt(12, 14, 11, HistoryKind::kMinute, 1));
    // One bit changed in the middle of the line. Its end is still there, so it is a whole line
    // whose checksum does not hold.
    torn[20] ^= 1;
    JoinHistory(entry, text + torn + FormatHistoryLine(HealthyRun()[3]) + "h1 seq=13 at=19");
    ASSERT_TRUE(entry.history.has_value());
    EXPECT_EQ(entry.history->lines, 11u);
    EXPECT_EQ(entry.history->damaged, 1u);
    EXPECT_EQ(entry.history->outOfOrder, 1u);
    EXPECT_TRUE(entry.history->lastLineInTheMaking);

    ReportEntry junk = EntryOf("0a1b2d.rep", LineOf("0a1b2d", "21.03.95", "14:10:00", "9000", kRunning));
    // A whole line that is no history line, and none that is: the entry gets a problem and no
    // history.
    JoinHistory(junk, kSecret + "\r\n");
    EXPECT_FALSE(junk.history.has_value());
    EXPECT_EQ(junk.historyProblem, "damaged, no history line");
    ReportEntry starting = EntryOf("0a1b2e.rep", LineOf("0a1b2e", "21.03.95", "14:10:00", "9000", kRunning));
    // Again no complete line, but the text may be the first one being written. That is no fault of
    // the file, so there is a history, empty as yet, and no problem.
    JoinHistory(starting, "h1 seq=1 at=1995-03-21T14:0");
    EXPECT_TRUE(starting.history.has_value());
    EXPECT_TRUE(starting.historyProblem.empty());
}

// `plant` puts something, or nothing, at the one path the report looks at for this station. It
// runs after the folder has been made.
struct HistoryFileCase {
    const char* what;
    std::function<void()> plant;  // history/0a1b2c.rep
    std::string problem;          // empty: read as a history
};

void PrintTo(const HistoryFileCase& c, std::ostream* out) { *out << c.what; }

class HistoryFileTest : public LabReportFolderTest, public ::testing::WithParamInterface<HistoryFileCase> {};

// history/ is read with the distrust of status/: what is no history file is named, and
// nothing of it shown, on the terminal, in the CSV, the JSON or the page.
TEST_P(HistoryFileTest, IsReadOnlyWhenItIsARegularFileOfHistoryLines) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, kRunning));
    // Made for each case, also for the one that plants nothing: an empty history folder must not
    // flag the lab.
    std::filesystem::create_directory("history");
    GetParam().plant();
    ReportOptions options;
    options.directory = directory.path();
    options.csvPath = "out.csv";
    options.jsonPath = "out.json";
    options.htmlPath = "out.html";
    std::string out, error;
    int code = RunLabReport(options, out, error);
    const std::string& problem = GetParam().problem;
    // The status line is fine and a minute old, so the exit code depends on the history file
    // alone.
    EXPECT_EQ(code, problem.empty() ? kReportClean : kReportFlagged) << out << error;
    if (!problem.empty()) {
        // The problem stands in the station's row, and the summary counts the file. The JSON gives
        // null for the history with the reason beside it, so a reader can tell a bad file from one
        // that does not exist.
        EXPECT_NE(out.find("(history file: " + problem + ")"), std::string::npos) << out;
        EXPECT_NE(out.find("\n1 history file in history/ no station's history: flagged\n"), std::string::npos) << out;
        EXPECT_NE(ReadWholeFile("out.json").find("\"history\": null, \"history_problem\": \"" + problem + "\""),
                  std::string::npos);
    }
    for (const std::string& shown : {out, ReadWholeFile("out.csv"), ReadWholeFile("out.json"), ReadWholeFile("out.html")})
        EXPECT_EQ(shown.find("secret-hash"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HistoryFileTest,
    ::testing::Values(
        HistoryFileCase{"none", [] {}, ""},
        HistoryFileCase{"history lines", [] { WriteWholeFile("history/0a1b2c.rep", HistoryText(HealthyRun())); }, ""},
        HistoryFileCase{"a link to a secret", [] { std::filesystem::create_symlink("../secret", "history/0a1b2c.rep"); },
                        "symbolic link, not followed"},
        HistoryFileCase{"a FIFO", [] { ASSERT_EQ(mkfifo("history/0a1b2c.rep", 0600), 0); }, "FIFO, not opened"},
        HistoryFileCase{"a folder", [] { std::filesystem::create_directory("history/0a1b2c.rep"); }, "directory"},
        HistoryFileCase{"the secret copied", [] { WriteWholeFile("history/0a1b2c.rep", kSecret + "\r\n"); }, "damaged, no history line"},
        HistoryFileCase{"longer than its bound",
                        [] {
                            // Repeats good lines until the text is just past the limit. Nothing
                            // but its size is wrong with it, so the answer shows that the size is
                            // looked at before the lines.
                            std::string text = HistoryText(HealthyRun());
                            std::string big;
                            while (big.size() <= kHistoryReadLimit) big += text;
                            WriteWholeFile("history/0a1b2c.rep", big);
                        },
                        "too long for a history file"}));

TEST_F(LabReportFolderTest, AHistoryFolderThatIsALinkIsNotRead) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, kRunning));
    std::filesystem::create_directory("elsewhere");
    WriteWholeFile("elsewhere/0a1b2c.rep", HistoryText(HealthyRun()));
    std::filesystem::create_symlink("elsewhere", "history");
    ReportOptions options;
    options.directory = directory.path();
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged);
    // One line for the folder instead of a problem for each station, and the exit code is that of
    // a flagged lab.
    EXPECT_NE(out.find("\nhistory/ is no directory (symbolic link, not followed): no history file read\n"), std::string::npos)
        << out;
    // The history's columns are absent, so nothing was read through the link.
    EXPECT_EQ(out.find("failed at"), std::string::npos) << out;
}

TEST_F(LabReportFolderTest, ReadsNoMoreThanItsBoundOfAHugeHistoryFile) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, kRunning));
    std::filesystem::create_directory("history");
    {
        // A block of its own, so the descriptor is closed before the file is read.
        FileDescriptor big(open("history/0a1b2c.rep", O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(ftruncate(big.get(), 64 << 20), 0);
    }
    FileDescriptor folder(open("history", O_RDONLY | O_DIRECTORY));
    LabReport report;
    // ReadHistoryFiles looks for the files of stations that are in the report, so the entry has to
    // be there before the call.
    report.entries.push_back(EntryOf("0a1b2c.rep", LineAgo("0a1b2c", 60, kRunning)));
    long long before = BytesReadSoFar();
    ReadHistoryFiles(folder.get(), report);
    long long read = BytesReadSoFar() - before;
    EXPECT_EQ(report.entries[0].historyProblem, "too long for a history file");
    // The limit and an allowance of 4096 bytes for reading the counter itself, as in the test of a
    // huge status file. The file is 64 MiB long, so a reader that went on to the end would be far
    // above it.
    EXPECT_LE(read, static_cast<long long>(kHistoryReadLimit) + 4096);
}

// Two stations of 1 MB/s, one failed at 14:05 after its carrier changed at 14:03, one
// stale since its last line at 14:06.
LabReport LabWithHistories() {
    LabReport report;
    report.entries.push_back(EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:10:00", "9000", "Verify Fehler")));
    report.entries.push_back(EntryOf("0a1b2d.rep", LineOf("0a1b2d", "21.03.95", "14:06:00", "9000", kRunning)));
    std::vector<HistoryLine> failing = HealthyRun();
    for (std::size_t i = 3; i < failing.size(); ++i) failing[i].carrierChanges = 1;
    // Keeps the lines of 14:00 to 14:05, numbers 1 to 6. The end line added next is number 7, has
    // the same time as the last minute and carries the carrier's growth of 1 on, since it counts
    // from the start of the run.
    failing.resize(6);
    failing.push_back(HistoryAt(7, 14, 5, HistoryKind::kEnd, 0, 0, 1, kStatusVerifyFailed));
    JoinHistory(report.entries[0], HistoryText(failing));
    std::vector<HistoryLine> stalled = HealthyRun();
    // Keeps the seven lines of 14:00 to 14:06. The status line has the same time and is 24 minutes
    // old at half past two, which is over the limit of 20: stale since 14:06.
    stalled.resize(7);
    JoinHistory(report.entries[1], HistoryText(stalled));
    report = JudgedAtHalfPastTwo(report);
    return report;
}

TEST(LabReportHistoryTest, TheTableSaysWhenEachStationFailedWentStaleOrHadItsFirstAdapterEvent) {
    // The three columns for failed, stale and adapter event come with the histories; the table of
    // a lab without any, tested above, does not have them.
    std::string table = FormatReportTable(LabWithHistories());
    EXPECT_NE(table.find("station  file        date      time      run time  KB/s  failed at          stale since        "
                         "adapter event                   outcome                  verdict\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("\n0a1b2c   0a1b2c.rep  21.03.95  14:10:00      1:05  9000  21.03.95 14:05:00  -                  "
                         "21.03.95 14:03:00 (carrier +1)  Verify Fehler            FAILED\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("\n0a1b2d   0a1b2d.rep  21.03.95  14:06:00      1:05  9000  -                  21.03.95 14:06:00  "
                         "-                               Kein Fehler, Test läuft  STALE\n"),
              std::string::npos) << table;
    std::string csv = FormatReportCsv(LabWithHistories());
    EXPECT_NE(csv.find("\"Verify Fehler\",\"FAILED\",\"21.03.95 14:05:00\",\"-\",\"21.03.95 14:03:00 (carrier +1)\",\"-\","
                       "\"-\",\"-\",\"-\",\"-\",\"-\"\n"),
              std::string::npos) << csv;
}

TEST(LabReportHistoryTest, TheJsonCarriesTheLabsSeriesAndEachStations) {
    std::string json = FormatReportJson(LabWithHistories(), "lab");
    // From 14:00 to the last line at 14:06, a point a minute: each station moved 1 MB/s while it ran.
    EXPECT_NE(json.find("\"run\": {\"start\": \"1995-03-21T14:00:00\", \"end\": \"1995-03-21T14:06:00\", "
                        "\"seconds_per_point\": 60.0, \"lab_mb_per_s\": [2.00, 2.00, 2.00, 2.00, 2.00, 1.00]},\n"),
              std::string::npos) << json;
    // Six points for the six minutes of the lab's time, not of this station's own: it moved 1 MB/s
    // for five of them and nothing in the last, after it had ended. Seven lines are the start,
    // five minutes and the end.
    EXPECT_NE(json.find("\"history\": {\"runs\": 1, \"lines\": 7, \"damaged_lines\": 0, \"reordered_lines\": 0, "
                        "\"last_line_in_the_making\": false, \"first_line\": \"1995-03-21T14:00:00\", "
                        "\"last_line\": \"1995-03-21T14:05:00\", \"failed_at\": \"1995-03-21T14:05:00\", "
                        "\"failure\": \"Verify Fehler\", \"failed_in_an_earlier_run\": false, \"stale_since\": null, "
                        "\"first_adapter_event\": \"1995-03-21T14:03:00\", \"adapter_event\": \"carrier +1\", "
                        "\"mb_per_s\": [1.00, 1.00, 1.00, 1.00, 1.00, 0.00], \"runs_failed\": 1, \"failures\": [{\"at\": "
                        "\"1995-03-21T14:05:00\", \"outcome_code\": 4, \"outcome\": \"Verify Fehler\"}], \"run_starts\": "
                        "[\"1995-03-21T14:00:00\"], \"interleaved_lines\": 0, \"stops\": []}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"stale_since\": \"1995-03-21T14:06:00\""), std::string::npos) << json;
}

TEST(LabReportHistoryTest, ThePageDrawsTheLabAndEachStationWithTheirMarksAndNoScript) {
    // The last argument is the seconds between two makings of the page. It goes into the refresh
    // tag and the sentence beneath, so a browser reloads the page without a script.
    std::string page = FormatReportHtml(LabWithHistories(), "lab", 60);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"60\">"), std::string::npos);
    EXPECT_NE(page.find("made again every 60 seconds"), std::string::npos);
    std::size_t chart = page.find("<svg class=\"lab-chart\" viewBox=\"0 0 960 100\"");
    ASSERT_NE(chart, std::string::npos);
    EXPECT_LT(chart, page.find("class=\"wall\""));
    // Six minutes share a width of 960, so a point stands for 160 and is drawn in its middle: 80,
    // 240 and so on. The heights fit a scale ten percent above the peak of 2 MB/s: 2 of 2.2 leaves
    // 9.1 of 100 from the top, and 1 of 2.2 leaves 54.5.
    EXPECT_NE(page.find("<polygon class=\"area\" points=\"0,100 80.0,9.1 240.0,9.1 400.0,9.1 560.0,9.1 720.0,9.1 880.0,54.5 "
                        "960,100\"/><polyline class=\"rate\" points=\"80.0,9.1 240.0,9.1 400.0,9.1 560.0,9.1 720.0,9.1 "
                        "880.0,54.5\"/>"),
              std::string::npos) << page;
    // 14:05 is five sixths of the way from 14:00 to 14:06, and five sixths of 960 is 800. The
    // title gives a person the station and the outcome when pointing at the mark.
    EXPECT_NE(page.find("<line class=\"mark-failed\" x1=\"800.0\" x2=\"800.0\" y1=\"0\" y2=\"100\"><title>0a1b2c failed at "
                        "21.03.95 14:05:00: Verify Fehler</title></line>"),
              std::string::npos) << page;
    // 14:03 is half of the six minutes, so the mark is at 480.
    EXPECT_NE(page.find("<line class=\"mark-adapter\" x1=\"480.0\" x2=\"480.0\" y1=\"0\" y2=\"100\"><title>0a1b2c adapter at "
                        "21.03.95 14:03:00: carrier +1</title></line>"),
              std::string::npos) << page;
    EXPECT_EQ(WallTiles(page).size(), 2u);
    std::size_t sparks = 0;
    // Counts the small charts: one for each of the two stations, which both have a history.
    for (std::size_t at = page.find("<svg class=\"spark\""); at != std::string::npos; at = page.find("<svg class=\"spark\"", at + 1))
        ++sparks;
    EXPECT_EQ(sparks, 2u);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
}

// What a station writes since each run appends: runs in h2, each under its own id.
HistoryLine RunLine(std::uint64_t runId, std::uint32_t sequence, int day, int hour, int minute, HistoryKind kind,
                    std::int32_t outcome = 0) {
    // Builds on HistoryAt and sets a day and a run id, so the line is written as h2. Minute lines
    // move 60 MB, which is 1 MB/s, and events move nothing; errors and carrier changes stay at 0.
    HistoryLine line = HistoryAt(sequence, hour, minute, kind, kind == HistoryKind::kMinute ? 60000000 : 0, 0, 0, outcome);
    line.at.day = day;
    line.runId = runId;
    return line;
}

// A run of `minutes` minute lines from hh:mm, started and, when `endOutcome` is given, ended.
std::vector<HistoryLine> RunOf(std::uint64_t runId, int day, int hour, int minute, int minutes,
                               std::optional<std::int32_t> endOutcome = std::nullopt) {
    // The start is number 1, the minute lines follow from 2, and the end has the time of the last
    // minute with the next number. The hour is not carried over: minute + minutes must stay below
    // 60, or the lines cannot be formatted and HistoryText reports it.
    std::vector<HistoryLine> lines{RunLine(runId, 1, day, hour, minute, HistoryKind::kStart)};
    for (int i = 1; i <= minutes; ++i)
        lines.push_back(RunLine(runId, static_cast<std::uint32_t>(i + 1), day, hour, minute + i, HistoryKind::kMinute));
    if (endOutcome)
        lines.push_back(RunLine(runId, static_cast<std::uint32_t>(minutes + 2), day, hour, minute + minutes,
                                HistoryKind::kEnd, *endOutcome));
    return lines;
}

std::vector<HistoryLine> Joined(std::vector<std::vector<HistoryLine>> runs) {
    std::vector<HistoryLine> lines;
    // Joins the runs in the order given, as a file to which one run after another was appended.
    // Their times are not sorted or checked.
    for (const std::vector<HistoryLine>& run : runs) lines.insert(lines.end(), run.begin(), run.end());
    return lines;
}

LabReport OneStationWithHistory(const std::string& statusLine, const std::string& history) {
    LabReport report;
    report.entries.push_back(EntryOf("0a1b2c.rep", statusLine));
    // The join comes first and the verdict after it, because a failure in the history can change
    // the verdict of a line that looks fine.
    JoinHistory(report.entries[0], history);
    return JudgedAtHalfPastTwo(report);
}

// The file a station writes now: an old failed run two days back, a run that failed today
// and ended by the key of the dialog, and the run after the restart, clean. Only today's
// failure is in the window, and it is of an earlier run.
TEST(LabReportHistoryTest, AFailureInTheHistoryThatTheStatusLineNoLongerSaysIsFlagged) {
    std::vector<HistoryLine> failedToday = RunOf(0x2b, 21, 14, 0, 3);
    // Changes the last minute line, number 4 at 14:03. The end line with number 5 repeats the
    // outcome, as a run that ends after a failure does; the two are one failure.
    failedToday.back().outcome = kStatusShortWrite;
    failedToday.push_back(RunLine(0x2b, 5, 21, 14, 3, HistoryKind::kEnd, kStatusShortWrite));
    // Three runs: one that failed on the 19th, one that failed today at 14:03, and one from 14:10
    // to 14:25 without a fault. The status line belongs to the last and knows nothing of the
    // others.
    std::string file = HistoryText(Joined({RunOf(0x1a, 19, 10, 0, 2, kStatusVerifyFailed), failedToday, RunOf(0x3c, 21, 14, 10, 15)}));
    LabReport report = OneStationWithHistory(LineOf("0a1b2c", "21.03.95", "14:29:00", "9000", kRunning), file);
    // Started again after its failure: still the morning's verdict, never a green board.
    EXPECT_EQ(report.entries[0].verdict, Verdict::kFailed);
    EXPECT_TRUE(NeedsALook(report));
    // All three runs are in the history. The window limits which failures count, not which runs
    // are read.
    EXPECT_EQ(report.entries[0].history->runs, 3u);
    EXPECT_NE(FormatReportSummary(report).find("1 stations, 1 flagged"), std::string::npos) << FormatReportSummary(report);
    std::string table = FormatReportTable(report);
    // The summary says both when it failed and that the status line does not show it. Otherwise a
    // reader would see FAILED beside a line saying that no error occurred and take the report to
    // be wrong.
    EXPECT_NE(table.find("\nhistory of 0a1b2c: failed at 21.03.95 14:03:00 (Schreiben nicht möglich) "
                         "in an earlier run, which its status line no longer says: flagged\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("  an earlier run failed at 21.03.95 14:03:00 (Schreiben nicht möglich)  "), std::string::npos) << table;
    EXPECT_NE(FormatReportCsv(report).find("\"21.03.95 14:03:00\",\"-\",\"-\",\"an earlier run failed at 21.03.95 14:03:00 "
                                           "(Schreiben nicht möglich)\",\"-\",\"-\",\"-\",\"-\",\"-\"\n"),
              std::string::npos) << FormatReportCsv(report);
    std::string json = FormatReportJson(report, "lab");
    EXPECT_NE(json.find("\"failed_in_an_earlier_run\": true"), std::string::npos) << json;
    // One failed run is counted, though two are in the file: without another window just the day
    // before the clock is looked at, and the run of the 19th is older. The list of starts has all
    // three.
    EXPECT_NE(json.find("\"runs_failed\": 1, \"failures\": [{\"at\": \"1995-03-21T14:03:00\", \"outcome_code\": 2, "
                        "\"outcome\": \"Schreiben nicht möglich\"}], \"run_starts\": [\"1995-03-19T10:00:00\", "
                        "\"1995-03-21T14:00:00\", \"1995-03-21T14:10:00\"]"),
              std::string::npos) << json;
    EXPECT_NE(FormatReportJunit(report, "lab").find("<failure type=\"FAILED\" message=\"FAILED: 0a1b2c failed at 21.03.95 "
                                                    "14:03:00: Schreiben nicht möglich, which the status line no longer says "
                                                    "(it says: Kein Fehler, Test läuft)\""),
              std::string::npos)
        << FormatReportJunit(report, "lab");
    std::string page = FormatReportHtml(report, "lab");
    EXPECT_NE(page.find("<em>failed 21.03. 14:03</em>"), std::string::npos) << page;
    EXPECT_NE(page.find("<line class=\"run-start\""), std::string::npos);
    EXPECT_NE(page.find("<title>0a1b2c started again at 21.03.95 14:10:00</title>"), std::string::npos);

    // The run of two days ago comes back into sight with a window that reaches it.
    LabReport wide = OneStationWithHistory(LineOf("0a1b2c", "21.03.95", "14:29:00", "9000", kRunning), file);
    // Midnight of the 19th, before the oldest run. The entries were judged with the default
    // window, so they have to be judged again for the new one to count.
    wide.since = HistorySeconds({1995, 3, 19, 0, 0, 0});
    JudgeEntries(wide);
    EXPECT_EQ(wide.entries[0].history->runsFailed, 2u);
    EXPECT_NE(FormatReportSummary(wide).find("failures and stops of the histories since 19.03.95 00:00:00\n"), std::string::npos);
}

// A late copy of the current run's first line splits nothing, so its failure is its own.
TEST(LabReportHistoryTest, ALateCopyOfTheFirstLineLeavesTheCurrentRunsFailureItsOwn) {
    std::vector<HistoryLine> run = RunOf(0x3c, 21, 14, 0, 6);
    // Puts number 1 once more between numbers 4 and 5. The insertion moves the later lines by one,
    // so index 6 in the next line is number 6, the line of 14:05.
    run.insert(run.begin() + 4, run.front());
    for (std::size_t i = 6; i < run.size(); ++i) run[i].outcome = kStatusVerifyFailed;
    LabReport report = OneStationWithHistory(LineOf("0a1b2c", "21.03.95", "14:29:00", "9000", "Verify Fehler"), HistoryText(run));
    const StationHistory& history = *report.entries[0].history;
    // The id shows that the copy belongs to the run being read. If it opened a second run, the
    // failure after it would be taken for one of another run than the status line's.
    EXPECT_EQ(history.runs, 1u);
    EXPECT_FALSE(history.failedInAnEarlierRun);
    EXPECT_EQ(history.outOfOrder, 1u);
    EXPECT_EQ(history.interleaved, 0u);
    EXPECT_EQ(report.entries[0].verdict, Verdict::kFailed);
    EXPECT_EQ(FormatReportSummary(report).find("earlier run"), std::string::npos) << FormatReportSummary(report);
}

// A line whose checksum holds but whose fields no station writes shows nothing of itself.
TEST(LabReportHistoryTest, ALineOfAnOutcomeBeyondSixteenBitsOrOfTheYear9999IsNoData) {
    // Cuts the checksum off, replaces one field and works the checksum out anew, so that the line
    // passes that test and has to be refused for its value. The text to replace must occur in the
    // line, or replace() throws.
    auto forged = [](std::string line, const std::string& from, const std::string& to) {
        line = line.substr(0, line.find(" crc="));
        line.replace(line.find(from), from.size(), to);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(HistoryChecksum(line)));
        return line + " crc=" + crc + "\r\n";
    };
    std::vector<HistoryLine> run = RunOf(0x3c, 21, 14, 0, 4);
    std::string text = HistoryText(run);
    std::string wide = forged(FormatHistoryLine(RunLine(0x3c, 6, 21, 14, 5, HistoryKind::kMinute)), "outcome=0", "outcome=65536");
    // Its outcome is a failure and its time is far ahead. Were it taken, it would give both a
    // verdict and a last line in the year 9999.
    std::string late = forged(FormatHistoryLine(RunLine(0x3c, 7, 21, 14, 6, HistoryKind::kEnd, kStatusVerifyFailed)),
                              "at=1995", "at=9999");
    LabReport report = OneStationWithHistory(LineOf("0a1b2c", "21.03.95", "14:29:00", "9000", kRunning), text + wide + late);
    const StationHistory& history = *report.entries[0].history;
    // The five good lines remain and the two others count as damaged. The failure in the last one
    // leaves no trace, so the station is ok.
    EXPECT_EQ(history.lines, run.size());
    EXPECT_EQ(history.damaged, 2u);
    EXPECT_FALSE(history.failedAt.has_value());
    EXPECT_EQ(report.entries[0].verdict, Verdict::kOk);
    std::string json = FormatReportJson(report, "lab");
    EXPECT_NE(json.find("\"last_line\": \"1995-03-21T14:04:00\""), std::string::npos) << json;
    // The values must not come out anywhere, also not as an explanation of what was refused.
    EXPECT_EQ(json.find("9999"), std::string::npos);
    EXPECT_EQ(json.find("65536"), std::string::npos);
}

struct DamagedHistoryCase {
    const char* what;
    std::string contents;
    bool flagged;
};

void PrintTo(const DamagedHistoryCase& c, std::ostream* out) { *out << c.what; }

std::string RandomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // A fixed start and 32-bit arithmetic that wraps give the same bytes on each run. The upper
    // bits are used because the low ones of such a sequence repeat after a few steps.
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return bytes;
}

class DamagedHistoryTest : public LabReportFolderTest, public ::testing::WithParamInterface<DamagedHistoryCase> {};

TEST_P(DamagedHistoryTest, IsFlaggedAsDamagedUnlessItIsAFirstLineInTheMaking) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, kRunning));
    std::filesystem::create_directory("history");
    WriteWholeFile("history/0a1b2c.rep", GetParam().contents);
    ReportOptions options;
    options.directory = directory.path();
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), GetParam().flagged ? kReportFlagged : kReportClean) << out;
    // Compares two truths, so it asks for the message where the case is flagged and for its
    // absence where it is not.
    EXPECT_EQ(out.find("(history file: damaged, no history line)") != std::string::npos, GetParam().flagged) << out;
}

// Taking '\r' or '\n' out of good lines leaves a file without a single proper line end, as a copy
// in text mode may. It is damaged as a whole, not read leniently. The last case is the exception:
// no line end either, but the beginning of a first line.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedHistoryTest,
    ::testing::Values(DamagedHistoryCase{"lines ending in LF only",
                                         [] {
                                             std::string text = HistoryText(HealthyRun());
                                             std::erase(text, '\r');
                                             return text;
                                         }(),
                                         true},
                      DamagedHistoryCase{"lines ending in CR only",
                                         [] {
                                             std::string text = HistoryText(HealthyRun());
                                             std::erase(text, '\n');
                                             return text;
                                         }(),
                                         true},
                      DamagedHistoryCase{"300 KB of random bytes", RandomBytes(300 * 1024), true},
                      DamagedHistoryCase{"a first line being written", "h2 seq=1 at=1995-03-21T14:0", false}));

}  // namespace



namespace {

// The test cases of JUnit XML in order, as (classname, name, failure type or "").
std::vector<std::tuple<std::string, std::string, std::string>> JunitCases(const std::string& xml) {
    std::vector<std::tuple<std::string, std::string, std::string>> cases;
    auto attribute = [&](std::size_t at, const std::string& name) {
        // Skips the blank, the name, the equals sign and the quote, which is the name's length and
        // three more. The value then runs to the next quote, so this relies on quotes in a value
        // being escaped.
        std::size_t from = xml.find(" " + name + "=\"", at) + name.size() + 3;
        return xml.substr(from, xml.find('"', from) - from);
    };
    for (std::size_t at = xml.find("<testcase "); at != std::string::npos; at = xml.find("<testcase ", at + 1)) {
        std::size_t end = xml.find('>', at);
        // A test case that closes itself has a slash before its '>' and has passed. Otherwise a
        // failure element follows, and its type is the next one after this position. It relies on
        // '>' in a name being written as an entity.
        bool failed = xml[end - 1] != '/';
        cases.emplace_back(attribute(at, "classname"), attribute(at, "name"), failed ? attribute(end, "type") : "");
    }
    return cases;
}

TEST(LabReportJunitTest, HoldsACaseForEachNameAndMissingStationAndAFailureForEachFlag) {
    LabReport report = SmallReport();
    // A name the folder may hold: markup, and a character XML 1.0 does not allow.
    report.entries.push_back(EntryOf("<x a=\"1\">&'\xef\xbf\xbf", "garbage\r\n"));
    report.otherNames = 2;
    // Two stations are there and four expected, so two cases for missing stations are added.
    report.expected = 4;
    report = JudgedAtHalfPastTwo(report);
    std::string xml = FormatReportJunit(report, "/srv/<lab>");
    // Seven cases: two stations, two other names, two missing stations and the folder itself. Five
    // of them failed: the station with the verify failure, both names and both missing ones. A
    // build server reads these counts, so they must agree with the cases below.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"KELDO lab /srv/&lt;lab&gt;\" "
                        "tests=\"7\" failures=\"5\" errors=\"0\" time=\"0\">\n",
                        0),
              0u) << xml;
    EXPECT_NE(xml.find("<testsuite name=\"KELDO lab /srv/&lt;lab&gt;\" tests=\"7\" failures=\"5\" errors=\"0\" skipped=\"0\" "
                       "time=\"0\" timestamp=\"1995-03-21T14:30:00\">\n"),
              std::string::npos) << xml;
    using Case = std::tuple<std::string, std::string, std::string>;
    // Names are as they stand in the XML, with entities. U+FFFF cannot be written in XML 1.0 even
    // as an entity, so it is shown as an escape in plain text; the control byte was already one in
    // the other outputs.
    EXPECT_EQ(JunitCases(xml), (std::vector<Case>{
                                   {"keldo.station", "0a1b2c.rep", ""},
                                   {"keldo.station", "0a1b2e.rep", "FAILED"},
                                   {"keldo.other-name", "&lt;b&gt;x\\x1b", "UNREADABLE"},
                                   {"keldo.other-name", "&lt;x a=&quot;1&quot;&gt;&amp;&apos;\\u{ffff}", "UNREADABLE"},
                                   {"keldo.station", "missing station 1", "MISSING"},
                                   {"keldo.station", "missing station 2", "MISSING"},
                                   {"keldo.lab", "test directory", ""},
                               }));
    EXPECT_NE(xml.find("<failure type=\"FAILED\" message=\"FAILED: Verify Fehler\">station: 0a1b2e&#10;file: 0a1b2e.rep&#10;"
                       "date: 21.03.95&#10;"),
              std::string::npos) << xml;
    EXPECT_EQ(xml.find("\xef\xbf\xbf"), std::string::npos);
    EXPECT_EQ(xml.find('\x1b'), std::string::npos);
    EXPECT_TRUE(cp437::IsStrictUtf8(xml));

    // A lab with nothing in it still has one case, and that fails. With no case at all a build
    // server could take the file for a success.
    LabReport empty;
    EXPECT_EQ(JunitCases(FormatReportJunit(empty, "lab")),
              (std::vector<Case>{{"keldo.lab", "test directory", "EMPTY"}}));
}

}  // namespace

namespace {

HistoryLine StopLine(std::uint64_t runId, std::uint32_t sequence, int hour, int minute, int second, std::uint32_t lasted,
                     const std::string& why) {
    // Overloads the name for stops at a given second of 21.03.95. It uses RunLine for the rest,
    // which sets the span to 0 because the kind is no minute.
    HistoryLine line = RunLine(runId, sequence, 21, hour, minute, HistoryKind::kStop);
    line.at.second = second;
    line.lastedSeconds = lasted;
    line.why = why;
    return line;
}

// One stop of one station, by its minute and second after 14:00, so a table can lay out who
// stopped when.
struct StopPlan {
    std::string station;
    int minute, second;
    std::uint32_t lasted;
    std::string why;
};

struct LabEventCase {
    const char* what;
    std::vector<StopPlan> stops;
    std::vector<std::string> events;  // as the summary says them
};

void PrintTo(const LabEventCase& c, std::ostream* out) { *out << c.what; }

class LabEventTest : public ::testing::TestWithParam<LabEventCase> {};

// Three stations with a history each; the stops planted between 14:20 and 14:28.
TEST_P(LabEventTest, StopsOfOneCauseThatOverlapAcrossStationsAreOneEvent) {
    LabReport report;
    for (std::string station : {"0a1b2c", "0a1b2d", "0a1b2e"}) {
        report.entries.push_back(EntryOf(station + ".rep", LineOf(station, "21.03.95", "14:29:00", "9000", kRunning)));
        // The run is twenty lines long, from 14:00 to 14:19, so stops start with number 21. All
        // three stations use the same run id, which does no harm because each history is a file of
        // its own.
        std::vector<HistoryLine> lines = RunOf(0x11, 21, 14, 0, 19);
        std::uint32_t sequence = 21;
        for (const StopPlan& stop : GetParam().stops)
            if (stop.station == station) lines.push_back(StopLine(0x11, sequence++, 14, stop.minute, stop.second, stop.lasted, stop.why));
        JoinHistory(report.entries.back(), HistoryText(lines));
    }
    report = JudgedAtHalfPastTwo(report);
    std::vector<std::string> said;
    std::string summary = FormatReportSummary(report);
    // 11 is the length of "LAB EVENT: ". What follows it to the end of the line is compared with
    // the table, in the order of the summary.
    for (std::size_t at = summary.find("LAB EVENT: "); at != std::string::npos; at = summary.find("LAB EVENT: ", at + 1))
        said.push_back(summary.substr(at + 11, summary.find('\n', at) - at - 11));
    EXPECT_EQ(said, GetParam().events) << summary;
    EXPECT_EQ(report.labEvents.size(), GetParam().events.size());
    std::string json = FormatReportJson(report, "lab");
    for (const std::string& event : GetParam().events)
        EXPECT_NE(json.find("\"text\": \"" + event + "\""), std::string::npos) << json;
    std::string page = FormatReportHtml(report, "lab");
    // Uses count_if as a loop: for each character of the page it looks for the next mark and
    // remembers where to go on. Once none is left, the position stays at the end, so the sum is
    // the number of marks drawn.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(page.begin(), page.end(), [&, at = std::size_t{0}](char) mutable {
                  std::size_t found = page.find("<rect class=\"lab-event\"", at);
                  at = found == std::string::npos ? page.size() : found + 1;
                  return found != std::string::npos;
              })),
              GetParam().events.size());
}

// In the first case the latest end counts: 14:21:30 and 40 seconds, so 14:22:10; the two error
// names differ but the cause, the server being away, is one. In the second the gaps are 50 and 55
// seconds, so the three join in a chain. In the third 110 seconds lie between, too many. An event
// needs two stations at least.
INSTANTIATE_TEST_SUITE_P(
    Events, LabEventTest,
    ::testing::Values(
        LabEventCase{"the server away for all three at once",
                     {{"0a1b2c", 21, 0, 60, "away,ENOTCONN"}, {"0a1b2d", 21, 10, 45, "away,ENOTCONN"},
                      {"0a1b2e", 21, 30, 40, "away,EIO"}},
                     {"server away 21.03.95 14:21:00-14:22:10, 3 of 3 stations"}},
        LabEventCase{"stops within a minute of each other join, a chain of them too",
                     {{"0a1b2c", 20, 0, 10, "dialog,EIO,srv:/lab"}, {"0a1b2d", 21, 0, 10, "dialog,EIO,srv:/lab"},
                      {"0a1b2e", 22, 5, 10, "dialog,EIO,srv:/lab"}},
                     {"critical-error dialog 21.03.95 14:20:00-14:22:15, 3 of 3 stations"}},
        LabEventCase{"more than a minute apart they are two stops of their own",
                     {{"0a1b2c", 20, 0, 10, "away,EIO"}, {"0a1b2d", 22, 0, 10, "away,EIO"}}, {}},
        LabEventCase{"another cause at the same time joins nothing",
                     {{"0a1b2c", 21, 0, 60, "away,EIO"}, {"0a1b2d", 21, 0, 60, "hold,3"}}, {}},
        LabEventCase{"one station stopping twice is no event of the lab",
                     {{"0a1b2c", 21, 0, 60, "away,EIO"}, {"0a1b2c", 21, 30, 60, "away,EIO"}}, {}},
        LabEventCase{"two events of two causes, each named once",
                     {{"0a1b2c", 20, 0, 30, "hold,7"}, {"0a1b2d", 20, 10, 30, "hold,7"}, {"0a1b2c", 26, 0, 60, "away,EIO"},
                      {"0a1b2d", 26, 0, 60, "away,EIO"}, {"0a1b2e", 26, 20, 60, "away,EIO"}},
                     {"light held 21.03.95 14:20:00-14:20:40, 2 of 3 stations",
                      "server away 21.03.95 14:26:00-14:27:20, 3 of 3 stations"}}));

TEST(LabEventTest, AStopOfOneStationStandsOnItsTileAndInItsRow) {
    std::vector<HistoryLine> lines = RunOf(0x11, 21, 14, 0, 19);
    // 75 seconds from 14:21:00, so the stop ends at 14:22:15, and 7 is the connection that the
    // table names as the holder.
    lines.push_back(StopLine(0x11, 21, 14, 21, 0, 75, "hold,7"));
    LabReport report = OneStationWithHistory(LineOf("0a1b2c", "21.03.95", "14:29:00", "9000", kRunning), HistoryText(lines));
    // One station alone makes no event of the lab. The stop must then be shown with the station,
    // or it would be told nowhere.
    EXPECT_TRUE(report.labEvents.empty());
    EXPECT_NE(FormatReportTable(report).find("  stopped: light held 21.03.95 14:21:00-14:22:15 (by connection 7)  "),
              std::string::npos) << FormatReportTable(report);
    std::string page = FormatReportHtml(report, "lab");
    EXPECT_NE(page.find("<em>stopped once</em>"), std::string::npos);
    EXPECT_NE(page.find("<line class=\"mark-stop\""), std::string::npos);
    EXPECT_NE(FormatReportJson(report, "lab").find("\"stops\": [{\"start\": \"1995-03-21T14:21:00\", \"end\": "
                                                   "\"1995-03-21T14:22:15\", \"cause\": \"light held\", \"why\": \"hold,7\", "
                                                   "\"lab_event\": false}]"),
              std::string::npos);
}

ReportClaim ClaimOf(const std::string& node, const std::string& boot, long pid, unsigned long long start, long long modified) {
    ReportClaim claim;
    claim.fileName = "connection.003";
    // In the order of a claim's text: node, host, boot, pid namespace, pid and start. Of these,
    // boot, pid and start make the run's id. `modified` is in the same seconds as the report's
    // clock, so a case can choose the claim's age.
    claim.identity = {node, "st3", boot, "4026531836", pid, start};
    claim.modified = modified;
    return claim;
}

struct DuplicateCase {
    const char* what;
    // Changes the report before it is judged: it may replace the station's line, add a second
    // file, write another history or add a claim.
    std::function<void(LabReport&)> plant;  // onto one station 0a1b2c, running, with a clean h2 run
    Verdict verdict;
    std::string finding;  // in the summary's note; empty: none
};

void PrintTo(const DuplicateCase& c, std::ostream* out) { *out << c.what; }

class DuplicateTest : public ::testing::TestWithParam<DuplicateCase> {};


// The same three values as in ClaimOf's calls for boot-a, so that claim and this history belong to
// one run. The cases with boot-b differ in the boot alone, which is enough for another id.
std::uint64_t RunIdOfBootA() { return HistoryRunId("boot-a", 100, 5000); }

TEST_P(DuplicateTest, TwoLiveMachinesOnOneNodeAddressAreNamedSoAndNeverABoardFailure) {
    LabReport report;
    report.entries.push_back(EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:29:00", "9000", kRunning)));
    JoinHistory(report.entries[0], HistoryText(RunOf(RunIdOfBootA(), 21, 14, 0, 28)));
    // Set before the plant, because some cases count a claim's age back from this clock.
    // JudgedAtHalfPastTwo sets the same time again.
    report.clock = ServerClockAt("21.03.95", "14:30:00");
    GetParam().plant(report);
    report = JudgedAtHalfPastTwo(report);
    EXPECT_EQ(VerdictText(report.entries[0].verdict), VerdictText(GetParam().verdict));
    std::string summary = FormatReportSummary(report);
    // Without a finding there is nothing to look for in the other outputs, so the case ends once
    // the summary is known not to speak of a duplicate.
    if (GetParam().finding.empty()) {
        EXPECT_EQ(summary.find("duplicated node address"), std::string::npos) << summary;
        return;
    }
    // The line says that the board is not at fault, since two machines under one address would
    // otherwise send a technician to change a good board.
    EXPECT_NE(summary.find("station 0a1b2c (0a1b2c.rep): " + GetParam().finding + ", no fault of its board: flagged\n"),
              std::string::npos) << summary;
    EXPECT_TRUE(NeedsALook(report));
    EXPECT_NE(FormatReportJunit(report, "lab").find("<failure type=\"DUPLICATE\""), std::string::npos);
    EXPECT_NE(FormatReportJson(report, "lab").find("\"duplicate\": \"" + GetParam().finding + "\""), std::string::npos);
    EXPECT_NE(FormatReportHtml(report, "lab").find("<div class=\"tile tile-DUPLICATE\""), std::string::npos);
    EXPECT_NE(FormatReportCsv(report).find("\"DUPLICATE\""), std::string::npos);
}

// The limits between a duplicate and what resembles one: a second status file counts if it runs at
// the same time, not if it ended yesterday; two runs count if their lines alternate, not if one
// late line turns up; a claim counts if it was touched lately and is this node's. The last six
// digits of the node address are the station's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateTest,
    ::testing::Values(
        DuplicateCase{"a clean station whose claim is its own run's", [](LabReport& r) {
                          r.claims.push_back(ClaimOf("02:4b:4c:0a:1b:2c", "boot-a", 100, 5000, r.clock.localSeconds - 30));
                      },
                      Verdict::kOk, ""},
        DuplicateCase{"the line says the address is doubled",
                      [](LabReport& r) {
                          r.entries[0] = EntryOf("0a1b2c.rep", LineOf("0a1b2c", "21.03.95", "14:29:00", "9000",
                                                                      cp437::FromUtf8("Knotenadresse doppelt")));
                      },
                      Verdict::kDuplicate, "duplicated node address: the station found another machine claiming it"},
        DuplicateCase{"a second status file of the station runs as well",
                      [](LabReport& r) {
                          r.entries.push_back(EntryOf("0a1b2c.new", LineOf("0a1b2c", "21.03.95", "14:28:30", "9000", kRunning)));
                      },
                      Verdict::kDuplicate, "duplicated node address: 0a1b2c.new runs at the same time"},
        DuplicateCase{"yesterday's second status file ended: no duplicate",
                      [](LabReport& r) {
                          r.entries.push_back(EntryOf("0a1b2c.old", LineOf("0a1b2c", "20.03.95", "18:00:00", "9000",
                                                                           "Kein Fehler, Testende")));
                      },
                      Verdict::kOk, ""},
        DuplicateCase{"two runs interleave in the history",
                      [](LabReport& r) {
                          std::vector<HistoryLine> a = RunOf(RunIdOfBootA(), 21, 14, 0, 28), b = RunOf(0x77, 21, 14, 20, 8);
                          // The first run up to 14:20, its first 21 lines. From there the loop
                          // alternates: the nine lines of the second run, and between them the
                          // remaining eight of the first, which are the 8 in the finding.
                          std::vector<HistoryLine> mixed(a.begin(), a.begin() + 21);
                          for (std::size_t i = 0; i < b.size(); ++i) {
                              mixed.push_back(b[i]);
                              if (21 + i < a.size()) mixed.push_back(a[21 + i]);
                          }
                          // The history joined before the plant is dropped, so the new text is not
                          // added to what was read from the old.
                          r.entries[0].history.reset();
                          JoinHistory(r.entries[0], HistoryText(mixed));
                      },
                      Verdict::kDuplicate, "duplicated node address: two runs write its history at once (8 lines interleaved)"},
        DuplicateCase{"a late copy after a restart is no second writer",
                      [](LabReport& r) {
                          std::vector<HistoryLine> a = RunOf(0x55, 21, 13, 0, 20, kStatusTestEnd), b = RunOf(RunIdOfBootA(), 21, 14, 0, 28);
                          // A line of the run that ended at 13:20 arrives among the first lines of
                          // the next run. One stray line is what a delayed write looks like; two
                          // live machines would go on alternating.
                          b.insert(b.begin() + 3, a[4]);
                          r.entries[0].history.reset();
                          JoinHistory(r.entries[0], HistoryText(Joined({a, b})));
                      },
                      Verdict::kOk, ""},
        // Flagged and said (see the claims' folder test), but a restart whose first line
        // is owed looks the same: no verdict of its own.
        DuplicateCase{"another run holds the claim",
                      [](LabReport& r) {
                          r.claims.push_back(ClaimOf("02:4b:4c:0a:1b:2c", "boot-b", 100, 5000, r.clock.localSeconds - 30));
                      },
                      Verdict::kOk, ""},
        DuplicateCase{"a claim untouched for an hour is no live machine",
                      [](LabReport& r) {
                          r.claims.push_back(ClaimOf("02:4b:4c:0a:1b:2c", "boot-b", 100, 5000, r.clock.localSeconds - 3600));
                      },
                      Verdict::kOk, ""},
        DuplicateCase{"another station's claim says nothing of this one",
                      [](LabReport& r) {
                          r.claims.push_back(ClaimOf("02:4b:4c:0a:1b:2d", "boot-b", 100, 5000, r.clock.localSeconds - 30));
                      },
                      Verdict::kOk, ""}));

TEST_F(LabReportFolderTest, ClaimsAreReadAsTheStatusFilesAreAndMatchedToTheHistorysRun) {
    // From the same boot, pid and start as the claim text below. As long as the history carries
    // another id, the claim seems to belong to someone else.
    std::uint64_t run = HistoryRunId("boot-b", 4242, 777);
    std::filesystem::create_directory("history");
    std::vector<HistoryLine> lines{RunLine(0x99, 1, 21, 14, 0, HistoryKind::kStart)};
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 30, kRunning));
    std::time_t now = std::time(nullptr) - 30;
    std::tm local{};
    localtime_r(&now, &local);
    HistoryLine start = RunLine(0x99, 1, local.tm_mday, local.tm_hour, local.tm_min, HistoryKind::kStart);
    // The whole date is replaced, because RunLine takes its year and month from 1995. The history
    // has to be recent, as the command judges it against the present time.
    start.at = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    WriteWholeFile("history/0a1b2c.rep", HistoryText({start}));
    std::filesystem::create_directory(".keldo-stations");
    std::string claim = "keldo connection claim\nnode 02:4b:4c:0a:1b:2c\nhost st3\nboot boot-b\npidns 4026531836\npid 4242\n"
                        "start 777\nend\n";
    WriteWholeFile("elsewhere-claim", claim);
    // First the claim is a link, whose target is relative to the link's folder. Links are not
    // followed here either, so the claim says nothing and the lab is clean.
    std::filesystem::create_symlink("../elsewhere-claim", ".keldo-stations/connection.003");
    ReportOptions options;
    options.directory = directory.path();
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << out;

    std::filesystem::remove(".keldo-stations/connection.003");
    WriteWholeFile(".keldo-stations/connection.003", claim);
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << out;
    // The message gives the host and the pid out of the claim, so a person knows which machine to
    // go to.
    EXPECT_NE(out.find("its claim connection.003 is held by another run (host st3, pid 4242)"), std::string::npos) << out;
    // A restart whose first line is still owed looks the same: said, not judged a duplicate.
    EXPECT_EQ(out.find("DUPLICATE"), std::string::npos) << out;

    // Now the history has the id that the claim's values give. The claim is the station's own and
    // the flag goes, with nothing else changed.
    start.runId = run;
    WriteWholeFile("history/0a1b2c.rep", HistoryText({start}));
    EXPECT_EQ(RunLabReport(options, out, error), kReportClean) << out;
    (void)lines;
}

// A station with a second file from yesterday's run is one station: the one missing shows.
TEST_F(LabReportFolderTest, ExpectCountsStationsNotTheirFiles) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, "Kein Fehler, Testende"));
    // A day old and of the same station as the file above. Three files are there, but two
    // stations; counting files would have hidden that one of the three expected is absent.
    WriteWholeFile("status/0a1b2c.old", LineAgo("0a1b2c", 86400, "Kein Fehler, Testende"));
    WriteWholeFile("status/0a1b2d.rep", LineAgo("0a1b2d", 60, "Kein Fehler, Testende"));
    ReportOptions options;
    options.directory = directory.path();
    options.expected = 3;
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << out;
    EXPECT_NE(out.find("expected 3 stations: 1 missing, flagged"), std::string::npos) << out;
}

TEST_F(LabReportFolderTest, AHistoryWhoseStationHasNoStatusFileIsReadAndItsFailureFlagged) {
    WriteWholeFile("status/0a1b2c.rep", LineAgo("0a1b2c", 60, "Kein Fehler, Testende"));
    std::filesystem::create_directory("history");
    // Four lines, whose times are replaced below by today's. The default window reaches one day
    // back from the server's clock, and lines of 1995 would lie outside it.
    std::vector<HistoryLine> run = RunOf(0x42, 21, 14, 0, 3);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (HistoryLine& line : run) line.at = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, 0};
    // The lines share one minute, so the seconds 0 to 3 keep their times rising.
    for (std::size_t i = 0; i < run.size(); ++i) run[i].at.second = static_cast<int>(i);
    run.back().outcome = kStatusShortRead;
    WriteWholeFile("history/0a1b2d.rep", HistoryText(run));
    ReportOptions options;
    options.directory = directory.path();
    options.jsonPath = "out.json";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportFlagged) << out;
    // No status line means that the station's column is empty, so the row is found by its dash and
    // the file's name. The name comes from the history folder alone.
    auto row = out.find("\n-        0a1b2d.rep");
    ASSERT_NE(row, std::string::npos) << out;
    std::string line = out.substr(row + 1, out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find("(no status file)"), std::string::npos) << line;
    // The verdict is the last column, and "FAILED" has six letters. The history's failure is
    // enough for it without any status line.
    EXPECT_EQ(line.substr(line.size() - 6), "FAILED") << line;
    EXPECT_NE(out.find("history of 0a1b2d.rep: failed at "), std::string::npos) << out;
    EXPECT_NE(out.find("(Zu wenig Daten gelesen), and no status file: flagged\n"), std::string::npos) << out;
    EXPECT_NE(ReadWholeFile("out.json").find("\"file\": \"0a1b2d.rep\", \"problem\": \"no status file\""), std::string::npos);
}

struct SinceCase {
    std::string text;
    bool accepted;
    std::string iso;  // as the JSON says the window's start
};

void PrintTo(const SinceCase& c, std::ostream* out) { *out << c.text; }

class SinceTest : public ::testing::TestWithParam<SinceCase> {};

TEST_P(SinceTest, IsTheServersLocalTimeOrRefused) {
    ReportOptions options;
    std::string error;
    ASSERT_EQ(ParseReportArguments({"--since", GetParam().text, "lab"}, options, error), GetParam().accepted) << error;
    if (!GetParam().accepted) {
        // The message has to speak of this option; another refusal, such as one about the folder,
        // would not show that the time was looked at.
        EXPECT_NE(error.find("--since takes"), std::string::npos) << error;
        return;
    }
    LabReport report = SmallReport();
    // Gives the report a history, which is what the window applies to.
    JoinHistory(report.entries[0], HistoryText(HealthyRun()));
    report.since = options.since;
    EXPECT_NE(FormatReportJson(report, "lab").find("\"window_start\": \"" + GetParam().iso + "\""), std::string::npos);
}

// Accepted are a 'T' or a blank between date and time, and seconds or none, which then are 0. The
// date has to exist: 29 February does in 2024 and not in 2023. Hour 24, a month of one digit, the
// year 9999 and a zone letter are refused; the time is the server's local time, so a zone would
// have no meaning.
INSTANTIATE_TEST_SUITE_P(
    Times, SinceTest,
    ::testing::Values(SinceCase{"1995-03-21T14:00", true, "1995-03-21T14:00:00"},
                      SinceCase{"1995-03-21 14:00:30", true, "1995-03-21T14:00:30"},
                      SinceCase{"2024-02-29T23:59:59", true, "2024-02-29T23:59:59"},
                      SinceCase{"2023-02-29T10:00", false, ""}, SinceCase{"9999-01-01T00:00", false, ""},
                      SinceCase{"1995-03-21T24:00", false, ""}, SinceCase{"1995-3-21T14:00", false, ""},
                      SinceCase{"yesterday", false, ""}, SinceCase{"1995-03-21T14:00Z", false, ""}));

TEST(SinceTest, WithoutSinceTheWindowIsTheDayBeforeTheServersClock) {
    LabReport report = SmallReport();
    // 86400 seconds are one day. It is counted from the report's clock, so a machine whose own
    // clock is wrong still looks at the right day if the server's time was read.
    EXPECT_EQ(WindowStart(report), report.clock.localSeconds - 86400);
}

}  // namespace
