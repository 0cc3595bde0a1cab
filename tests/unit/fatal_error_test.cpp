// FatalError: the " FEHLER " screen cell by cell while it waits for its key, the blank
// screen after it, the quiet exit that never waits, the endurance file closed before it
// is deleted, and exit code 255 on every path. The program ends inside each test, so
// the ending process writes down what the screen showed at the key wait and at the end,
// and which file calls it made; the test reads that back and checks it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "platform/file_service.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Runs FatalError in child processes, because it ends the program it is called in. EXPECT_EXIT
// starts the child and checks its exit code, while memory changed in the child is lost to the
// parent. So the child installs a terminal and a file service that take notes, and WriteRecord
// puts screen and notes into two text files, one at the first key wait and one from an end action.
// After the exit the parent reads them back with ReadRecord, compares them with screens built cell
// by cell, and removes them so that the next run starts without old records.
const char* const kAtWaitFile = "screen-at-key-wait.txt";
const char* const kAtEndFile = "screen-at-end.txt";

// Records the calls FatalError makes; every file operation succeeds.
class RecordingFileService : public FileServiceBackend {
public:
    // Not owned. The list lives outside the service so that RecordTheEnd can read it without
    // asking the installed service for it.
    std::vector<std::string>* calls;
    explicit RecordingFileService(std::vector<std::string>* record) : calls(record) {}
    FileHandle Open(const std::string& path, unsigned, unsigned) override {
        calls->push_back("Open " + path);
        return 7;
    }
    long Read(FileHandle, void*, std::size_t count) override { return static_cast<long>(count); }
    long Write(FileHandle, const void*, std::size_t count) override { return static_cast<long>(count); }
    bool Seek(FileHandle, long) override { return true; }
    long Length(FileHandle) override { return 0; }
    bool Sync(FileHandle) override { return true; }
    bool Truncate(FileHandle, long) override { return true; }
    // Leaves its own mark, distinct from CloseAll, so a file closed singly would show up in the
    // expected list of calls.
    bool Close(FileHandle) override {
        calls->push_back("Close");
        return true;
    }
    void CloseAll() override { calls->push_back("CloseAll"); }
    bool Delete(const std::string& path) override {
        calls->push_back("Delete " + path);
        return true;
    }
    bool Rename(const std::string&, const std::string&) override { return true; }
    bool MakeDirectory(const std::string&) override { return true; }
    bool Exists(const std::string&) override { return false; }
    bool NameFacts(const std::string&, FileFacts&) override { return false; }
    bool CurrentDirectory(std::string& directory) override {
        directory = "/share";
        return true;
    }
    bool Facts(FileHandle, FileFacts&) override { return true; }
    bool SetPermissions(FileHandle, unsigned) override { return true; }
    bool SyncData(FileHandle) override { return true; }
    FileHandle OpenAt(FileHandle, const std::string&, unsigned, unsigned) override { return 8; }
    bool FactsAt(FileHandle, const std::string&, FileFacts&) override { return true; }
    bool DeleteAt(FileHandle, const std::string&) override { return true; }
    bool RenameAt(FileHandle, const std::string&, const std::string&) override { return true; }
    bool LinkAt(FileHandle, const std::string&, const std::string&) override { return true; }
    bool MakeDirectoryAt(FileHandle, const std::string&, unsigned) override { return true; }
    bool RemoveDirectoryAt(FileHandle, const std::string&) override { return true; }
    int LastError() override { return 0; }
    std::int32_t StationSeconds() override { return 1000; }
    ClockSecondsMs StopwatchClock() override { return {}; }
    int ProcessId() override { return 4242; }
};

// What the ending process saw at one moment: the screen, then one line of notes.
struct Record {
    ScreenSnapshot screen;
    std::vector<std::string> notes;
};

// Writes two lines per row, text first and attributes second, then one line per note; ReadRecord
// depends on this order. The stream is local, so it is flushed and closed on return, before the
// process goes on to its end.
void WriteRecord(const char* file, const std::vector<std::string>& notes) {
    std::ofstream out(file, std::ios::trunc);
    for (int row = 0; row < kScreenRows; ++row) out << ScreenRowText(row) << '\n' << ScreenRowAttributes(row) << '\n';
    for (const std::string& note : notes) out << note << '\n';
}

