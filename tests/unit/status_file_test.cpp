// The status line byte for byte, its replacement that never leaves a broken line, the
// ends it takes when it cannot be written, the previous run's line, and the F4 window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ground/cp437.h"
#include "results/status_file.h"
#include "screen/old_status.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "station/station_identity.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Dated a day before the lines these tests write, so a comparison tells an untouched file from a
// rewritten one. The byte \x84 is ä in code page 437, the encoding of the file.
const std::string kOldLine = "0a1b2c  20.03.95  09:00:00  00 Hours  10 Min    000 Kb/s Kein Fehler, Test l\x84uft\r\n";
const std::string kCannotOpen = "Das Status-File konnte nicht geöffnet werden";  // as the screen shows it (UTF-8)
// EXPECT_EXIT runs its statement in a child process whose memory is lost with it, so the child
// records its last screen in this file for the parent to read.
const char* const kSeenFile = "fatal-screen.txt";

// Builds the attribute rows for the window tests: "1F" repeated 80 times is 160 characters, one
// hex pair for each screen column. Zero times gives an empty string.
std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Base of the suites in this file. What a test checks is mostly the bytes left on disk, because a
// file outlives the child process of a death test.
class StatusFileTest : public StationTest {
protected:
    // The line WriteStatusLine leaves when the server's fresh reading is `reading`.
    std::string LineAfter(StatusCode code, ServerDateTime reading) {
        // Queued before the write, because WriteStatusLine asks the shell for the time itself and
        // takes its duration from this reading.
        shell->serverTimes.push_back(reading);
        WriteStatusLine(code);
        return ReadWholeFile(kStationStatusPath);
    }

    std::string SeenOnFatalScreen() { return ReadWholeFile(kSeenFile); }
};

TEST_F(StatusFileTest, LineOfStation0a1b2cAfter65MinutesIsEightyCharactersAndCrLf) {
    // The fresh reading is a later second than serverNow: date and time come from
    // serverNow as it was, only the duration from the new request.
    std::string line = LineAfter(0, ServerAt(14, 5, 59));
    // The run's 65 minutes are split into 65 / 60 = 1 hour and 65 % 60 = 5 minutes, each padded to
    // two digits; a speed of zero is padded to three.
    EXPECT_EQ(line, "0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Kein Fehler, Test l\x84uft\r\n");
    // Bytes equal screen columns only because ä is the single byte \x84; in UTF-8 it would take
    // two and the line would have 83 bytes.
    EXPECT_EQ(line.size(), 80u + 2u);
    // Hours and minutes must come from one reading: two requests on either side of a full hour
    // could print a pair that never was.
    EXPECT_EQ(shell->serverTimeRequests, 1);
}

// One reading of the server clock, counted from midnight of day 1, and the text it must give, with
// the blanks that lead up to the speed.
struct DurationCase {
    ServerDateTime reading;
    std::string field;
};

// GoogleTest finds this by the type of its argument and prints the field when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const DurationCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.field); }

class StatusLineDurationTest : public StatusFileTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(StatusLineDurationTest, PrintsHoursAndMinutesOfOneRequest) {
    runState.serverStart = ServerAt(0, 0, 0, 1);
    std::string line = LineAfter(0, GetParam().reading);
    // The two blanks in front pin the start of the hours, so a "00 Hours" inside "100 Hours" could
    // not match, and the speed right behind pins the end of the field.
    EXPECT_NE(line.find("  " + GetParam().field + "000 Kb/s "), std::string::npos) << line;
}

// The cases sit on both sides of the full hour and beyond two digits: day 5 at 04:00 is 4 * 24 + 4
// = 100 hours after day 1 at 00:00, and the field grows instead of losing a digit.
INSTANTIATE_TEST_SUITE_P(Durations, StatusLineDurationTest,
                         ::testing::Values(DurationCase{ServerAt(0, 59, 0, 1), "00 Hours  59 Min    "},
                                           DurationCase{ServerAt(1, 0, 0, 1), "01 Hours  00 Min    "},
                                           DurationCase{ServerAt(4, 0, 0, 5), "100 Hours  00 Min    "}));

