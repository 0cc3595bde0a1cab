// The status line on a server disk that is full, and on a server that does not answer:
// the spare made ahead takes the line without a new block and without a question about
// the network; only a server that does not answer brings up the critical-error dialog;
// the line is always whole; the spare is hidden, whole, and gone at every end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ground/program_exit.h"
#include "platform/file_service.h"
#include "results/status_file.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

const std::string kSparePath = "status/.spare-0a1b2c";
const std::string kOldLine = "0a1b2c  20.03.95  09:00:00  00 Hours  10 Min    000 Kb/s Kein Fehler, Test l\x84uft\r\n";
const std::string kNewLine = "0a1b2c  21.03.95  14:05:09  01 Hours  06 Min    000 Kb/s Kein Fehler, Test l\x84uft\r\n";
const std::string kCannotOpen = "Das Status-File konnte nicht geöffnet werden";
const char* const kSeenFile = "fatal-screen.txt";
const char* const kAskedFile = "asked.txt";

// A full disk as the sshfs share reports it: a write that needs a new block fails with
// EIO, an error of the network kind.
const FileFault kFullDisk{.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .onlyGrowing = true};

FakeFileService* currentFiles = nullptr;
bool retryOnce = false;
int serverCallsAtFirstQuestion = -1;

// Each question of the dialog leaves a line in a file, so a death test's parent sees it.
bool NoteQuestion(int) {
    if (serverCallsAtFirstQuestion < 0)
        serverCallsAtFirstQuestion = currentFiles->Calls(FileCall::kOpen) + currentFiles->Calls(FileCall::kRename);
    std::ofstream(kAskedFile, std::ios::app) << "asked\n";
    if (!retryOnce) return false;
    retryOnce = false;
    currentFiles->ClearFaults();  // the link is back
    return true;
}

int QuestionsAsked() {
    std::ifstream in(kAskedFile);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

class StatusFileFullDiskTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        currentFiles = &*files;
        retryOnce = false;
        serverCallsAtFirstQuestion = -1;
        WriteWholeFile(kStationStatusPath, kOldLine);
        InstallCriticalErrorHandler(NoteQuestion);
    }

    void WriteLine(StatusCode code) {
        shell->serverTimes.push_back(ServerAt(14, 6));
        WriteStatusLine(code);
    }

    // Inside a death test: the write and the end it takes.
    void WriteLineToItsEnd(StatusCode code) {
        EXPECT_EXIT(
            {
                RecordFatalScreenTo(kSeenFile);
                WriteLine(code);
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), "");
    }
};

TEST_F(StatusFileFullDiskTest, TheSpareIsHiddenWholeAndMadeAtStart) {
    ReserveStatusLineRoom();
    EXPECT_EQ(FilesIn("status"), (std::vector<std::string>{".spare-0a1b2c", "0a1b2c"}));
    EXPECT_EQ(ReadWholeFile(kSparePath), std::string(256, ' '));
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kOldLine) << "making the spare leaves the line alone";
    ReadOldStatusLine();
    EXPECT_EQ(runState.oldStatusLine, kOldLine.substr(0, kOldLine.size() - 2));
}

TEST_F(StatusFileFullDiskTest, OnAFullDiskTheLineGoesWholeIntoTheSpareWithoutAQuestion) {
    ReserveStatusLineRoom();
    files->Inject(kFullDisk);
    WriteLine(0);
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kNewLine) << "the spare cut to the line's length";
    EXPECT_EQ(QuestionsAsked(), 0);
    // No room for the next spare: nothing else is left behind.
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c"});
}

TEST_F(StatusFileFullDiskTest, EveryLineTakesTheSpareAndLeavesANewOne) {
    ReserveStatusLineRoom();
    for (int line = 0; line < 3; ++line) {
        runState.serverNow = ServerAt(14, 5, 9);
        WriteLine(0);
        EXPECT_EQ(ReadWholeFile(kStationStatusPath), kNewLine);
        EXPECT_EQ(ReadWholeFile(kSparePath), std::string(256, ' '));
    }
    EXPECT_EQ(FilesIn("status"), (std::vector<std::string>{".spare-0a1b2c", "0a1b2c"}));
}

// The spare is longer than the line: a cut that does not take must not leave its blanks
// behind the line.
TEST_F(StatusFileFullDiskTest, ASpareThatCannotBeCutGivesWayToANewFile) {
    ReserveStatusLineRoom();
    files->Inject({.call = FileCall::kTruncate, .times = -1, .errorNumber = EIO});
    WriteLine(0);
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kNewLine);
    EXPECT_EQ(QuestionsAsked(), 0);
}

