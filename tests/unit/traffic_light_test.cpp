// The traffic light: the AMPEL file on real files in a temporary directory, the lamp's
// attributes in colour and monochrome over the start screen's lamp window, and the hold
// of WaitForGreen on a fake clock that the keyboard's polls move on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ends/signal_end.h"
#include "ground/program_exit.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "support/fake_file_service.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/temp_directory.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/run_end.h"
#include "traffic/traffic_light.h"

namespace {

using namespace std::string_literals;

// Files are compared byte for byte through this, because bytes left behind the first NUL matter in
// these tests: "rot" written over "gruen" leaves "rot\0n\0", not "rot\0".
std::string Bytes(const std::string& path) { return ReadWholeFile(path); }
// Built from pointer and size, so the text does not stop at the first NUL and a comparison covers
// the whole buffer.
std::string BufferText(const AmpelBuffer& buffer) { return std::string(buffer.data(), buffer.size()); }
// The subtraction is unsigned: a text longer than the buffer would wrap to a huge count and make
// std::string throw. The longest expected text must therefore be cut to the buffer size first, as
// the OverLong case does.
std::string Padded(const std::string& bytes) { return bytes + std::string(kAmpelBufferBytes - bytes.size(), '\0'); }

class TrafficLightTest : public ::testing::Test {
protected:
    // The resets come first, because the paths, WAIT and the clock set below are the state the
    // tests start from. A fixture that derives from this one has to call this before it builds the
    // screen.
    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        terminal = &InstallFakeTerminal();
        runState.ampelPath = dir / "ampel";
        runState.WAIT = 1;
        runState.tempPath = "temp5";
        fake->seconds = 1000;
        // The lamp's pauses run on the station clock: each look at the keyboard is a second.
        terminal->onPoll = [this] { ++fake->seconds; };
    }
    // The video mode is the terminal's, decided when it is installed.
    void UseMonochrome() {
        // The hook is carried over to the newly installed terminal. Without it the keyboard polls
        // would no longer move the clock, and the lamp's pauses, which run on that clock, would
        // not end. Call this before BuildScreen, so that the screen is drawn on the terminal that
        // is examined later.
        std::function<void()> onPoll = terminal->onPoll;
        terminal = &InstallFakeTerminal(FakeColours::kNone);
        terminal->onPoll = onPoll;
    }

    // Members are destroyed in reverse order, so the fake file service goes before the directory
    // its files lie in.
    TempDirectory dir;
    ScopedFakeFileService fake;
    // Not owned here. It refers to the terminal installed last, and UseMonochrome points it at a
    // new one.
    FakeTerminal* terminal = nullptr;
};

// ReadAmpel over the files a station may find.

struct FileCase {
    // Becomes the suffix of the test's name, so it has to be unique in its table and made of
    // letters, digits or underscores.
    const char* name;
    bool exists;
    std::string contents;
    std::string bufferAfter;  // without the NULs that fill the rest
    std::string fileAfter;
    // Expected answer of AmpelIsGreen for the buffer just read: lower case counts, and text after
    // the five letters does not disturb it.
    bool green;
};

// googletest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class ReadAmpelTest : public TrafficLightTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadAmpelTest, ReadsOrRepairsTheFile) {
    const FileCase& c = GetParam();
    if (c.exists) WriteWholeFile(runState.ampelPath, c.contents);
    AmpelBuffer buffer;
    // A byte that ReadAmpel leaves untouched stays '#' and fails the comparison with the NUL
    // padding.
    buffer.fill('#');

    // The result is 1 for a missing and an empty file too: both are repaired to "gruen" with its
    // NUL, and the buffer then holds what was written. Files with other contents keep their bytes,
    // even when the text is no known state.
    EXPECT_EQ(ReadAmpel(buffer), 1);
    EXPECT_EQ(BufferText(buffer), Padded(c.bufferAfter));
    EXPECT_EQ(Bytes(runState.ampelPath), c.fileAfter);
    EXPECT_EQ(AmpelIsGreen(buffer), c.green);
}

// 5 + 95 = 100 bytes, more than the 80 that are expected back. The s suffix keeps the NUL inside
// the string; a plain literal converted to std::string would end at "gelb".
const std::string kLong = "gelb\0"s + std::string(95, 'x');

