// FatalError: the " FEHLER " screen cell by cell while it waits for its key, the blank
// screen after it, the quiet exit, the endurance file closed before it is deleted, and
// exit code 255 on every path. The program ends inside each test, so the checks run in
// the ending process (during the key wait and in an end action) and report a mismatch
// by a different exit code and a message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/fatal_error.h"
#include "control/program_exit.h"
#include "control/run_state.h"
#include "screen/start_screen.h"
#include "screen/toolbox/cp437.h"
#include "screen/toolbox/terminal.h"
#include "screen/toolbox/toolbox.h"
#include "station/file_service.h"
#include "support/screen_cells.h"

namespace {

constexpr int kScreenMismatch = 3;
constexpr int kEndMismatch = 4;

// Records the calls FatalError makes; every file operation succeeds.
class RecordingFileService : public FileServiceBackend {
public:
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
    bool CurrentDirectory(std::string& directory) override {
        directory = "/share";
        return true;
    }
    int LastError() override { return 0; }
    std::int32_t StationSeconds() override { return 1000; }
    ClockSecondsMs StopwatchClock() override { return {}; }
    int ProcessId() override { return 4242; }
};

// What the ending process found wrong, shown by the parent when the exit code differs.
std::string problems;
std::vector<std::string> fileCalls;
std::vector<std::string> expectedFileCalls;

void Expect(int column, int row, const std::string& text, const std::string& attributes) {
    const int count = static_cast<int>(attributes.size() / 2);
    const std::string shownText = CellsText(column, row, count);
    const std::string shownAttributes = CellsAttributes(column, row, count);
    if (shownText != text || shownAttributes != attributes)
        problems += "row " + std::to_string(row) + " from column " + std::to_string(column) + ": [" + shownText +
                    "] " + shownAttributes + ", expected [" + text + "] " + attributes + "\n";
}

void Fail(int code) {
    std::fprintf(stderr, "%s%s", problems.c_str(), ScreenDump().c_str());
    std::fflush(stderr);
    _exit(code);
}

struct ErrorScreen {
    std::string message;  // UTF-8, as it stands on its row
    int messageRow = 12;
    int messageColumn = 5;
    bool monochrome = false;
};

ErrorScreen expected;

std::string Padded(const std::string& utf8, int width) {
    return utf8 + std::string(static_cast<std::size_t>(width) - cp437::FromUtf8(utf8).size(), ' ');
}

void CheckErrorScreen() {
    const std::uint8_t a = expected.monochrome ? 0x07 : 0x0E;
    const std::string window = RepeatedAttribute(a, 72);
    const std::string shade = RepeatedText("▓", 4);
    const std::string shadow = expected.monochrome ? RepeatedText("░", 2) : "▓▓";
    const std::string shadowAttributes = expected.monochrome ? "0707" : "0808";
    const std::string line = RepeatedText("─", 70);

    for (int row = 0; row < 8; ++row) Expect(0, row, RepeatedText("▓", 80), RepeatedAttribute(0x03, 80));
    Expect(0, 8, shade + "╔" + RepeatedText("═", 31) + " FEHLER " + RepeatedText("═", 31) + "╗" + shade,
           "03030303" + window + "03030303");
    auto interiorRow = [&](int row, const std::string& text) {
        Expect(0, row, shade + "║" + Padded(text, 70) + "║" + shadow + "▓▓",
               "03030303" + window + shadowAttributes + "0303");
    };
    interiorRow(9, std::string(26, ' ') + "Kritischer Fehler");
    Expect(0, 10, shade + "╟" + line + "╢" + shadow + "▓▓", "03030303" + window + shadowAttributes + "0303");
    interiorRow(11, "");
    const std::string messageLine = std::string(static_cast<std::size_t>(expected.messageColumn - 5), ' ') +
                                    expected.message;
    interiorRow(12, expected.messageRow == 12 ? messageLine : "");
    interiorRow(13, expected.messageRow == 13 ? messageLine : "");
    Expect(0, 14, shade + "╟" + line + "╢" + shadow + "▓▓", "03030303" + window + shadowAttributes + "0303");
    interiorRow(15, "Eine beliebige Taste verläßt das Programm");
    Expect(0, 16, shade + "╚" + RepeatedText("═", 70) + "╝" + shadow + "▓▓",
           "03030303" + window + shadowAttributes + "0303");
    Expect(0, 17, "▓▓▓▓▓▓" + (expected.monochrome ? RepeatedText("░", 72) : RepeatedText("▓", 72)) + "▓▓",
           RepeatedAttribute(0x03, 6) + RepeatedAttribute(expected.monochrome ? 0x07 : 0x08, 72) + "0303");
    for (int row = 18; row < 25; ++row) Expect(0, row, RepeatedText("▓", 80), RepeatedAttribute(0x03, 80));
    if (runState.videoMode != (expected.monochrome ? 7 : 3)) problems += "videoMode not set\n";
}

void CheckBlankEnd() {
    for (int row = 0; row < kScreenRows; ++row) Expect(0, row, std::string(80, ' '), RepeatedAttribute(0x03, 80));
    if (fileCalls != expectedFileCalls) {
        problems += "file calls:";
        for (const auto& call : fileCalls) problems += " [" + call + "]";
        problems += "\n";
    }
    if (!problems.empty()) Fail(kEndMismatch);
}

// Runs in the ending process: a fake terminal whose key arrives at the first look of the
// wait, after the screen was checked there.
void PrepareEnd(bool monochrome) {
    ResetRunState();
    ResetToolbox();
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.colours = !monochrome;
    terminal.onPoll = [&terminal] {
        CheckErrorScreen();
        if (!problems.empty()) Fail(kScreenMismatch);
        terminal.keys.push_back(kKeyF1);
    };
    fileCalls.clear();
    InstallFileService(std::make_unique<RecordingFileService>(&fileCalls));
    RegisterEndAction(CheckBlankEnd);
}

struct MessageCase {
    std::string message;  // UTF-8
    int row;
    int column;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.message); }