// As at a start on a disk that filled while the station was away: no spare could be
// made, and the station's own file is all the room there is. A folder where no new file
// may be made is the same.
TEST_F(StatusFileFullDiskTest, WithoutASpareAFullDiskRewritesTheOwnLineInPlaceWithoutAQuestion) {
    struct Case {
        StatusCode code;
        FileFault fault;
        std::string line;
    };
    const FileFault noNewFile{.call = FileCall::kOpen, .times = -1, .errorNumber = EACCES, .namePrefix = "."};
    for (const Case& c : {Case{0, kFullDisk, kNewLine},
                          Case{5, kFullDisk, "0a1b2c  21.03.95  14:05:09  01 Hours  06 Min    000 Kb/s Kein Fehler, Testende\r\n"},
                          Case{0, noNewFile, kNewLine}}) {
        SCOPED_TRACE(c.code);
        WriteWholeFile(kStationStatusPath, kOldLine);
        runState.serverNow = ServerAt(14, 5, 9);
        files->Inject(c.fault);
        // In a child, so that an end on the open message fails only this test.
        EXPECT_EXIT(
            {
                ReserveStatusLineRoom();
                WriteLine(c.code);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "the run goes on";
        EXPECT_EQ(ReadWholeFile(kStationStatusPath), c.line) << "cut to the line's length when it is shorter";
        EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c"});
        EXPECT_EQ(QuestionsAsked(), 0);
        files->ClearFaults();
    }
}

TEST_F(StatusFileFullDiskTest, WithoutASpareOrAnOwnLineAFullDiskEndsWithTheOpenMessageAndNoQuestion) {
    std::filesystem::remove(kStationStatusPath);
    files->Inject(kFullDisk);
    WriteLineToItsEnd(2);
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{});
    EXPECT_NE(ReadWholeFile(kSeenFile).find(kCannotOpen), std::string::npos) << ReadWholeFile(kSeenFile);
    EXPECT_EQ(QuestionsAsked(), 0);
}

// The line that the full disk cannot take whole, or not for certain: the old bytes under
// the part not yet written stay, so the file is never shorter than a line, and the run
// ends as it must.
TEST_F(StatusFileFullDiskTest, AnInPlaceRewriteThatFailsEndsWithTheOpenMessageAndNeverEmptiesTheFile) {
    const std::string shorter = "0a1b2c  21.03.95  14:05:09  01 Hours  06 Min    000 Kb/s Kein Fehler, Testende\r\n";
    struct Case {
        const char* what;
        std::string old;
        std::vector<FileFault> faults;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"a line longer than the old one needs room", shorter, {}, shorter},
        {"the server fails in the middle of the line", kOldLine,
         {{.call = FileCall::kWrite, .shortCount = 30, .namePrefix = "0a1b2c"},
          {.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .namePrefix = "0a1b2c"}},
         kNewLine.substr(0, 30) + kOldLine.substr(30)},
        {"the cut fails", kOldLine + "more",
         {{.call = FileCall::kTruncate, .times = -1, .errorNumber = EIO}}, kNewLine + "more"},
        {"the sync fails", kOldLine, {{.call = FileCall::kSync, .times = -1, .errorNumber = EDQUOT}}, kNewLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(kStationStatusPath, c.old);
        std::filesystem::remove(kSeenFile);
        files->Inject(kFullDisk);
        for (const FileFault& fault : c.faults) files->Inject(fault);
        WriteLineToItsEnd(0);
        EXPECT_EQ(ReadWholeFile(kStationStatusPath), c.left);
        EXPECT_NE(ReadWholeFile(kSeenFile).find(kCannotOpen), std::string::npos) << ReadWholeFile(kSeenFile);
        EXPECT_EQ(QuestionsAsked(), 0);
        files->ClearFaults();
    }
}

TEST_F(StatusFileFullDiskTest, AStaleSpareIsReplacedByAWholeOne) {
    WriteWholeFile(kSparePath, "half");
    ReserveStatusLineRoom();
    EXPECT_EQ(ReadWholeFile(kSparePath), std::string(256, ' '));
}

TEST_F(StatusFileFullDiskTest, AStaleSpareServesWhenTheDiskIsFullFromTheStart) {
    WriteWholeFile(kSparePath, std::string(256, 'x'));
    files->Inject(kFullDisk);
    ReserveStatusLineRoom();
    WriteLine(5);
    EXPECT_EQ(ReadWholeFile(kStationStatusPath),
              "0a1b2c  21.03.95  14:05:09  01 Hours  06 Min    000 Kb/s Kein Fehler, Testende\r\n");
    EXPECT_EQ(QuestionsAsked(), 0);
}

TEST_F(StatusFileFullDiskTest, TheSpareIsGoneAtTheEndOfTheProgram) {
    ReserveStatusLineRoom();
    WriteLine(0);
    ASSERT_TRUE(std::filesystem::exists(kSparePath));
    EXPECT_EXIT(EndProgram(), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c"});
}

// Every call to a server that does not answer waits out the share's keep-alive: the
// question comes at the first one, not after every way round.
TEST_F(StatusFileFullDiskTest, AServerThatDoesNotAnswerIsAskedAboutAtOnceAndARetryWritesTheLine) {
    for (bool withSpare : {true, false}) {
        SCOPED_TRACE(withSpare ? "with a spare" : "without a spare");
        if (withSpare) ReserveStatusLineRoom();
        std::filesystem::remove("asked.txt");
        serverCallsAtFirstQuestion = -1;
        retryOnce = true;
        const int callsBefore = files->Calls(FileCall::kOpen) + files->Calls(FileCall::kRename);
        for (FileCall call : {FileCall::kOpen, FileCall::kRename})
            files->Inject({.call = call, .times = -1, .errorNumber = EIO});
        runState.serverNow = ServerAt(14, 5, 9);
        WriteLine(0);
        EXPECT_EQ(serverCallsAtFirstQuestion - callsBefore, 1) << "asked after one call to the silent server";
        EXPECT_EQ(QuestionsAsked(), 1);
        EXPECT_EQ(ReadWholeFile(kStationStatusPath), kNewLine);
        EXPECT_EQ(FilesIn("status"), (std::vector<std::string>{".spare-0a1b2c", "0a1b2c"}));
    }
}

TEST_F(StatusFileFullDiskTest, EscAtTheQuestionEndsWithTheOpenMessageAndTheOldLineWhole) {
    ReserveStatusLineRoom();
    for (FileCall call : {FileCall::kOpen, FileCall::kRename, FileCall::kUnlink})
        files->Inject({.call = call, .times = -1, .errorNumber = EIO});
    WriteLineToItsEnd(0);
    EXPECT_EQ(QuestionsAsked(), 1);
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kOldLine);
    EXPECT_NE(ReadWholeFile(kSeenFile).find(kCannotOpen), std::string::npos) << ReadWholeFile(kSeenFile);
}

}  // namespace
