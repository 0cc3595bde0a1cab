// The endurance cycle over the real file service in a temporary directory (with faults
// injected below it), a fake terminal and the start screen's windows: what the window
// and the header show, what the endurance and status files hold, the key hand-over and
// the end of the run at every failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ground/cp437.h"
#include "platform/file_service.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/station_test.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/endurance_cycle.h"
#include "traffic/traffic_light.h"

namespace {

constexpr std::uint32_t kBytesPerCycle = 1179648;

// Shows on standard error what the screen holds whenever the program waits for a key,
// so a death test can match the message that the error screen gave before the end.
class ScreenDumpTerminal : public FakeTerminal {
public:
    void Draw(const ScreenCells& cells) override {
        FakeTerminal::Draw(cells);
        shown = cells;
    }
    int NextKey(int timeoutMs) override {
        if (timeoutMs == kWaitForKey) {
            for (int row = 0; row < kScreenRows; ++row) {
                std::string bytes;
                for (int column = 0; column < kScreenColumns; ++column)
                    bytes += static_cast<char>(shown[row * kScreenColumns + column].character);
                std::fprintf(stderr, "%s\n", cp437::ToUtf8(bytes).c_str());
            }
        }
        return FakeTerminal::NextKey(timeoutMs);
    }
    ScreenCells shown{};
};

std::string Padded(std::string text, std::size_t width = 74) {
    // Padding counts characters, and the pass mark takes three bytes in UTF-8.
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++shown;
    text.append(width - shown, ' ');
    return text;
}

// Interior rows of DauerTestWindow (76 x 15 at 2, 6: interior 74 x 13 at 3, 7) from
// `first` on, each padded to the interior's width.
ScreenRows DauerRows(int first, std::vector<std::string> rows) {
    for (std::string& row : rows) row = Padded(row);
    return {.column = 3, .row = 7 + first, .text = std::move(rows)};
}

std::string PassMarks(int count) {
    std::string marks;
    for (int i = 0; i < count; ++i) marks += "▒";
    return marks;
}

std::string StatusFileTail(std::size_t bytes) {
    std::string contents = ReadWholeFile(kStationStatusPath);
    return contents.size() < bytes ? contents : contents.substr(contents.size() - bytes);
}

class EnduranceCycleTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        auto terminal = std::make_unique<ScreenDumpTerminal>();
        this->terminal = terminal.get();
        InstallTerminal(std::move(terminal));
        ReadyToCycle();
    }

    // A key that arrives once the counter has reached `bytes`.
    void PressKeyAt(std::uint32_t bytes, int key) {
        terminal->onPoll = [this, bytes, key] {
            if (runState.totalBytes >= bytes && !pressed) {
                terminal->keys.push_back(key);
                pressed = true;
            }
        };
    }

    ScreenDumpTerminal* terminal = nullptr;
    bool pressed = false;
};

// Every pass must cross the network both ways: the endurance file, and nothing else of
// the cycle's, is opened for direct I/O.
TEST_F(EnduranceCycleTest, TheEnduranceFileIsOpenedForDirectIo) {
    EXPECT_EQ(RunEnduranceCycle(), 0);
    EXPECT_EQ(files->DirectIoNames(), std::vector<std::string>{"temp5"});
}

TEST_F(EnduranceCycleTest, ACompleteCycleShowsEveryBlockSizeAndLeavesOutcomeZero) {
    EXPECT_EQ(RunEnduranceCycle(), 0);

    EXPECT_EQ(runState.totalBytes, kBytesPerCycle);
    EXPECT_EQ(CellsText(64, 1, 12), "1.179.648   ");
    EXPECT_EQ(runState.pendingKeys.keyCount, 0);
    // Seventeen rows went into the 13-row window: the first four scrolled away.
    const std::vector<std::string> expected = {
        PassMarks(64),
        "Read/Write/Verify Overlayed  64 * 3072", PassMarks(64),
        "Read/Write/Verify Overlayed  64 * 2560", PassMarks(64),
        "Read/Write/Verify Overlayed  64 * 2048", PassMarks(64),
        "Read/Write/Verify Overlayed  64 * 1536", PassMarks(64),
        "Read/Write/Verify Overlayed  64 * 1024", PassMarks(64),
        "Read/Write/Verify Overlayed  64 * 512", PassMarks(64),
    };
    EXPECT_TRUE(ScreenShows(DauerRows(0, expected)));
    EXPECT_TRUE(WinIsActive(runState.DauerTestWindow));

    // Each size overwrote the beginning of the file and of the copy alike; 512 came last.
    std::string endurance = ReadWholeFile(directory / "temp5");
    ASSERT_EQ(endurance.size(), 4096u);
    EXPECT_EQ(endurance, std::string(runState.verifyCopy.begin(), runState.verifyCopy.end()));
    EXPECT_EQ(StatusFileTail(25), "Kein Fehler, Test l\x84uft\r\n");
}

