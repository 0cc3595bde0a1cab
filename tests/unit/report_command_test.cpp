// The report's outputs as files: two outputs that name one file, a round's outputs put
// into place all together or not at all, and the files a signal must not leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/report_command.h"
#include "report/report_output_files.h"
#include "report/report_signals.h"
#include "support/temp_directory.h"

namespace {

// These tests start at the smallest piece and work up. CheckOutputsApart gets bare option structs,
// WriteReportFiles gets whole rounds of files, and RunLabReport is run once as the command runs
// it. Paths are relative and the signal tests list "." for its exact contents, so each test relies
// on the TempDirectory of its fixture to start in an empty working folder. The signal tests run
// their bodies in a child process, since the signal has to end that process, and the parent then
// looks at what the child left on disk.
struct ApartCase {
    const char* what;
    std::string csv, html, json, junit;
    std::string named;  // empty: accepted; else what the refusal names
};

void PrintTo(const ApartCase& c, std::ostream* out) { *out << c.what; }

class OutputsApartTest : public ::testing::TestWithParam<ApartCase> {
protected:
    TempDirectory directory;

    void SetUp() override {
        std::filesystem::create_directory("board");
        WriteWholeFile("board/lab.csv", "old\n");
        // A symlink's target is resolved from the link's own folder, so "lab.csv" here means
        // board/lab.csv.
        std::filesystem::create_symlink("lab.csv", "board/link.csv");
        // A hard link is a second name of the same inode. No comparison of paths can show that, so
        // the check has to ask the file system.
        std::filesystem::create_hard_link("board/lab.csv", "board/hard.csv");
    }
};

TEST_P(OutputsApartTest, AreRefusedWhenTwoNameOneFile) {
    const ApartCase& c = GetParam();
    ReportOptions options;
    options.csvPath = c.csv;
    options.htmlPath = c.html;
    options.jsonPath = c.json;
    options.junitPath = c.junit;
    std::string error;
    // The check must accept exactly the cases whose `named` is empty. ASSERT stops here on a
    // mismatch, so the searches below never run on the text of an accepted case.
    ASSERT_EQ(CheckOutputsApart(options, error), c.named.empty()) << error;
    if (c.named.empty()) return;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_NE(error.find("each output needs a file of its own"), std::string::npos) << error;
}

// An empty path is an output not asked for, so the several empty fields of a case do not clash
// with each other. The refusal quotes both spellings when they differ and one when they are the
// same. The files under new/ have neither file nor folder yet, so their clash has to be found from
// the path alone.
INSTANTIATE_TEST_SUITE_P(
    Spellings, OutputsApartTest,
    ::testing::Values(
        ApartCase{"one name twice", "board/lab.csv", "board/lab.csv", "", "", "--csv and --html name one file, board/lab.csv"},
        ApartCase{"a dot in the path", "./board/lab.csv", "", "board/lab.csv", "",
                  "--csv and --json name one file, ./board/lab.csv and board/lab.csv"},
        ApartCase{"through its folder's parent", "", "board/../board/lab.csv", "", "board/lab.csv", "--html and --junit"},
        ApartCase{"a file not made yet", "", "", "board/new.json", "./board/new.json", "--json and --junit"},
        ApartCase{"in a folder not made yet", "new/lab.csv", "", "", "new/../new/lab.csv", "--csv and --junit"},
        ApartCase{"a link to it", "board/lab.csv", "", "", "board/link.csv", "--csv and --junit"},
        ApartCase{"a hard link", "board/hard.csv", "board/lab.csv", "", "", "--csv and --html"},
        ApartCase{"four files of their own", "board/lab.csv", "board/lab.html", "board/lab.json", "board/lab.xml", ""},
        ApartCase{"one to standard output", "-", "board/lab.csv", "", "", ""}));

// ApartCase has no metrics field, hence a test apart. It borrows the parameterised fixture as a
// plain TEST_F, so GetParam must not be called in it.
TEST_F(OutputsApartTest, TheMetricsAreCheckedAgainstTheOthers) {
    ReportOptions options;
    options.csvPath = "board/hard.csv";
    options.metricsPath = "board/lab.csv";
    std::string error;
    EXPECT_FALSE(CheckOutputsApart(options, error));
    EXPECT_NE(error.find("--csv and --metrics name one file"), std::string::npos) << error;
    options.metricsPath = "board/lab.prom";
    EXPECT_TRUE(CheckOutputsApart(options, error)) << error;
}

class OutputFilesTest : public ::testing::Test {
protected:
    TempDirectory directory;