// Other tools read the line: the century stays out of it.
TEST_F(StatusFileTest, TheDateKeepsTwoDigitsOfTheYear) {
    // The values run year, month, day, hour, minute, second; the 20 at the end is the century,
    // which must not turn "26" into "2026".
    runState.serverNow = {26, 12, 24, 9, 30, 15, 4, 20};
    runState.serverStart = runState.serverNow;
    std::string line = LineAfter(0, runState.serverNow);
    // The 28 characters are 6 for the station, 8 for the date and 8 for the time, each followed by
    // two blanks. The duration behind them is not looked at.
    EXPECT_EQ(line.substr(0, 28), "0a1b2c  24.12.26  09:30:15  ") << line;
}

// From 11:10 back to 10:05 is -65 minutes. C++ division rounds toward zero, so both parts carry
// the sign: -65 / 60 = -1 and -65 % 60 = -5. The sign uses up the two-digit width, so no zero is
// added, and a speed of six digits is not cut to three.
TEST_F(StatusFileTest, NegativeRunTimeKeepsItsSignAndSpeedIsPrintedWhole) {
    runState.serverStart = ServerAt(11, 10);
    runState.lastSpeed = 123456;
    std::string line = LineAfter(0, ServerAt(10, 5));
    EXPECT_NE(line.find("  -1 Hours  -5 Min    123456 Kb/s Kein"), std::string::npos) << line;
}

// GoogleTest allows only letters, digits and underscores in the name of a case, so the minus sign
// becomes a word: -32768 gives CodeMinus32768. The negation is done in int, which has room for
// 32768.
std::string CodeAsName(StatusCode code) {
    return code < 0 ? "CodeMinus" + std::to_string(-static_cast<int>(code)) : "Code" + std::to_string(code);
}

// A code and the exact bytes that must stand between the speed and the line end.
struct OutcomeCase {
    StatusCode code;
    std::string text;  // code page 437
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << "code " << c.code; }

class StatusLineOutcomeTest : public StatusFileTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(StatusLineOutcomeTest, EndsInTheOutcomeTextAndCrLf) {
    std::string line = LineAfter(GetParam().code, ServerAt(14, 6));
    std::string tail = "000 Kb/s " + GetParam().text + "\r\n";
    // Must stop the test here: with a line shorter than the tail the unsigned subtraction below
    // would wrap and substr would throw.
    ASSERT_GE(line.size(), tail.size());
    // The tail begins at the speed, so words put before the outcome text fail the case as much as
    // a wrong text does.
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // find gives the first line feed; when that is the last byte, the file holds exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// Codes 0 to 5 and 7 have words of their own. The gap at 6, the first code past the list, a
// negative one and both ends of the 16-bit range must all fall back to the same text.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusLineOutcomeTest,
    ::testing::Values(OutcomeCase{0, "Kein Fehler, Test l\x84uft"}, OutcomeCase{1, "Datei nicht gefunden"},
                      OutcomeCase{2, "Schreiben nicht m\x94glich"}, OutcomeCase{3, "Zu wenig Daten gelesen"},
                      OutcomeCase{4, "Verify Fehler"}, OutcomeCase{5, "Kein Fehler, Testende"},
                      OutcomeCase{6, "Unbekannter Fehler"}, OutcomeCase{7, "Knotenadresse doppelt"},
                      OutcomeCase{8, "Unbekannter Fehler"}, OutcomeCase{-1, "Unbekannter Fehler"},
                      OutcomeCase{-32768, "Unbekannter Fehler"}, OutcomeCase{32767, "Unbekannter Fehler"}),
    [](const auto& info) { return CodeAsName(info.param.code); });