// Returns false if the file is missing, which means that the child never reached that moment. A
// file cut short gives fewer rows and no notes, and the comparison then fails.
bool ReadRecord(const char* file, Record& record) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    for (int row = 0; row < kScreenRows && std::getline(in, line); ++row) {
        record.screen.text.push_back(line);
        if (std::getline(in, line)) record.screen.attributes.push_back(line);
    }
    while (std::getline(in, line)) record.notes.push_back(line);
    return true;
}

// Global because the end action RecordTheEnd takes no argument. Only the child's copy is filled;
// the parent learns the calls from the note in the record file.
std::vector<std::string> fileCalls;

// The first wait for a key writes down the screen; the key that ends it is F1.
class KeyWaitRecordingTerminal : public FakeTerminal {
public:
    using FakeTerminal::FakeTerminal;
    // Only a wait with kWaitForKey counts; calls with another timeout pass straight through. The
    // screen is written before the key is queued, so the record shows what stood there while the
    // program was still waiting. The flag keeps the first picture and supplies F1 only once.
    int NextKey(int timeoutMs) override {
        if (timeoutMs == kWaitForKey && !recorded_) {
            recorded_ = true;
            WriteRecord(kAtWaitFile, {"videoMode " + std::to_string(runState.videoMode)});
            keys.push_back(kKeyF1);
        }
        return FakeTerminal::NextKey(timeoutMs);
    }

private:
    bool recorded_ = false;
};

// Joins the calls into one note, for example "files: [CloseAll] [Delete temp5]". Every call has a
// blank before it, which is why the strings given to ExpectBlankEnd begin with one.
void RecordTheEnd() {
    std::string calls = "files:";
    for (const std::string& call : fileCalls) calls += " [" + call + "]";
    WriteRecord(kAtEndFile, {calls});
}

// Runs in the ending process.
void PrepareEnd(bool monochrome) {
    ResetRunState();
    ResetToolbox();
    InstallTerminal(std::make_unique<KeyWaitRecordingTerminal>(monochrome ? FakeColours::kNone : FakeColours::kColour));
    fileCalls.clear();
    InstallFileService(std::make_unique<RecordingFileService>(&fileCalls));
    RegisterEndAction(RecordTheEnd);
}

std::string Shade(int count) { return RepeatedText("▓", count); }

// Counts the width in CP437 bytes, one per cell, and not in UTF-8 bytes. "Eine beliebige Taste
// verläßt das Programm" has 43 bytes in UTF-8 but fills 41 cells, so 29 blanks bring it to 70. The
// text must not be wider than the width, because the unsigned subtraction would wrap round to a
// huge count.
std::string Padded(const std::string& utf8, int width) {
    return utf8 + std::string(static_cast<std::size_t>(width) - cp437::FromUtf8(utf8).size(), ' ');
}

// The " FEHLER " screen with the message (UTF-8, as it stands on its row) on screen row
// 12 or 13.
ScreenRows ErrorScreen(const std::string& message, int messageRow, bool monochrome) {
    // In monochrome the shadow changes the character under it to the light shade. In colour the
    // background character stays and only the attribute turns darker.
    const std::string shadow = monochrome ? "░░" : "▓▓";
    // Adds up to 80 cells: 4 of background, a border, 70 of text, a border, 2 of shadow and 2 of
    // background.
    auto interior = [&](const std::string& text) { return "▓▓▓▓║" + Padded(text, 70) + "║" + shadow + "▓▓"; };
    // Rows count from 0. Eight rows of background put the title on row 8 and the two message rows
    // on 12 and 13; with the 10 rows of window and shadow and 7 more of background the screen has
    // 25.
    std::vector<std::string> text(8, Shade(80));
    text.insert(text.end(), {
        "▓▓▓▓╔═══════════════════════════════ FEHLER ═══════════════════════════════╗▓▓▓▓",
        interior("                          Kritischer Fehler"),
        "▓▓▓▓╟──────────────────────────────────────────────────────────────────────╢" + shadow + "▓▓",
        interior(""),
        interior(messageRow == 12 ? message : ""),
        interior(messageRow == 13 ? message : ""),
        "▓▓▓▓╟──────────────────────────────────────────────────────────────────────╢" + shadow + "▓▓",
        interior("Eine beliebige Taste verläßt das Programm"),
        "▓▓▓▓╚══════════════════════════════════════════════════════════════════════╝" + shadow + "▓▓",
        "▓▓▓▓▓▓" + (monochrome ? RepeatedText("░", 72) : Shade(72)) + "▓▓",
    });
    text.insert(text.end(), 7, Shade(80));

    // One letter per cell, turned into an attribute by the legend below. The shadow lies two cells
    // to the right and one row down, so the title row has none, the other eight window rows end in
    // "ssbb", and the row under the window starts it at column 6.
    const std::string background(80, 'b');
    const std::string window(72, 'E');
    std::vector<std::string> attributes(8, background);
    attributes.push_back("bbbb" + window + "bbbb");
    attributes.insert(attributes.end(), 8, "bbbb" + window + "ssbb");
    attributes.push_back("bbbbbb" + std::string(72, 's') + "bb");
    attributes.insert(attributes.end(), 7, background);
    // In monochrome window and shadow share 0x07, so there only the characters in the text rows
    // tell them apart.
    return {.text = text,
            .attributes = attributes,
            .legend = {{'b', 0x03}, {'E', monochrome ? 0x07 : 0x0E}, {'s', monochrome ? 0x07 : 0x08}}};
}