    void SetUp() override {
        std::filesystem::create_directory("board");
        WriteWholeFile("board/lab.csv", "old csv\n");
        WriteWholeFile("board/lab.json", "old json\n");
    }
    // Gives 0 when the file cannot be looked at. An unchanged inode shows that the name still
    // leads to the same file, which equal contents alone would not prove.
    static ino_t InodeOf(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }
};

// A file that cannot be written, first or last, keeps the others of the round before in
// place: a reader that looks at their times would take them for new.
TEST_F(OutputFilesTest, AreAllPutIntoPlaceOrNoneOfThem) {
    ino_t csvBefore = InodeOf("board/lab.csv"), jsonBefore = InodeOf("board/lab.json");
    // A folder under an output's name cannot be replaced by a regular file, whatever the
    // permissions, so this round fails for root too.
    std::filesystem::create_directory("board/lab.xml");
    // The output that fails comes last, then first, then last again with its folder missing. A
    // writer that puts files into place one by one would have replaced lab.csv before it met the
    // failure in the first and third rounds.
    for (const std::vector<ReportFile>& round :
         {std::vector<ReportFile>{{"board/lab.csv", "new csv\n"}, {"board/lab.json", "new json\n"}, {"board/lab.xml", "x"}},
          std::vector<ReportFile>{{"board/lab.xml", "x"}, {"board/lab.csv", "new csv\n"}},
          std::vector<ReportFile>{{"board/lab.csv", "new csv\n"}, {"no-such-folder/lab.html", "x"}}}) {
        std::string error;
        EXPECT_FALSE(WriteReportFiles(round, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadWholeFile("board/lab.csv"), "old csv\n");
        EXPECT_EQ(ReadWholeFile("board/lab.json"), "old json\n");
        // Catches a writer that replaces the file and then puts the old text back: the contents
        // would match, the inode would not.
        EXPECT_EQ(InodeOf("board/lab.csv"), csvBefore);
        EXPECT_EQ(InodeOf("board/lab.json"), jsonBefore);
        // The exact list also shows that no half-made file stays behind. lab.xml is the folder
        // made above.
        EXPECT_EQ(FilesIn("board"), (std::vector<std::string>{"lab.csv", "lab.json", "lab.xml"}));
    }
    // The same folder takes a round without lab.xml, so the failed rounds left nothing that blocks
    // a later one.
    std::string error;
    ASSERT_TRUE(WriteReportFiles({{"board/lab.csv", "new csv\n"}, {"board/lab.json", "new json\n"}}, error)) << error;
    EXPECT_EQ(ReadWholeFile("board/lab.csv"), "new csv\n");
    EXPECT_EQ(ReadWholeFile("board/lab.json"), "new json\n");
    EXPECT_EQ(FilesIn("board"), (std::vector<std::string>{"lab.csv", "lab.json", "lab.xml"}));
}

// Through the command: the folder is read and judged, and still none of the outputs, the
// one for standard output included, goes out when one of them cannot.
TEST_F(OutputFilesTest, CommandWritesNoneWhenOneCannotBeWritten) {
    std::filesystem::create_directory("lab");
    // An empty status folder is enough for the lab to be read. Without it the report would end as
    // unreadable before it came to its outputs.
    std::filesystem::create_directory("lab/status");
    ReportOptions options;
    options.directory = "lab";
    options.csvPath = "-";
    options.jsonPath = "board/lab.json";
    options.junitPath = "no-such-folder/lab.xml";
    std::string out, error;
    EXPECT_EQ(RunLabReport(options, out, error), kReportOutputUnwritable);
    EXPECT_NE(error.find("no-such-folder/lab.xml"), std::string::npos) << error;
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadWholeFile("board/lab.json"), "old json\n");
    EXPECT_EQ(FilesIn("board"), (std::vector<std::string>{"lab.csv", "lab.json"}));
}

// A file noted as the report makes it, and the name it was made under.
struct NotedFile {
    int note;
    std::string name;
};

// Signals are held from before the open until the note is taken, so none can end the process while
// the file exists unnoted. The result is built before `held` is destroyed.
NotedFile MakeNotedFile(const std::string& name) {
    StopSignalsHeld held;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A failed open gives note -1, which the tests turn into exit code 3. O_EXCL makes an existing
    // name fail, so a noted file is one made here.
    return {fd < 0 ? -1 : NoteTemporaryFile(AT_FDCWD, name.c_str(), fd), name};
}

class StopSignalTest : public ::testing::TestWithParam<int> {
protected:
    TempDirectory directory;
};

TEST_P(StopSignalTest, EndsOneReportByItselfWithoutTheFilesItMade) {
    int signalNumber = GetParam();
    // KilledBySignal asks for death by the signal itself; an ordinary exit with some code does not
    // pass. Codes 3 and 4 tell a file that was not made from a signal that did not end the
    // process.
    EXPECT_EXIT(
        {
            CatchSignalsOfOneReport();
            NotedFile closed = MakeNotedFile(".page.html.closed");
            {
                StopSignalsHeld held;
                ForgetTemporaryDescriptor(closed.note);
            }
            if (MakeNotedFile(".keldo-report-clock-open").note < 0) std::_Exit(3);
            {
                // A signal that comes while a file is made waits for its note.
                StopSignalsHeld held;
                ::raise(signalNumber);
                WriteWholeFile("made while held", "x");
            }
            std::_Exit(4);
        },
        ::testing::KilledBySignal(signalNumber), "");
    // The file written after raise() is there, so the signal waited until `held` was gone. Both
    // noted files are removed, also the one whose descriptor had been forgotten. The one that
    // stays was never noted.
    EXPECT_EQ(FilesIn("."), std::vector<std::string>{"made while held"});
}

TEST_P(StopSignalTest, AsksTheWatchToStopAndASecondOneEndsIt) {
    int signalNumber = GetParam();
    // The first signal may do no more than set the stop request, so the write after it must
    // succeed. The second is of another kind, SIGTERM after SIGINT and SIGINT after the other two,
    // so the count cannot be kept per signal.
    EXPECT_EXIT(
        {
            CatchSignalsOfWatch();
            if (MakeNotedFile(".lab.json.in-the-making").note < 0) std::_Exit(3);
            ::raise(signalNumber);
            if (!StopRequested()) std::_Exit(4);
            WriteWholeFile("after the first", "x");
            ::raise(signalNumber == SIGINT ? SIGTERM : SIGINT);
            std::_Exit(5);
        },
        ::testing::KilledBySignal(signalNumber == SIGINT ? SIGTERM : SIGINT), "");
    EXPECT_EQ(FilesIn("."), std::vector<std::string>{"after the first"});
}

// sigabbrev_np gives INT, TERM and HUP, which are valid in test names. It returns null for a
// number it does not know, so add only real signals here.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