TEST_F(StatusFileTest, ReplacesALongerLineWholeAndLeavesOnlyTheHiddenSpareBeside) {
    // Longer than the new line on purpose: writing over the old bytes without cutting the file
    // would leave the second line behind.
    WriteWholeFile(kStationStatusPath, kOldLine + "a second line that must go\r\n");
    std::string line = LineAfter(5, ServerAt(14, 6));
    EXPECT_EQ(line, "0a1b2c  21.03.95  14:05:09  01 Hours  06 Min    000 Kb/s Kein Fehler, Testende\r\n");
    // No spare was reserved in this test, so the one found here was made by WriteStatusLine itself
    // after the line was in place.
    EXPECT_EQ(FilesIn("status"), (std::vector<std::string>{".spare-0a1b2c", "0a1b2c"}));
    EXPECT_EQ(files->Calls(FileCall::kSync), 2) << "the line and the spare each reach the server";
}

TEST_F(StatusFileTest, FileLeftByAnEarlierProcessOfTheSameIdDoesNotStopTheWrite) {
    // The hidden file's name holds the station and the process id. Using the fake's own pid makes
    // the clash certain, and the leftover must neither stop the write nor stay behind.
    WriteWholeFile("status/.new-0a1b2c-" + std::to_string(files->pid), "half a li");
    LineAfter(0, ServerAt(14, 6));
    EXPECT_EQ(FilesIn("status"), (std::vector<std::string>{".spare-0a1b2c", "0a1b2c"}));
}

// Code 0 is no failure, so FailWithStatus comes back to its caller. It is called here without a
// death test; an exit would take the whole test program down.
TEST_F(StatusFileTest, FailWithStatusZeroWritesTheLineAndReturns) {
    shell->serverTimes.push_back(ServerAt(14, 6));
    EXPECT_EQ(FailWithStatus(0), 0);
    EXPECT_NE(ReadWholeFile(kStationStatusPath).find("Test l\x84uft\r\n"), std::string::npos);
}

// The same code speaks twice, with different words: a short outcome for whoever reads the file,
// and a longer message for the person at the station.
struct FailureCase {
    StatusCode code;
    std::string outcome;  // code page 437, in the file
    std::string message;  // UTF-8, on the screen
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << "code " << c.code; }

class FailWithStatusTest : public StatusFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailWithStatusTest, WritesTheOutcomeThenEndsWithItsMessage) {
    // Queued in the parent before the child starts, so the child finds the reading waiting when it
    // writes its line.
    shell->serverTimes.push_back(ServerAt(14, 6));
    EXPECT_EXIT(
        {
            RecordFatalScreenTo(kSeenFile);
            FailWithStatus(GetParam().code);
        },
        ::testing::ExitedWithCode(255), "");
    // Found after the child has ended, so the outcome reached the disk before the program stopped
    // with its message.
    std::string line = ReadWholeFile(kStationStatusPath);
    EXPECT_NE(line.find("Kb/s " + GetParam().outcome + "\r\n"), std::string::npos) << line;
    EXPECT_NE(SeenOnFatalScreen().find(GetParam().message), std::string::npos) << SeenOnFatalScreen();
}

// Codes 1 to 4 have a message of their own. Code 5 is an orderly end in the file, yet passed to
// FailWithStatus it gets the same general message as the unknown code -2.
INSTANTIATE_TEST_SUITE_P(
    Codes, FailWithStatusTest,
    ::testing::Values(
        FailureCase{1, "Datei nicht gefunden", "Das Temp-File kann nicht angelegt werden (CREAT-RECHT ?)"},
        FailureCase{2, "Schreiben nicht m\x94glich", "Das Temp-File kann nicht beschrieben werden (SCHREIB-RECHTE ?)"},
        FailureCase{3, "Zu wenig Daten gelesen", "Es wurden zuwenig Daten gelesen (ETHERNET-BOARD OK ?)"},
        FailureCase{4, "Verify Fehler", "Verify Error beim zweiten lesen (ETHERNET-BOARD OK ?)"},
        FailureCase{5, "Kein Fehler, Testende", "Unbekannter Fehler beim READ-WRITE TEST"},
        FailureCase{-2, "Unbekannter Fehler", "Unbekannter Fehler beim READ-WRITE TEST"}),
    [](const auto& info) { return CodeAsName(info.param.code); });