// RedOverGreen is what a red write leaves on a green file: the four bytes "rot\0" cover "grue",
// and "n\0" remains. It must read as not green although the tail comes from the green text. Torn
// has two bytes, so it is not empty and is not repaired to green.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadAmpelTest,
    ::testing::Values(FileCase{"Missing", false, "", "gruen", "gruen\0"s, true},
                      FileCase{"Empty", true, "", "gruen", "gruen\0"s, true},
                      FileCase{"Green", true, "gruen\0"s, "gruen", "gruen\0"s, true},
                      FileCase{"Capitals", true, "GRUEN\0"s, "GRUEN", "GRUEN\0"s, false},
                      FileCase{"GreenPrefix", true, "gruenlich", "gruenlich", "gruenlich", true},
                      FileCase{"RedOverGreen", true, "rot\0n\0"s, "rot\0n"s, "rot\0n\0"s, false},
                      FileCase{"OverLong", true, kLong, kLong.substr(0, 80), kLong, false},
                      // A station that died mid-write: nothing of an earlier read fills it up.
                      FileCase{"Torn", true, "gr", "gr", "gr", false}),
    [](const auto& info) { return std::string(info.param.name); });

// If the second read left the old bytes in place, "gru" followed by the "en" of the first read
// would give "gruen" and let the station pass on a half-written file. The first read has to be
// green, or the test would prove nothing, hence the ASSERT.
TEST_F(TrafficLightTest, ATornFileIsNotCompletedByTheReadBefore) {
    WriteWholeFile(runState.ampelPath, "gruen\0"s);
    AmpelBuffer buffer;
    ReadAmpel(buffer);
    ASSERT_TRUE(AmpelIsGreen(buffer));

    WriteWholeFile(runState.ampelPath, "gru");
    ReadAmpel(buffer);
    EXPECT_FALSE(AmpelIsGreen(buffer));
    EXPECT_EQ(BufferText(buffer), Padded("gru"));
}

// A look is one read through a handle kept open; every doubt of that handle sends the
// look to the name, as every look once went. What each doubt is on a share: a server
// gone, a handle gone stale over a reconnect, and a losing connection's read of nothing,
// which must never read as an empty light and so be written green.
struct KeptHandleDoubt {
    const char* name;
    int errorNumber;
    long shortCount;
};

void PrintTo(const KeptHandleDoubt& c, std::ostream* out) { *out << c.name; }

class KeptLightTest : public TrafficLightTest, public ::testing::WithParamInterface<KeptHandleDoubt> {};

int dialogsAsked = 0;
bool CountDialog(int) {
    ++dialogsAsked;
    return false;
}

TEST_P(KeptLightTest, ADoubtOfTheKeptHandleIsAnsweredByTheName) {
    const KeptHandleDoubt& c = GetParam();
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    AmpelBuffer buffer;
    ASSERT_EQ(ReadAmpel(buffer), 1);
    ASSERT_EQ(ReadAmpel(buffer), 1);
    dialogsAsked = 0;
    InstallCriticalErrorHandler(CountDialog);
    const int opens = fake->Calls(FileCall::kOpen);
    fake->Inject({.call = FileCall::kRead, .errorNumber = c.errorNumber, .shortCount = c.shortCount, .namePrefix = "ampel"});

    EXPECT_EQ(ReadAmpel(buffer), 1);
    InstallCriticalErrorHandler(nullptr);
    EXPECT_EQ(BufferText(buffer), Padded("rot\0n"s));
    EXPECT_EQ(Bytes(runState.ampelPath), "rot\0n\0"s);
    EXPECT_EQ(dialogsAsked, 0);
    EXPECT_GT(fake->Calls(FileCall::kOpen), opens) << "looked up by the name";

    // And kept again: the next look opens nothing.
    const int reopened = fake->Calls(FileCall::kOpen);
    ReadAmpel(buffer);
    EXPECT_EQ(fake->Calls(FileCall::kOpen), reopened);
    EXPECT_EQ(BufferText(buffer), Padded("rot\0n"s));
}