TEST_F(EnduranceCycleTest, TheCounterGrowsByOneCycleEachTimeAndTheFileIsEmptiedAtEachStart) {
    RunEnduranceCycle();
    WriteWholeFile(directory / "temp5", std::string(6000, 'x'));
    RunEnduranceCycle();
    EXPECT_EQ(runState.totalBytes, 2 * kBytesPerCycle);
    EXPECT_EQ(CellsText(64, 1, 12), "2.359.296   ");
    EXPECT_EQ(ReadWholeFile(directory / "temp5").size(), 4096u);
}

TEST_F(EnduranceCycleTest, AKeyWaitingAtTheStartEndsTheCycleBeforeTheFirstWrite) {
    WriteWholeFile(directory / "temp5", "the last cycle's block");
    WriteWholeFile(kStationStatusPath, "the line of the last cycle\r\n");
    WinPrint("text of the last cycle\nand more");
    const std::string counterBefore = CellsText(64, 1, 15);
    terminal->keys.push_back(kKeyF3);
    const int writesBefore = files->Calls(FileCall::kWrite);

    EXPECT_EQ(RunEnduranceCycle(), 0);

    EXPECT_EQ(runState.pendingKeys.keyCount, 1);
    EXPECT_EQ(runState.pendingKeys.keys[0], kKeyF3);
    EXPECT_EQ(files->Calls(FileCall::kWrite), writesBefore);
    EXPECT_EQ(ReadWholeFile(directory / "temp5"), "");
    EXPECT_EQ(ReadWholeFile(kStationStatusPath), "the line of the last cycle\r\n");
    EXPECT_EQ(runState.totalBytes, 0u);
    EXPECT_EQ(CellsText(64, 1, 15), counterBefore);
    std::vector<std::string> rows(13, "");
    rows[1] = "Read/Write/Verify Overlayed  64 * 4096";
    EXPECT_TRUE(ScreenShows(DauerRows(0, rows)));
    // The first block was filled before the light was consulted.
    EXPECT_EQ(runState.enduranceBlock, runState.verifyCopy);
    EXPECT_NE(runState.verifyCopy, decltype(runState.verifyCopy){});
}

TEST_F(EnduranceCycleTest, AfterTheFirstPassTheHeaderShowsOneBlock) {
    PressKeyAt(1, kKeyF6);
    RunEnduranceCycle();
    EXPECT_EQ(runState.totalBytes, 4096u);
    EXPECT_EQ(CellsText(64, 1, 12), "0.004.096   ");
    EXPECT_TRUE(ScreenShows(DauerRows(2, {PassMarks(1)})));
    EXPECT_EQ(runState.pendingKeys.keyCount, 1);
    EXPECT_EQ(runState.pendingKeys.keys[0], kKeyF6);
}

struct CounterCase {
    std::uint32_t before;
    const char* leftOver;  // what an earlier pass left at column 64
    std::uint32_t after;
    const char* shown;     // columns 64 to 78 after one pass of 4096 bytes
};

void PrintTo(const CounterCase& c, std::ostream* out) { *out << c.before << " bytes before"; }