// A write that cannot be completed, at any of its steps and by any way round: the old
// line stays whole, no hidden file is left, and the program ends as for a status file
// it cannot open.
struct WriteFaultCase {
    // Also the name of the case in the test list, so it may hold only letters, digits and
    // underscores.
    const char* name;
    FileFault fault;
};

void PrintTo(const WriteFaultCase& c, std::ostream* out) { *out << c.name; }

class StatusWriteFaultTest : public StatusFileTest, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(StatusWriteFaultTest, OldLineStaysAndTheProgramEndsWithTheOpenMessage) {
    WriteWholeFile(kStationStatusPath, kOldLine);
    shell->serverTimes.push_back(ServerAt(14, 6));
    FileFault fault = GetParam().fault;
    EXPECT_EXIT(
        {
            files->Inject(fault);
            RecordFatalScreenTo(kSeenFile);
            FailWithStatus(2);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), kOldLine);
    // With the old line intact this shows the clean-up: the hidden file begun for the new line is
    // removed even though the program is on its way out.
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c"});
    std::string seen = SeenOnFatalScreen();
    EXPECT_NE(seen.find(kCannotOpen), std::string::npos) << seen;
    // These words belong to the message of code 2. Their absence shows that the program ended
    // inside the status write and never came back to FailWithStatus for its own message.
    EXPECT_EQ(seen.find("SCHREIB-RECHTE"), std::string::npos) << seen;
}