INSTANTIATE_TEST_SUITE_P(Doubts, KeptLightTest,
                         ::testing::Values(KeptHandleDoubt{"ServerGone", EIO, -1},
                                           KeptHandleDoubt{"StaleAfterReconnect", ESTALE, -1},
                                           KeptHandleDoubt{"ReadOfNothing", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A light put in place of the old one under its name (another tool, a copy put back):
// the kept handle still reads the old file, so a look matches it against the name every
// few seconds, and a look that decides a measurement at once.
// A green light read through the kept handle, then a red one put in its place.
void ReadGreenThenReplaceItWithRed() {
    WriteWholeFile(runState.ampelPath, "gruen\0"s);
    AmpelBuffer buffer;
    ReadAmpel(buffer);
    ASSERT_TRUE(AmpelIsGreen(buffer));
    WriteWholeFile(runState.ampelPath + ".new", "rot\0\0\0"s);
    ASSERT_EQ(std::rename((runState.ampelPath + ".new").c_str(), runState.ampelPath.c_str()), 0);
}

TEST_F(TrafficLightTest, ALightReplacedUnderItsNameIsReadAfterTheNextMatch) {
    ReadGreenThenReplaceItWithRed();
    AmpelBuffer buffer;
    fake->seconds += 5;
    ReadAmpel(buffer);
    EXPECT_EQ(BufferText(buffer), Padded("rot"));
}

TEST_F(TrafficLightTest, ALookThatDecidesAMeasurementMatchesTheNameAtOnce) {
    ReadGreenThenReplaceItWithRed();

    runState.WAIT = 0;
    EXPECT_EQ(TakeLightInTurn(), LightTaking::kNotGreen);
    EXPECT_EQ(Bytes(runState.ampelPath), "rot\0\0\0"s);
}

// Another station's write must be seen, not this station's cached page: the light is
// read with direct I/O, every time.
TEST_F(TrafficLightTest, TheLightIsReadWithDirectIo) {
    WriteWholeFile(runState.ampelPath, "rot\0"s);
    AmpelBuffer buffer;
    ReadAmpel(buffer);
    ReadAmpel(buffer);
    // The whole list is compared, so two reads must give exactly two direct opens of this path; a
    // read served from an earlier handle or buffer would leave an entry out.
    EXPECT_EQ(fake->DirectIoNames(), (std::vector<std::string>{runState.ampelPath, runState.ampelPath}));
}

// The lengths go 4, 3, 5, 4, so a shorter text follows a longer one twice and leftovers in the
// reused buffer would show. The last byte of the state is cut off because Padded supplies the NUL
// again.
TEST_F(TrafficLightTest, ReadsSeeEveryWriteOfAnotherStation) {
    AmpelBuffer buffer;
    for (const std::string& state : {"gelb\0"s, "rot\0"s, "gruen\0"s, "gelb\0"s}) {
        WriteWholeFile(runState.ampelPath, state);
        ReadAmpel(buffer);
        EXPECT_EQ(BufferText(buffer), Padded(state.substr(0, state.size() - 1)));
    }
}

struct UnreadableCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they change
    // beyond the path has to be reached through runState.
    void (*make)(const std::string& path);
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class UnreadableAmpelTest : public TrafficLightTest, public ::testing::WithParamInterface<UnreadableCase> {};

// The result 0 tells the failure, and the buffer still holds a complete "rot" with NULs behind it.
// A caller that looks at the buffer alone therefore sees a light that is not green.
TEST_P(UnreadableAmpelTest, ReadsAsRed) {
    GetParam().make(runState.ampelPath);
    AmpelBuffer buffer;
    buffer.fill('#');
    EXPECT_EQ(ReadAmpel(buffer), 0);
    EXPECT_EQ(BufferText(buffer), Padded("rot"));
}

// The Fifo case also guards against waiting: a blocking open for reading of a FIFO without a
// writer does not return, so the test would hang instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Names, UnreadableAmpelTest,
    ::testing::Values(UnreadableCase{"Directory", [](const std::string& p) { mkdir(p.c_str(), 0777); }},
                      UnreadableCase{"Fifo", [](const std::string& p) { mkfifo(p.c_str(), 0666); }},
                      UnreadableCase{"NoFolder", [](const std::string& p) {
                                         // The path itself is moved, from "ampel" to
                                         // "ampel.d/ampel", whose folder does not exist. So the
                                         // file cannot be created either, unlike in the Missing
                                         // case, where the repair succeeds.
                                         runState.ampelPath = p + ".d/ampel";
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty plain file is repaired to green and gives 1. Behind a symbolic link the same empty file
// gives 0 and "rot", and the target must stay at zero bytes.
TEST_F(TrafficLightTest, AnEmptyFileBehindALinkIsNotWrittenThrough) {
    std::string target = dir / "elsewhere";
    WriteWholeFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), runState.ampelPath.c_str()), 0);
    AmpelBuffer buffer;
    EXPECT_EQ(ReadAmpel(buffer), 0);
    EXPECT_EQ(BufferText(buffer), Padded("rot"));
    EXPECT_EQ(Bytes(target), "");
}

// WriteAmpel.

struct WriteCase {
    const char* name;
    bool exists;
    std::string contents;
    std::string state;
    std::string fileAfter;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteAmpelTest : public TrafficLightTest, public ::testing::WithParamInterface<WriteCase> {};

// BuildScreen has to run before WriteAmpel, because a successful write also brings up the lamp
// window, which the last check looks for.
TEST_P(WriteAmpelTest, PutsTheTextAndItsNulAtTheStartWithoutShortening) {
    const WriteCase& c = GetParam();
    BuildScreen();
    if (c.exists) WriteWholeFile(runState.ampelPath, c.contents);
    EXPECT_EQ(WriteAmpel(c.state), 1);
    EXPECT_EQ(Bytes(runState.ampelPath), c.fileAfter);
    EXPECT_TRUE(WinIsActive(runState.AmpelWindow));
}

// The text and its NUL replace bytes from offset 0 and the rest of the file stays: "gruen\0" is
// six bytes and leaves "xyz" behind it. YellowIntoMissing ends with six bytes, although "gelb" and
// its NUL are five; that is the same result as yellow written over an existing "gruen\0".
INSTANTIATE_TEST_SUITE_P(
    States, WriteAmpelTest,
    ::testing::Values(WriteCase{"RedOverGreen", true, "gruen\0"s, "rot", "rot\0n\0"s},
                      WriteCase{"YellowOverRed", true, "rot\0n\0"s, "gelb", "gelb\0\0"s},
                      WriteCase{"GreenOverYellow", true, "gelb\0\0"s, "gruen", "gruen\0"s},
                      WriteCase{"GreenOverCapitals", true, "GRUEN\0xyz"s, "gruen", "gruen\0xyz"s},
                      WriteCase{"YellowIntoMissing", false, "", "gelb", "gelb\0\0"s}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing folder is the mild failure: WriteAmpel returns 0 and the run goes on, with neither
// lamp nor message on the screen. A file that exists but cannot be opened ends the run instead, as
// the tests below show.
TEST_F(TrafficLightTest, WriteIntoAFolderThatIsMissingDoesNothing) {
    BuildScreen();
    // Taken after BuildScreen and before the write, so a difference can come from WriteAmpel
    // alone.
    const ScreenSnapshot before = TakeScreenSnapshot();
    runState.ampelPath = dir / "missing/ampel";

    EXPECT_EQ(WriteAmpel(kLampRed), 0);
    EXPECT_FALSE(WinIsActive(runState.AmpelWindow));
    EXPECT_TRUE(ScreenShows(AllRowsOf(before)));
}

// The fatal paths show their message in the error window, which waits for a key; the
// child prints the screen then, so the message can be matched.
void PrintScreenAtKeyWait(FakeTerminal& terminal) {
    // Queued before the message appears, so the error window finds a key and the child goes on to
    // its exit instead of waiting.
    terminal.keys.push_back(kKeyEnter);
    // This takes the place of the hook that moves the clock. It is called inside EXPECT_EXIT, so
    // the change stays in the child process. EXPECT_EXIT matches its pattern against stderr, hence
    // the output there.
    terminal.onPoll = [] {
        for (int row = 0; row < kScreenRows; ++row) std::fprintf(stderr, "%s\n", ScreenRowText(row).c_str());
    };
}

// The FIFO exists but has no reader, so it stands for a light file that is there and cannot be
// opened for writing. The parentheses and question mark of the message are escaped because the
// expected text is a regular expression.
TEST_F(TrafficLightTest, AFileThatCannotBeOpenedForWritingEndsTheRun) {
    BuildScreen();
    mkfifo(runState.ampelPath.c_str(), 0666);
    EXPECT_EXIT(
        {
            PrintScreenAtKeyWait(*terminal);
            WriteAmpel(kLampRed);
        },
        ::testing::ExitedWithCode(255), "Das File \"ampel\" kann nicht angelegt werden \\(CREAT-RECHTE \\?\\)");
}

// The target holds a valid green light, so the refusal is due to the link and not to the contents.
// The target is checked after the child has ended and must not have become red.
TEST_F(TrafficLightTest, ALinkIsNotWrittenThrough) {
    BuildScreen();
    std::string target = dir / "elsewhere";
    WriteWholeFile(target, "gruen\0"s);
    ASSERT_EQ(symlink(target.c_str(), runState.ampelPath.c_str()), 0);
    EXPECT_EXIT(
        {
            PrintScreenAtKeyWait(*terminal);
            WriteAmpel(kLampRed);
        },
        ::testing::ExitedWithCode(255), "CREAT-RECHTE");
    EXPECT_EQ(Bytes(target), "gruen\0"s);
}

struct WriteFault {
    const char* name;
    FileFault fault;
};

void PrintTo(const WriteFault& c, std::ostream* out) { *out << c.name; }

class ShortWriteTest : public TrafficLightTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(ShortWriteTest, EndsTheRun) {
    BuildScreen();
    WriteWholeFile(runState.ampelPath, "gruen\0"s);
    // Set before EXPECT_EXIT, so the child starts with the fault in place.
    fake->Inject(GetParam().fault);
    EXPECT_EXIT(
        {
            PrintScreenAtKeyWait(*terminal);
            WriteAmpel(kLampRed);
        },
        ::testing::ExitedWithCode(255), "Schreibfehler im File \"ampel\" \\(SCHREIB-RECHTE \\?\\)");
}

// Three different failures lead to one message and exit code 255: two bytes taken where "rot" and
// its NUL need four, a write refused outright, and a sync that fails after the write itself went
// through.
INSTANTIATE_TEST_SUITE_P(
    Faults, ShortWriteTest,
    ::testing::Values(WriteFault{"Short", {.call = FileCall::kWrite, .shortCount = 2, .namePrefix = "ampel"}},
                      WriteFault{"Refused", {.call = FileCall::kWrite, .errorNumber = ENOSPC, .namePrefix = "ampel"}},
                      // Not on the server is not written.
                      WriteFault{"NotSynced", {.call = FileCall::kSync, .errorNumber = ENOSPC, .namePrefix = "ampel"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ShowLamp: only attributes change, in the lamp's rectangle.

struct LampCase {
    // 2 is red, 1 yellow and 0 green. Other numbers, such as 5 and -1 in the table, light nothing
    // but still show the window.
    int lamp;
    bool mono;
    // With -1 for both ends no row is lit: row 3 is at or above -1 but not at or below it.
    int litTop;     // absolute rows of the lit rectangle; -1 none
    int litBottom;
    // Two hex digits for the attribute of one cell. It may be empty when no row is lit, as it is
    // then not used.
    const char* lit;
    const char* base;
};

void PrintTo(const LampCase& c, std::ostream* out) { *out << "lamp " << c.lamp << (c.mono ? ", monochrome" : ", colour"); }

class ShowLampTest : public TrafficLightTest, public ::testing::WithParamInterface<LampCase> {};

TEST_P(ShowLampTest, LightsOneRectangle) {
    const LampCase& c = GetParam();
    if (c.mono) UseMonochrome();
    BuildScreen();
    // The window is shown once without a lamp to record its text, then hidden, so that its being
    // active later is the work of ShowLamp.
    WinAktivieren(runState.AmpelWindow);
    const ScreenSnapshot unlit = TakeScreenSnapshot();
    WinHide(runState.AmpelWindow);
    // A lamp lit before is put out first.
    ShowLamp(c.lamp == 2 ? 1 : 2);

    ShowLamp(c.lamp);

    EXPECT_TRUE(WinIsActive(runState.AmpelWindow));
    // Text alone is compared here, since the attributes are meant to differ; they are checked cell
    // by cell below.
    EXPECT_TRUE(ScreenShows({.text = unlit.text}));
    // From the frame on the left to the blank column beside the lamps.
    ScreenRows lamps = {.column = 58, .row = 3};
    // Rows 3 to 22 cover the three lamps, so a lamp left lit from the call before shows up as
    // well.
    for (int row = 3; row <= 22; ++row) {
        const bool lit = row >= c.litTop && row <= c.litBottom;
        // One cell at column 58, sixteen at 59 to 74 and one at 75, two digits each. For the red
        // lamp, row 3 reads "03", then sixteen times "0C", then "03"; row 10 is "03" throughout,
        // although the yellow lamp was lit just before.
        lamps.attributes.push_back(c.base + RepeatedText(lit ? c.lit : c.base, 16) + c.base);
    }
    EXPECT_TRUE(ScreenShows(lamps));
}

// The rectangles meet without a gap: rows 3 to 9, 10 to 16 and 17 to 22, the last one a row
// shorter. In monochrome the three lamps share one attribute, so there the position alone tells
// them apart.
INSTANTIATE_TEST_SUITE_P(Lamps, ShowLampTest,
                         ::testing::Values(LampCase{2, false, 3, 9, "0C", "03"}, LampCase{1, false, 10, 16, "0E", "03"},
                                           LampCase{0, false, 17, 22, "02", "03"}, LampCase{2, true, 3, 9, "87", "07"},
                                           LampCase{1, true, 10, 16, "87", "07"}, LampCase{0, true, 17, 22, "87", "07"},
                                           LampCase{5, false, -1, -1, "", "03"}, LampCase{-1, true, -1, -1, "", "07"}));

TEST_F(TrafficLightTest, GreenComesAfterRedAndYellowTogether) {
    BuildScreen();
    std::vector<std::string> seen;
    // Replaces the fixture's hook, so it has to move the clock itself; otherwise the pause with
    // red and yellow lit would not end.
    terminal->onPoll = [&] {
        // Column 59 is the first cell inside the lamps, and a cell takes two digits, hence offset
        // 118. Rows 3, 10 and 17 are the top rows of red, yellow and green.
        std::string red = ScreenRowAttributes(3).substr(59 * 2, 2);
        std::string yellow = ScreenRowAttributes(10).substr(59 * 2, 2);
        std::string green = ScreenRowAttributes(17).substr(59 * 2, 2);
        std::string state = red + yellow + green;
        if (seen.empty() || seen.back() != state) seen.push_back(state);
        ++fake->seconds;
    };
    ShowLamp(0);
    // Added without a check for repeats: ShowLamp must return without a further look at the
    // keyboard once green is lit. Had the hook seen "030302" already, the list would hold it twice
    // and the comparison would fail.
    seen.push_back(ScreenRowAttributes(3).substr(59 * 2, 2) + ScreenRowAttributes(10).substr(59 * 2, 2) +
                   ScreenRowAttributes(17).substr(59 * 2, 2));
    EXPECT_EQ(seen, (std::vector<std::string>{"0C0E03", "030302"}));
}

// WaitForGreen on a clock that each look at the keyboard moves on by a second.

class WaitForGreenTest : public TrafficLightTest {
protected:
    void SetUp() override {
        TrafficLightTest::SetUp();
        BuildScreen();
        fake->RefuseDirectIo();
        SetEndFromHold(EndRunOrderly);
        terminal->onPoll = [this] {
            ++polls;
            ++fake->seconds;
            if (onPoll) onPoll();
        };
    }
    void TearDown() override {
        SetEndFromHold(nullptr);
        TrafficLightTest::TearDown();
    }
    // Each look is one read: direct I/O is refused here, so no look meets the fallback.
    int AmpelLooks() { return fake->Calls(FileCall::kRead); }
    int AmpelWrites() { return fake->Calls(FileCall::kWrite); }
    std::string LampAttributes() {
        return ScreenRowAttributes(3).substr(59 * 2, 2) + ScreenRowAttributes(10).substr(59 * 2, 2) +
               ScreenRowAttributes(17).substr(59 * 2, 2);
    }

    // Looks at the keyboard, not polls of the light. One poll of the light spans several looks:
    // look 7 falls into the second poll and look 12 into the third.
    int polls = 0;
    // The test's own hook, read at the moment of each look, so it may be set after SetUp. It may
    // stay empty, which is why it is tested before the call.
    std::function<void()> onPoll;
};

TEST_F(WaitForGreenTest, WaitOffTouchesNothing) {
    runState.WAIT = 0;
    WaitForGreen();
    EXPECT_FALSE(std::filesystem::exists(runState.ampelPath));
    EXPECT_EQ(fake->Calls(FileCall::kOpen), 0);
    EXPECT_FALSE(WinIsActive(runState.AmpelWindow));
}

TEST_F(WaitForGreenTest, AGreenLightPassesWithoutALamp) {
    WriteWholeFile(runState.ampelPath, "gruen\0"s);
    WaitForGreen();
    EXPECT_EQ(AmpelLooks(), 1);
    EXPECT_EQ(polls, 0);
    EXPECT_FALSE(WinIsActive(runState.AmpelWindow));
}

TEST_F(WaitForGreenTest, HoldsWhileRedAndIsReleasedByGreen) {
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    std::vector<std::string> lamps;
    onPoll = [&] {
        if (lamps.empty() || lamps.back() != LampAttributes()) lamps.push_back(LampAttributes());
        if (polls == 12) WriteWholeFile(runState.ampelPath, "gruen\0"s);  // in the third poll
    };
    WaitForGreen();

    EXPECT_EQ(AmpelLooks(), 1 + 4);  // the first look and four polls
    EXPECT_EQ(AmpelWrites(), 0);
    EXPECT_EQ(Bytes(runState.ampelPath), "gruen\0"s);
    EXPECT_EQ(lamps, (std::vector<std::string>{"0C0303", "0C0E03", "030302"}));
    EXPECT_FALSE(WinIsActive(runState.AmpelWindow));
}

// The hook turns the light green at once to end the hold, so the lamp is recorded at the first
// look and not overwritten later.
TEST_F(WaitForGreenTest, YellowShowsTheYellowLamp) {
    WriteWholeFile(runState.ampelPath, "gelb\0\0"s);
    std::string lamp;
    onPoll = [&] {
        if (lamp.empty()) lamp = LampAttributes();
        WriteWholeFile(runState.ampelPath, "gruen\0"s);
    };
    WaitForGreen();
    EXPECT_EQ(lamp, "030E03");
}

TEST_F(WaitForGreenTest, AnotherStationsLightIsForcedGreenAtTheThirteenthPoll) {
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    WaitForGreen();
    EXPECT_EQ(AmpelLooks(), 1 + 13);  // the first look and 13 polls
    EXPECT_EQ(AmpelWrites(), 1);
    EXPECT_EQ(Bytes(runState.ampelPath), "gruen\0"s);
    EXPECT_FALSE(WinIsActive(runState.AmpelWindow));
}

TEST_F(WaitForGreenTest, ADamagedLightShowsNoLampAndIsForcedGreen) {
    WriteWholeFile(runState.ampelPath, "GRUEN\0xyz"s);
    bool lampShown = false;
    onPoll = [&] {
        if (!Bytes(runState.ampelPath).starts_with("gruen")) lampShown = lampShown || WinIsActive(runState.AmpelWindow);
    };
    WaitForGreen();
    EXPECT_FALSE(lampShown);
    EXPECT_EQ(AmpelLooks(), 1 + 13);
    EXPECT_EQ(AmpelWrites(), 1);
    EXPECT_EQ(Bytes(runState.ampelPath), "gruen\0xyz"s);
}

TEST_F(WaitForGreenTest, F9EndsTheHoldAtTheEndOfThisPoll) {
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    onPoll = [&] {
        if (polls == 7) terminal->keys.push_back(kKeyF9);  // in the second poll
    };
    WaitForGreen();
    EXPECT_EQ(AmpelLooks(), 1 + 2);
    EXPECT_EQ(AmpelWrites(), 1);
    EXPECT_EQ(Bytes(runState.ampelPath), "gruen\0"s);
}

// F2 in a poll is kept for the main loop: a station that pressed it as another's
// measurement began measures after it.
TEST_F(WaitForGreenTest, F2InAPollIsKeptForTheMainLoop) {
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    onPoll = [&] {
        if (polls == 2) terminal->keys.push_back(kKeyF2);
        if (polls == 4) WriteWholeFile(runState.ampelPath, "gruen\0"s);
    };
    WaitForGreen();
    // The count is asserted before the element is used. KeyRead must then find nothing, or the
    // main loop would get the same F2 a second time.
    ASSERT_EQ(runState.pendingKeys.keyCount, 1);
    EXPECT_EQ(runState.pendingKeys.keys[0], kKeyF2);
    EXPECT_EQ(KeyRead(), 0);
}

// 'a' comes while the light is red and is swallowed; 'b' comes once the green lamp is lit and has
// to survive. Since KeyRead gives 'b' first, 'a' cannot still be queued. The flag keeps later
// looks in the same pause from adding another 'b'.
TEST_F(WaitForGreenTest, KeysInAPollAreLostAndKeysInThePauseStay) {
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    bool pushedB = false;
    onPoll = [&] {
        if (polls == 2) terminal->keys.push_back('a');
        if (polls == 4) WriteWholeFile(runState.ampelPath, "gruen\0"s);
        if (!pushedB && LampAttributes() == "030302") {  // the pause after the green sequence
            terminal->keys.push_back('b');
            pushedB = true;
        }
    };
    WaitForGreen();
    EXPECT_EQ(KeyRead(), 'b');
    EXPECT_EQ(KeyRead(), 0);
}

// An end asked for in the hold, by Esc or from outside, writes the end line as the
// orderly end does, after the light has turned green if it does so within a few seconds.
struct HoldEndCase {
    const char* name;
    int request;      // kKeyEsc, or the signal that asks the end
    int greenAfter;   // looks at the keyboard after the request until another station's light turns green; -1 never
};

void PrintTo(const HoldEndCase& c, std::ostream* out) { *out << c.name; }

class HoldEndTest : public WaitForGreenTest, public ::testing::WithParamInterface<HoldEndCase> {};

// What the child saw, told at its end: whether the status line changed while the
// light was still red.
bool statusWrittenWhileRed = false;
// Runs as an end action in the child, whose variables the parent cannot read; the answer therefore
// travels over stderr, where EXPECT_EXIT matches it.
void TellWhatTheEndWrote() { std::fprintf(stderr, "written while red: %s\n", statusWrittenWhileRed ? "yes" : "no"); }

TEST_P(HoldEndTest, WritesTheEndLineOnceTheLightAllows) {
    const HoldEndCase& c = GetParam();
    WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
    runState.BOARDNR = "0a0b0c";
    runState.statusPath = "status/0a0b0c.rep";
    std::filesystem::create_directory(dir / "status");
    // A status line of a running test, with the byte \x84 for the umlaut as in code page 437. The
    // end is to change "Test l\x84uft" to "Testende".
    const std::string line = "0a0b0c  21.03.95  14:05:09  01 Hours  05 Min    000 Kb/s Kein Fehler, Test l\x84uft\r\n";
    const std::string statusFile = dir / runState.statusPath;
    WriteWholeFile(statusFile, line);
    // The fast style forks, so the child works in this test's directory and the parent can read
    // the files afterwards. The threadsafe style would start the test anew in another process with
    // a fixture of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            runState.endState = EndState::kRunning;
            InstallSignalEnds();
            SetKeyLookHook(EndRunIfAsked);
            RegisterEndAction(TellWhatTheEndWrote);
            int requestedAt = -1;
            onPoll = [&] {
                // Judged before this look makes its own changes, so a status line written under
                // red is caught at the next look, even if the light turns green in that same look.
                const bool red = Bytes(runState.ampelPath).starts_with("rot");
                if (red && Bytes(statusFile) != line) statusWrittenWhileRed = true;
                if (polls == 3) {
                    requestedAt = polls;
                    if (c.request == kKeyEsc) terminal->keys.push_back(kKeyEsc);
                    else std::raise(c.request);
                }
                // With the request at look 3 and greenAfter 2, the other station's green arrives
                // at look 5, while the end is waiting for it.
                if (requestedAt > 0 && c.greenAfter >= 0 && polls == requestedAt + c.greenAfter)
                    WriteWholeFile(runState.ampelPath, "gruen\0"s);
            };
            WaitForGreen();
            std::exit(3);  // a hold that returned instead of ending
        },
        ::testing::ExitedWithCode(255), "written while red: no");
    EXPECT_TRUE(Bytes(statusFile).ends_with("Kein Fehler, Testende\r\n")) << Bytes(statusFile);
    // Another station's light is left as that station has it.
    EXPECT_EQ(Bytes(runState.ampelPath), c.greenAfter < 0 ? "rot\0n\0"s : "gruen\0"s);
}

// Esc arrives as a key and the two signals through their handlers; the expected exit code, status
// line and light are the same for the three.
INSTANTIATE_TEST_SUITE_P(Ends, HoldEndTest,
                         ::testing::Values(HoldEndCase{"EscThenGreen", kKeyEsc, 2},
                                           HoldEndCase{"SigtermThenGreen", SIGTERM, 2},
                                           HoldEndCase{"SighupThenGreen", SIGHUP, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc in a light that stays red: the orderly end still writes its line, and another
// station's light stays as it has it; without the orderly end installed, Esc is the quiet
// exit and the line stays as it was.
TEST_F(WaitForGreenTest, EscInAHoldThatStaysRedEndsAsInstalled) {
    for (bool orderly : {true, false}) {
        SCOPED_TRACE(orderly ? "the orderly end" : "none installed");
        SetEndFromHold(orderly ? EndRunOrderly : nullptr);
        WriteWholeFile(runState.ampelPath, "rot\0n\0"s);
        runState.statusPath = "status/0a0b0c.rep";
        std::filesystem::create_directories(dir / "status");
        WriteWholeFile(dir / runState.statusPath, "previous line\r\n");
        polls = 0;
        onPoll = [&] {
            if (polls == 3) terminal->keys.push_back(kKeyEsc);
        };
        EXPECT_EXIT(WaitForGreen(), ::testing::ExitedWithCode(255), "");
        const std::string line = Bytes(dir / runState.statusPath);
        if (orderly) EXPECT_TRUE(line.ends_with("Kein Fehler, Testende\r\n")) << line;
        else EXPECT_EQ(line, "previous line\r\n");
        EXPECT_EQ(Bytes(runState.ampelPath), "rot\0n\0"s);
    }
}

}  // namespace