// Spaces in 0x03, the attribute of the shaded background. A screen that kept its shade characters
// would not pass as blank.
const ScreenRows kBlankScreen = {.text = std::vector<std::string>(25, std::string(80, ' ')),
                                 .attributes = std::vector<std::string>(25, RepeatedAttribute(0x03, 80))};

class FatalErrorTest : public ::testing::Test {
protected:
    // The record files have names without a directory, so they land in this temporary one, which
    // is the current directory of both parent and child.
    TempDirectory directory;

    // The screen at the key wait, which must have come.
    void ExpectWaitedShowing(const ScreenRows& screen, bool monochrome) {
        // A failed ASSERT leaves only this helper, so the test still goes on to check the end
        // record.
        Record atWait;
        ASSERT_TRUE(ReadRecord(kAtWaitFile, atWait)) << "FatalError never waited for a key";
        EXPECT_TRUE(ScreenShows(screen, atWait.screen)) << "at the key wait";
        // The video mode tells whether the child really ran in the mode meant: 7 for monochrome, 3
        // for colour.
        EXPECT_EQ(atWait.notes, std::vector<std::string>{"videoMode " + std::to_string(monochrome ? 7 : 3)});
        // The same test runs a second child for the other mode. A record left behind would let it
        // pass without having waited.
        std::filesystem::remove(kAtWaitFile);
    }
    // Means something only with the terminal from PrepareEnd, which writes this file at the first
    // wait.
    void ExpectNoWait() { EXPECT_FALSE(std::filesystem::exists(kAtWaitFile)) << "the quiet exit waited for a key"; }
    // Compares the whole list of calls, so a call too many, a missing one or another order fails.
    void ExpectBlankEnd(const std::string& files) {
        Record atEnd;
        ASSERT_TRUE(ReadRecord(kAtEndFile, atEnd)) << "the end actions never ran";
        EXPECT_TRUE(ScreenShows(kBlankScreen, atEnd.screen)) << "at the end";
        EXPECT_EQ(atEnd.notes, std::vector<std::string>{"files:" + files});
        std::filesystem::remove(kAtEndFile);
    }
};

struct MessageCase {
    std::string message;  // UTF-8
    int row;
    std::string shown;  // as it stands on its row from column 5
};

// Prints the message quoted and escaped, so a leading line feed shows as \n in the test output.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.message); }

class FatalErrorScreen : public FatalErrorTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(FatalErrorScreen, ShowsTheMessageWaitsForAKeyAndLeavesBlank) {
    const MessageCase& c = GetParam();
    // Each mode gets a process of its own, as FatalError does not return.
    for (bool monochrome : {false, true}) {
        EXPECT_EXIT(
            {
                PrepareEnd(monochrome);
                runState.tempPath = "temp5";
                FatalError(cp437::FromUtf8(c.message));
            },
            ::testing::ExitedWithCode(kExitCode), "");
        ExpectWaitedShowing(ErrorScreen(c.shown, c.row, monochrome), monochrome);
        ExpectBlankEnd(" [CloseAll] [Delete temp5]");
    }
}