// With times = -1 the fault stays on, so the second way, into the station's own file, fails like
// the first. The write faults lack onlyGrowing and so also hit bytes that already have room. A
// shortCount of 0 is a write that takes nothing and reports no error; a loop that just tried again
// would never end.
INSTANTIATE_TEST_SUITE_P(
    Faults, StatusWriteFaultTest,
    ::testing::Values(
        WriteFaultCase{"NoRights", {.call = FileCall::kOpen, .times = -1, .errorNumber = EACCES}},
        WriteFaultCase{"DiskFull", {.call = FileCall::kWrite, .times = -1, .errorNumber = ENOSPC}},
        WriteFaultCase{"WriteStopsShort", {.call = FileCall::kWrite, .times = -1, .shortCount = 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault that stops the way through a hidden file but not a write into the station's
// own file: the line is rewritten there, the run goes on, and nothing hidden is left.
class StatusWriteInPlaceTest : public StatusFileTest, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(StatusWriteInPlaceTest, TheLineIsRewrittenInTheOwnFile) {
    // The new line is exactly as long as kOldLine, so without a cut the added words would still
    // stand behind it.
    WriteWholeFile(kStationStatusPath, kOldLine + "and the rest of a longer file");
    files->Inject(GetParam().fault);
    shell->serverTimes.push_back(ServerAt(14, 6));
    // The exit with 0 comes after the call, so this code is seen only if WriteStatusLine returned;
    // its own end would give 255.
    EXPECT_EXIT(
        {
            WriteStatusLine(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "the run goes on";
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), "0a1b2c  21.03.95  14:05:09  01 Hours  06 Min    000 Kb/s Schreiben nicht m\x94glich\r\n");
    // No spare either: after a rewrite in place none is made, even in the cases where the fault
    // struck once and is used up by then.
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c"});
}

// Each fault is aimed so that only the hidden file suffers: by the prefix .new, by striking once
// and being spent before the second way begins, or by refusing a rename, which a rewrite in place
// does not need.
INSTANTIATE_TEST_SUITE_P(
    Faults, StatusWriteInPlaceTest,
    ::testing::Values(
        WriteFaultCase{"CreateRefused", {.call = FileCall::kOpen, .times = -1, .errorNumber = EACCES, .namePrefix = ".new"}},
        WriteFaultCase{"DiskFullOnce", {.call = FileCall::kWrite, .errorNumber = ENOSPC}},
        WriteFaultCase{"SyncFailsOnce", {.call = FileCall::kSync, .errorNumber = EDQUOT}},
        WriteFaultCase{"CloseFailsOnce", {.call = FileCall::kClose, .errorNumber = ENOSPC}},
        WriteFaultCase{"RenameRefused", {.call = FileCall::kRename, .times = -1, .errorNumber = EACCES}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusFileTest, MissingStatusDirectoryEndsTheOrderlyEndWithTheOpenMessage) {
    // remove takes only an empty directory and throws on a full one, so this also relies on
    // nothing having been put there yet.
    std::filesystem::remove("status");
    shell->serverTimes.push_back(ServerAt(14, 6));
    EXPECT_EXIT(
        {
            RecordFatalScreenTo(kSeenFile);
            WriteStatusLine(5);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(SeenOnFatalScreen().find(kCannotOpen), std::string::npos) << SeenOnFatalScreen();
    // The program must not make the directory itself; a line in a folder of its own making would
    // hide that the real one is missing.
    EXPECT_FALSE(std::filesystem::exists("status"));
}

class BadStatusNameTest : public StatusFileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadStatusNameTest, IsNeitherWrittenNorReadAndNothingAppearsAnywhere) {
    runState.statusPath = GetParam();
    // Gives "status/0a1b2c.a/b" an existing parent folder, so that a write under that name could
    // succeed if the name were not refused first.
    std::filesystem::create_directory("status/0a1b2c.a");
    ReadOldStatusLine();
    // A refused name reads like a missing file: one blank, and no end of the program. Only the
    // write below ends it.
    EXPECT_EQ(runState.oldStatusLine, " ");
    shell->serverTimes.push_back(ServerAt(14, 6));
    EXPECT_EXIT(
        {
            RecordFatalScreenTo(kSeenFile);
            WriteStatusLine(0);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(SeenOnFatalScreen().find(kCannotOpen), std::string::npos) << SeenOnFatalScreen();
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c.a"});
    EXPECT_TRUE(std::filesystem::is_empty("status/0a1b2c.a"));
}

// The names are empty, lack the folder or name another one, go a level deeper, start with a dot,
// or hold *, :, a backslash or a tab. POSIX file systems accept those four characters, so the
// refusal cannot be left to the open call.
INSTANTIATE_TEST_SUITE_P(Names, BadStatusNameTest,
                         ::testing::Values("", "status/", "status/.0a1b2c", "status/0a1b2c.a/b", "0a1b2c",
                                           "other/0a1b2c", "status/0a1b2c.a*b", "status/0a1b2c.a:b",
                                           "status/0a1b2c.a\\b", "status/0a1b2c.a\tb"));

// The names that BuildFileNames forms from an extension DOS refuses: no open, no
// rename, nothing made anywhere.
class RefusedExtensionTest : public StatusFileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedExtensionTest, EndsWithTheOpenMessageAndLeavesStatusEmpty) {
    runState.ENDUNG = GetParam();
    // Must follow the new extension, because the path that the read and the write use is formed
    // here.
    BuildFileNames();
    ReadOldStatusLine();
    EXPECT_EQ(runState.oldStatusLine, " ");
    shell->serverTimes.push_back(ServerAt(14, 6));
    EXPECT_EXIT(
        {
            RecordFatalScreenTo(kSeenFile);
            WriteStatusLine(0);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(SeenOnFatalScreen().find(kCannotOpen), std::string::npos) << SeenOnFatalScreen();
    EXPECT_TRUE(std::filesystem::is_empty("status"));
}

// "a/b" and "../" would lead into another folder once they stand in a path; ":" and "*" are
// characters DOS keeps out of file names.
INSTANTIATE_TEST_SUITE_P(Extensions, RefusedExtensionTest, ::testing::Values("a/b  ", "../  ", "x:y  ", "*  "));

struct OldLineCase {
    const char* name;
    // Tells a missing file from an empty one; both must give one blank, but they reach it
    // differently.
    bool fileExists;
    std::string contents;
    std::string expected;
};

void PrintTo(const OldLineCase& c, std::ostream* out) { *out << c.name; }

class ReadOldStatusLineTest : public StatusFileTest, public ::testing::WithParamInterface<OldLineCase> {};

TEST_P(ReadOldStatusLineTest, KeepsTheFirstLineWithoutItsEnd) {
    if (GetParam().fileExists) WriteWholeFile(kStationStatusPath, GetParam().contents);
    ReadOldStatusLine();
    EXPECT_EQ(runState.oldStatusLine, GetParam().expected);
}

// Lengths around the limit of 119 characters: well over it, exactly on it and one below.
const std::string k130(130, 'x');
const std::string k119(119, 'x');
const std::string k118(118, 'x');

// An empty file gives one blank, but an empty first line gives an empty string. The line end does
// not count toward the 119 characters, and a carriage return goes only as part of the line end, so
// "a\rb" keeps its own.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadOldStatusLineTest,
    ::testing::Values(OldLineCase{"NoFile", false, "", " "}, OldLineCase{"EmptyFile", true, "", " "},
                      OldLineCase{"CrLfLine", true, kOldLine, kOldLine.substr(0, kOldLine.size() - 2)},
                      OldLineCase{"LineWithoutEnd", true, "abc", "abc"},
                      OldLineCase{"EmptyFirstLine", true, "\r\nsecond\r\n", ""},
                      OldLineCase{"LongerThan119", true, k130 + "\r\n", k119},
                      OldLineCase{"Exactly119", true, k119 + "\r\n", k119},
                      OldLineCase{"Exactly118", true, k118 + "\r\n", k118},
                      OldLineCase{"TwoLines", true, "first line\r\nsecond line\r\n", "first line"},
                      OldLineCase{"LoneCarriageReturnStays", true, "a\rb\r\n", "a\rb"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusFileTest, NoStatusDirectoryGivesOneBlank) {
    std::filesystem::remove("status");
    ReadOldStatusLine();
    EXPECT_EQ(runState.oldStatusLine, " ");
}

// On POSIX systems a directory can be opened for reading and only the read fails, so a successful
// open does not yet mean there is a line.
TEST_F(StatusFileTest, DirectoryUnderTheStatusFileNameGivesOneBlank) {
    std::filesystem::create_directory(kStationStatusPath);
    ReadOldStatusLine();
    EXPECT_EQ(runState.oldStatusLine, " ");
}

TEST_F(StatusFileTest, PreviousLineSurvivesTheRunsOwnWrites) {
    WriteWholeFile(kStationStatusPath, kOldLine);
    // Has to come before the run's first write, which replaces the only copy of the previous line
    // on disk.
    ReadOldStatusLine();
    LineAfter(0, ServerAt(14, 6));
    EXPECT_EQ(runState.oldStatusLine, kOldLine.substr(0, kOldLine.size() - 2));
}

// The F4 window: shown over rows 22-24 while it waits, gone afterwards.
class ShowOldStatusTest : public StatusFileTest {
protected:
    FakeTerminal* terminal = nullptr;
    // Stays empty when the window never looked at the keyboard; the tests check that before they
    // compare rows.
    ScreenSnapshot seen;
    int polls = 0;

    void SetUp() override {
        StatusFileTest::SetUp();
        terminal = &InstallFakeTerminal();
        // Eighty characters: the last two must not show.
        runState.oldStatusLine = "0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Kein Fehler, Test l\x84uft";
        // BIOS text mode 3 is the 80-column colour screen; mode 7 is the monochrome one.
        runState.videoMode = 3;
    }

    // Keeps the window's rows at the first look at the keyboard; the safety net ends a
    // wait that would otherwise never end.
    void WatchFirstPoll(std::function<void()> then = {}) {
        // The handler outlives this call, so it holds its own copy of `then`. The count has
        // already gone up when `then` runs: polls == 3 there means the third look. The picture
        // must be taken inside the wait, since the window is gone once ShowOldStatus returns.
        terminal->onPoll = [this, then] {
            if (polls++ == 0) seen = TakeScreenSnapshot();
            if (then) then();
            if (polls > 10000) terminal->keys.push_back('!');
        };
    }
};

TEST_F(ShowOldStatusTest, ShowsSeventyEightCharactersUnderItsTitleInWhiteOnBlue) {
    // Each reading moves the fake clock on by a second, so the wait runs out by itself without
    // real time passing.
    files->secondsPerReading = 1;
    WatchFirstPoll();
    std::string below = ScreenRowText(23);
    ShowOldStatus();

    ASSERT_FALSE(seen.text.empty()) << "the window never waited";
    // The line's last two characters ("ft") do not show.
    EXPECT_TRUE(ScreenShows({.row = 22,
                             .text = {"┌─ Altes Status File───────────────────────────────────────────────────────────┐",
                                      "│0a1b2c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Kein Fehler, Test läu│",
                                      ""},
                             .attributes = {Repeated("1F", 80), Repeated("1F", 80), Repeated("1F", 80)}},
                            seen));
    // The row under the window must come back as it was before the call.
    EXPECT_TRUE(ScreenShows({.row = 23, .text = {below}}));
}

TEST_F(ShowOldStatusTest, MonochromeScreenTakesLightGreyOnBlack) {
    runState.videoMode = 7;
    files->secondsPerReading = 1;
    WatchFirstPoll();
    ShowOldStatus();
    ASSERT_FALSE(seen.text.empty()) << "the window never waited";
    EXPECT_TRUE(ScreenShows({.row = 22, .attributes = {Repeated("07", 80), Repeated("07", 80), Repeated("07", 80)}}, seen));
}

// One blank is what ReadOldStatusLine leaves when there is no earlier file; the window fills it up
// to its full inner width of 78.
TEST_F(ShowOldStatusTest, FirstRunShowsAnEmptyLookingWindow) {
    runState.oldStatusLine = " ";
    files->secondsPerReading = 1;
    WatchFirstPoll();
    ShowOldStatus();
    ASSERT_FALSE(seen.text.empty()) << "the window never waited";
    EXPECT_TRUE(ScreenShows({.row = 23, .text = {"│" + std::string(78, ' ') + "│"}}, seen));
}

TEST_F(ShowOldStatusTest, WithoutAKeyStaysUntilTheClockHasMovedOnMoreThanFiveSeconds) {
    files->seconds = 1000;
    files->secondsPerReading = 1;
    WatchFirstPoll();
    ShowOldStatus();
    // Readings 1000 (the start) to 1006, the first more than five seconds on.
    EXPECT_EQ(files->seconds, 1007);
}

TEST_F(ShowOldStatusTest, KeyClosesTheWindowAndItAndTheNextKeyAreSwallowed) {
    files->secondsPerReading = 0;  // only a key can end the wait
    // Two keys arrive together at the third look: F4 ends the wait, and F1 must be taken as well
    // so that it does not act on the screen below.
    WatchFirstPoll([this] {
        if (polls == 3) {
            terminal->keys.push_back(kKeyF4);
            terminal->keys.push_back(kKeyF1);
        }
    });
    std::string below = ScreenRowText(22);
    ShowOldStatus();
    // Shows that F4 ended the wait and not the safety net, which starts pressing keys only after
    // 10000 looks.
    EXPECT_LT(polls, 10000);
    EXPECT_TRUE(terminal->keys.empty());
    EXPECT_FALSE(KeyWaiting());
    EXPECT_TRUE(ScreenShows({.row = 22, .text = {below}}));
}

}  // namespace