class FatalErrorScreen : public ::testing::TestWithParam<MessageCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FatalErrorScreen, ShowsTheMessageWaitsForAKeyAndLeavesBlank) {
    const MessageCase& c = GetParam();
    auto run = [&](bool monochrome) {
        PrepareEnd(monochrome);
        expected = {c.message.substr(c.message.front() == '\n' ? 1 : c.message.find_first_not_of(' ')), c.row,
                    c.column, monochrome};
        runState.tempPath = "temp5";
        expectedFileCalls = {"CloseAll", "Delete temp5"};
        FatalError(cp437::FromUtf8(c.message));
    };
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(kExitCode), "");
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(kExitCode), "");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FatalErrorScreen,
    ::testing::Values(MessageCase{"Parameter WAIT fehlerhaft", 12, 5},
                      MessageCase{"\nFilepointer nicht korrekt gesetzt Temp File", 13, 5},
                      MessageCase{"                    Es ist keine NETWARE SHELL geladen", 12, 25},
                      MessageCase{"Das Perf-File läßt sich nicht oeffnen (CREAT-RECHTE ?)", 12, 5}));

TEST(FatalError, CoversTheStartScreenAndWorksWithoutAnEnduranceFileName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        PrepareEnd(false);
        BuildScreen();
        expected = {"Das Status-File konnte nicht geöffnet werden", 12, 5, false};
        expectedFileCalls = {"CloseAll"};
        FatalError("Das Status-File konnte nicht geöffnet werden"_cp437);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(kExitCode), "");
}

TEST(FatalError, WithoutATerminalTheKeyWaitEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        ResetRunState();
        InstallTerminal(nullptr);
        ResetToolbox();
        fileCalls.clear();
        InstallFileService(std::make_unique<RecordingFileService>(&fileCalls));
        expectedFileCalls = {"CloseAll"};
        RegisterEndAction(CheckBlankEnd);
        FatalError("Parameter WAIT fehlerhaft"_cp437);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(kExitCode), "");
}

TEST(FatalError, QuietExitClosesTheMainWindowsAndLeavesBlank) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        PrepareEnd(false);
        BuildScreen();
        WinAktivieren(runState.AmpelWindow);
        runState.tempPath = "temp12";
        expectedFileCalls = {"CloseAll", "Delete temp12"};
        FatalError();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(kExitCode), "");
}

TEST(FatalError, QuietExitLeavesNoMainWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static WindowHandle header;
    static WindowHandle lamp;
    auto run = [] {
        PrepareEnd(false);
        BuildScreen();
        header = runState.HeaderWindow;
        lamp = runState.AmpelWindow;
        expectedFileCalls = {"CloseAll"};
        RegisterEndAction([] {
            // Closed handles are dead: activating them shows nothing.
            WinAktivieren(header);
            WinAktivieren(lamp);
            if (WinIsActive(header) || WinIsActive(lamp)) problems += "a closed window came back\n";
        });
        FatalError();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(kExitCode), "");
}

}  // namespace