// The second message starts with a line feed, which moves it from row 12 to row 13 and back to the
// left edge. The third keeps its 20 leading blanks, so the text is not centred or trimmed.
INSTANTIATE_TEST_SUITE_P(
    Messages, FatalErrorScreen,
    ::testing::Values(MessageCase{"Parameter WAIT fehlerhaft", 12, "Parameter WAIT fehlerhaft"},
                      MessageCase{"\nFilepointer nicht korrekt gesetzt Temp File", 13,
                                  "Filepointer nicht korrekt gesetzt Temp File"},
                      MessageCase{"                    Es ist keine NETWARE SHELL geladen", 12,
                                  "                    Es ist keine NETWARE SHELL geladen"},
                      MessageCase{"Das Perf-File läßt sich nicht oeffnen (CREAT-RECHTE ?)", 12,
                                  "Das Perf-File läßt sich nicht oeffnen (CREAT-RECHTE ?)"}));

// The start screen is drawn first, and the expected picture covers all 25 rows, so any cell of it
// left over would show. tempPath is not set after the reset, and the calls must then hold CloseAll
// and no Delete.
TEST_F(FatalErrorTest, CoversTheStartScreenAndWorksWithoutAnEnduranceFileName) {
    EXPECT_EXIT(
        {
            PrepareEnd(false);
            BuildScreen();
            FatalError("Das Status-File konnte nicht geöffnet werden"_cp437);
        },
        ::testing::ExitedWithCode(kExitCode), "");
    ExpectWaitedShowing(ErrorScreen("Das Status-File konnte nicht geöffnet werden", 12, false), false);
    ExpectBlankEnd(" [CloseAll]");
}

// Does not use PrepareEnd, because its terminal would supply the key. With no terminal installed
// nothing could ever end a real wait, so FatalError has to come out of it by itself and still
// leave the screen blank.
TEST_F(FatalErrorTest, WithoutATerminalTheKeyWaitEndsAtOnce) {
    EXPECT_EXIT(
        {
            ResetRunState();
            InstallTerminal(nullptr);
            ResetToolbox();
            fileCalls.clear();
            InstallFileService(std::make_unique<RecordingFileService>(&fileCalls));
            RegisterEndAction(RecordTheEnd);
            FatalError("Parameter WAIT fehlerhaft"_cp437);
        },
        ::testing::ExitedWithCode(kExitCode), "");
    ExpectBlankEnd(" [CloseAll]");
}

// A window is activated on top of the start screen, so the blank end shows that it was taken away
// and not just never drawn.
TEST_F(FatalErrorTest, QuietExitClosesTheMainWindowsAndLeavesBlank) {
    EXPECT_EXIT(
        {
            PrepareEnd(false);
            BuildScreen();
            WinAktivieren(runState.AmpelWindow);
            runState.tempPath = "temp12";
            FatalError();
        },
        ::testing::ExitedWithCode(kExitCode), "");
    ExpectNoWait();
    ExpectBlankEnd(" [CloseAll] [Delete temp12]");
}

TEST_F(FatalErrorTest, QuietExitLeavesNoMainWindow) {
    // Static so that the end action, a lambda without captures, can reach them. They are set in
    // the child after BuildScreen and before FatalError closes the windows.
    static WindowHandle header;
    static WindowHandle lamp;
    EXPECT_EXIT(
        {
            PrepareEnd(false);
            BuildScreen();
            header = runState.HeaderWindow;
            lamp = runState.AmpelWindow;
            RegisterEndAction([] {
                // Closed handles are dead: activating them shows nothing.
                WinAktivieren(header);
                WinAktivieren(lamp);
                // An EXPECT here would count only in the child and be lost. _exit ends the process
                // at once with 3, which is not kExitCode, so the parent sees the failure in the
                // exit code.
                if (WinIsActive(header) || WinIsActive(lamp)) _exit(3);
            });
            FatalError();
        },
        ::testing::ExitedWithCode(kExitCode), "");
    ExpectNoWait();
    ExpectBlankEnd(" [CloseAll]");
}

}  // namespace