class EnduranceCounterTest : public EnduranceCycleTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(EnduranceCounterTest, TheCounterIsUnsignedAndWraps) {
    const CounterCase& c = GetParam();
    runState.totalBytes = c.before;
    ScreenPutText(64, 1, c.leftOver);
    terminal->onPoll = [this, &c] {
        if (runState.totalBytes != c.before && !pressed) {
            terminal->keys.push_back(kKeyF6);
            pressed = true;
        }
    };
    RunEnduranceCycle();
    EXPECT_EQ(runState.totalBytes, c.after);
    EXPECT_EQ(CellsText(64, 1, 15), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Counter, EnduranceCounterTest,
    ::testing::Values(CounterCase{4294963199u, "4294.963.199   ", 4294967295u, "4294.967.295   "},
                      // The three blanks wipe the end of the longer text that stood there.
                      CounterCase{4294967295u - 100, "4294.967.195   ", 3995u, "0.003.995      "},
                      CounterCase{999999u, "0.999.999   ", 1004095u, "1.004.095      "}));

TEST_F(EnduranceCycleTest, KeysAreHandedOverOneACycleAndNoneIsLost) {
    PressKeyAt(3 * 4096, kKeyF4);
    RunEnduranceCycle();
    ASSERT_EQ(runState.pendingKeys.keyCount, 1);
    EXPECT_EQ(runState.pendingKeys.keys[0], kKeyF4);
    EXPECT_EQ(runState.totalBytes, 3u * 4096u);

    // Typed quickly, two keys: the first ends this cycle, the second the next one.
    runState.pendingKeys.keyCount = 0;
    terminal->onPoll = nullptr;
    terminal->keys = {kKeyF1, kKeyF2};
    RunEnduranceCycle();
    ASSERT_EQ(runState.pendingKeys.keyCount, 1);
    EXPECT_EQ(runState.pendingKeys.keys[0], kKeyF1);
    runState.pendingKeys.keyCount = 0;
    RunEnduranceCycle();
    ASSERT_EQ(runState.pendingKeys.keyCount, 1);
    EXPECT_EQ(runState.pendingKeys.keys[0], kKeyF2);
    EXPECT_EQ(runState.totalBytes, 3u * 4096u);
}

TEST_F(EnduranceCycleTest, TheLampWindowIsHiddenAndTheEnduranceWindowBroughtToTheFront) {
    // Row 22 lies below the endurance window: only the lamp window reaches it.
    const std::string rowWithoutLamp = ScreenRowText(22);
    const std::string attributesWithoutLamp = ScreenRowAttributes(22);
    WinAktivieren(runState.AmpelWindow);
    ASSERT_NE(ScreenRowText(22), rowWithoutLamp);
    terminal->keys.push_back(kKeyF6);
    RunEnduranceCycle();
    EXPECT_TRUE(WinIsActive(runState.DauerTestWindow));
    EXPECT_TRUE(ScreenShows({.row = 22, .text = {rowWithoutLamp}, .attributes = {attributesWithoutLamp}}));
    EXPECT_TRUE(ScreenShows(DauerRows(1, {"Read/Write/Verify Overlayed  64 * 4096"})));
}

TEST_F(EnduranceCycleTest, WithWaitOnTheLightIsConsultedAtEachSizeAndHalfWayThrough) {
    runState.WAIT = 1;
    WriteWholeFile(runState.ampelPath, std::string("gruen\0", 6));
    AmpelBuffer light{};
    // The first looks open the kept handle and meet the direct-transfer fallback.
    ReadAmpel(light);
    ReadAmpel(light);
    const int readsBefore = files->Calls(FileCall::kRead);
    ReadAmpel(light);
    const int readsPerLook = files->Calls(FileCall::kRead) - readsBefore;
    ASSERT_GT(readsPerLook, 0);

    runState.WAIT = 0;
    const int callsBefore = files->CallsOn("ampel");
    int reads = files->Calls(FileCall::kRead);
    int opens = files->Calls(FileCall::kOpen);
    RunEnduranceCycle();
    EXPECT_EQ(files->CallsOn("ampel"), callsBefore);
    const int readsWithoutWait = files->Calls(FileCall::kRead) - reads;
    const int opensWithoutWait = files->Calls(FileCall::kOpen) - opens;

    // With WAIT each look is one read through the light's kept handle, and no open.
    runState.WAIT = 1;
    reads = files->Calls(FileCall::kRead);
    opens = files->Calls(FileCall::kOpen);
    RunEnduranceCycle();
    EXPECT_EQ(files->Calls(FileCall::kRead) - reads - readsWithoutWait, 16 * readsPerLook);
    EXPECT_EQ(files->Calls(FileCall::kOpen) - opens, opensWithoutWait);
    EXPECT_EQ(runState.totalBytes, 2 * kBytesPerCycle);
}

// Every clock reading a minute after the last, so each consultation's first sample is
// taken and records the counter as it stood then.
TEST_F(EnduranceCycleTest, TheThroughputIsSampledBeforeEachSizeAndAfterHalfItsPasses) {
    files->secondsPerReading = 60;
    PressKeyAt(33 * 4096, kKeyF6);
    RunEnduranceCycle();
    EXPECT_EQ(runState.lastSampleBytes, 32u * 4096u) << "32 passes run before the consultation";

    runState.pendingKeys.keyCount = 0;
    runState.totalBytes = 0;
    runState.lastSampleBytes = 0;
    pressed = false;
    PressKeyAt(64 * 4096, kKeyF6);
    RunEnduranceCycle();
    EXPECT_EQ(runState.lastSampleBytes, 64u * 4096u) << "the next size consults before its first pass";
    EXPECT_TRUE(ScreenShows(DauerRows(3, {"Read/Write/Verify Overlayed  64 * 3584"})));
}

struct FailureCase {
    const char* name;
    FileFault fault;
    const char* statusEnd;  // the end of the status line, CR LF included
    const char* message;    // a regular expression for the error screen
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class EnduranceFailureTest : public EnduranceCycleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EnduranceFailureTest, EndsTheRunWithItsOutcome) {
    const FailureCase& c = GetParam();
    GTEST_FLAG_SET(death_test_style, "fast");  // the parent reads what the child left
    WriteWholeFile(kStationStatusPath, "the line of the last cycle\r\n");
    files->Inject(c.fault);
    EXPECT_EXIT(RunEnduranceCycle(), ::testing::ExitedWithCode(255), c.message);
    EXPECT_EQ(StatusFileTail(std::string(c.statusEnd).size()), c.statusEnd);
    EXPECT_FALSE(files->Exists("temp5")) << "the end of the run deletes the endurance file";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EnduranceFailureTest,
    ::testing::Values(
        FailureCase{"OpenRefused", {.call = FileCall::kOpen, .errorNumber = EACCES, .namePrefix = "temp"},
                    "Datei nicht gefunden\r\n", "Das Temp-File kann nicht angelegt werden \\(CREAT-RECHT \\?\\)"},
        FailureCase{"ShortWrite", {.call = FileCall::kWrite, .after = 100, .shortCount = 1000, .namePrefix = "temp"},
                    "Schreiben nicht m\x94glich\r\n",
                    "Das Temp-File kann nicht beschrieben werden \\(SCHREIB-RECHTE \\?\\)"},
        FailureCase{"DiskFull", {.call = FileCall::kWrite, .errorNumber = ENOSPC, .namePrefix = "temp"},
                    "Schreiben nicht m\x94glich\r\n",
                    "Das Temp-File kann nicht beschrieben werden \\(SCHREIB-RECHTE \\?\\)"},
        FailureCase{"ShortRead", {.call = FileCall::kRead, .after = 200, .shortCount = 511, .namePrefix = "temp"},
                    "Zu wenig Daten gelesen\r\n", "Es wurden zuwenig Daten gelesen \\(ETHERNET-BOARD OK \\?\\)"},
        // The seek before the read is not looked at: the read from where the write ended
        // comes back short.
        FailureCase{"SecondSeekFails", {.call = FileCall::kSeek, .after = 1, .errorNumber = EINVAL, .namePrefix = "temp"},
                    "Zu wenig Daten gelesen\r\n", "Es wurden zuwenig Daten gelesen \\(ETHERNET-BOARD OK \\?\\)"},
        FailureCase{"ByteDiffers",
                    {.call = FileCall::kRead, .after = 300, .flipOffset = 17, .flipMask = 0x04, .namePrefix = "temp"},
                    "Verify Fehler\r\n", "Verify Error beim zweiten lesen \\(ETHERNET-BOARD OK \\?\\)"},
        // A station stopped here must not go on saying that its test runs.
        FailureCase{"FirstSeekFails", {.call = FileCall::kSeek, .after = 40, .errorNumber = EINVAL, .namePrefix = "temp"},
                    "Unbekannter Fehler\r\n", "Filepointer nicht korrekt gesetzt Temp File"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A server that went away inside a pass, its dialog answered, may have lost the block it
// had acknowledged: a short read or a difference then is the server's, and the pass is
// done again before the board is blamed. Met again without the dialog, it is the board's.
TEST_F(EnduranceCycleTest, APassThatMetTheDialogIsDoneAgainBeforeTheBoardIsBlamed) {
    int strikes = 0;
    auto serverWentAway = [&strikes] {
        if (++strikes == 1) ++runState.serverComebacks;
    };
    files->Inject({.call = FileCall::kRead, .after = 200, .shortCount = 511, .namePrefix = "temp",
                   .meanwhile = serverWentAway});
    files->Inject({.call = FileCall::kRead, .after = 300, .flipOffset = 17, .flipMask = 0x04, .namePrefix = "temp",
                   .meanwhile = [] { ++runState.serverComebacks; }});
    EXPECT_EQ(RunEnduranceCycle(), 0);
    EXPECT_EQ(StatusFileTail(25), "Kein Fehler, Test l\x84uft\r\n");
    EXPECT_EQ(runState.cyclesCompleted, 1u);

    // The server came back at the light's look half-way through a size, before the pass
    // whose read then comes back short: that return counts for the pass too.
    files->ClearFaults();
    WriteWholeFile("ampel", std::string("gruen\0", 6));
    // The first look reads the light twice (direct refused here, then the fallback).
    files->Inject({.call = FileCall::kRead, .after = 2, .namePrefix = "ampel",
                   .meanwhile = [] { ++runState.serverComebacks; }});
    files->Inject({.call = FileCall::kRead, .after = 32, .shortCount = 0, .namePrefix = "temp"});
    runState.WAIT = 1;
    EXPECT_EQ(RunEnduranceCycle(), 0);
    runState.WAIT = 0;
    EXPECT_EQ(runState.cyclesCompleted, 2u);

    GTEST_FLAG_SET(death_test_style, "fast");
    strikes = 0;
    files->ClearFaults();
    files->Inject({.call = FileCall::kRead, .after = 10, .times = -1, .shortCount = 511, .namePrefix = "temp",
                   .meanwhile = serverWentAway});
    EXPECT_EXIT(RunEnduranceCycle(), ::testing::ExitedWithCode(255), "zuwenig Daten gelesen");
    EXPECT_EQ(StatusFileTail(24), "Zu wenig Daten gelesen\r\n");
}

// Every byte of every block is compared: a difference in the first, a middle or the last
// byte of any of the eight sizes ends the run, and the report names that size and byte.
struct ComparedByte {
    std::int16_t blockSize;
    long offset;
};

void PrintTo(const ComparedByte& c, std::ostream* out) { *out << "byte " << c.offset << " of " << c.blockSize; }

std::vector<ComparedByte> FirstMiddleAndLastByteOfEachSize() {
    std::vector<ComparedByte> cases;
    for (std::int16_t size = 4096; size >= 512; size -= 512)
        for (long offset : {0L, size / 2L, size - 1L}) cases.push_back({size, offset});
    return cases;
}

std::string OnlyVerifyReport() {
    std::vector<std::filesystem::path> reports;
    if (std::filesystem::is_directory("verify"))
        for (const auto& entry : std::filesystem::directory_iterator("verify")) reports.push_back(entry.path());
    return reports.size() == 1 ? ReadWholeFile(reports.front()) : std::to_string(reports.size()) + " reports";
}

class EnduranceComparedByteTest : public EnduranceCycleTest, public ::testing::WithParamInterface<ComparedByte> {};

TEST_P(EnduranceComparedByteTest, ADifferenceThereEndsTheRunWithVerifyFehler) {
    const ComparedByte& c = GetParam();
    GTEST_FLAG_SET(death_test_style, "fast");
    // Ten passes into the size: each pass reads the block back once.
    const int readsBefore = (4096 - c.blockSize) / 512 * 64 + 10;
    files->Inject({.call = FileCall::kRead, .after = readsBefore, .flipOffset = c.offset, .flipMask = 0x80, .namePrefix = "temp"});
    EXPECT_EXIT(RunEnduranceCycle(), ::testing::ExitedWithCode(255),
                "Verify Error beim zweiten lesen \\(ETHERNET-BOARD OK \\?\\)");
    EXPECT_EQ(StatusFileTail(15), "Verify Fehler\r\n");
    const std::string report = OnlyVerifyReport();
    EXPECT_NE(report.find("pass 10\n"), std::string::npos) << report;
    EXPECT_NE(report.find("block size:        " + std::to_string(c.blockSize) + " bytes"), std::string::npos) << report;
    EXPECT_NE(report.find("first difference:  offset " + std::to_string(c.offset) + " "), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(EveryBlockSize, EnduranceComparedByteTest, ::testing::ValuesIn(FirstMiddleAndLastByteOfEachSize()),
                         [](const ::testing::TestParamInfo<ComparedByte>& info) {
                             const ComparedByte& c = info.param;
                             const char* where = c.offset == 0 ? "First" : c.offset == c.blockSize - 1 ? "Last" : "Middle";
                             return std::string(where) + "ByteOf" + std::to_string(c.blockSize);
                         });

}  // namespace
