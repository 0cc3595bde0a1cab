// DosShell over a fake command shell: the confirmation and its cancel, the dissolve
// into blanks of the attribute in a scattered order, the shell run between Suspend and
// Resume and the screen drawn again as it was, a shell that cannot start told in a
// message box, and the choice of the shell from $SHELL.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_command_shell.h"
#include "support/fake_terminal.h"
#include "support/key_script.h"
#include "support/screen_cells.h"
#include "support/screen_to_cover.h"
#include "toolbox/dos_shell.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

// Records what the terminal was asked to show, and when it was handed to the child.
class RecordingTerminal : public FakeTerminal {
public:
    // Frames are kept in the order drawn, so an index into this list is also a point in time.
    std::vector<ScreenCells> drawn;
    std::vector<std::string> events;
    // Both counts are taken at the moment of the call: drawn[drawsAtSuspend - 1] is the last frame
    // before the shell, and drawn[drawsAtResume] the first one after it.
    std::size_t drawsAtSuspend = 0;
    std::size_t drawsAtResume = 0;

    void Draw(const ScreenCells& cells) override {
        FakeTerminal::Draw(cells);
        drawn.push_back(cells);
    }
    void Suspend() override {
        events.push_back("suspend");
        drawsAtSuspend = drawn.size();
    }
    void Resume() override {
        events.push_back("resume");
        drawsAtResume = drawn.size();
    }
};

int CellsBlankIn(const ScreenCells& cells, std::uint8_t attribute) {
    int count = 0;
    // Character and attribute must both match, so a blank in another colour does not count. The
    // comparison adds 0 or 1.
    for (const Cell& cell : cells) count += cell == Cell{' ', attribute};
    return count;
}

ScreenCells ModelCells() {
    ScreenCells cells{};
    // The cells lie row after row, while ScreenCell takes the column first.
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column) cells[row * kScreenColumns + column] = ScreenCell(column, row);
    return cells;
}

class DosShellTest : public ::testing::Test {
protected:
    // Not owned: the pointer is taken before the unique_ptr is moved into InstallTerminal, and
    // must not be used once TearDown has installed null.
    RecordingTerminal* terminal = nullptr;
    ScopedFakeCommandShell shell;
    ScreenSnapshot before;
    // Empty when SHELL was not set at all, which TearDown restores with unsetenv rather than with
    // an empty value.
    std::optional<std::string> savedShell;

    void SetUp() override {
        // The text is copied because the tests call setenv, after which the pointer from getenv
        // may no longer hold. The local name hides the fixture's fake shell inside this if.
        if (const char* shell = std::getenv("SHELL")) savedShell = shell;
        ResetToolbox();
        auto recording = std::make_unique<RecordingTerminal>();
        terminal = recording.get();
        InstallTerminal(std::move(recording));
        DrawScreenToCover();
        // Taken after the screen has been drawn and before a test runs, as the state that
        // ExpectScreenAsBefore compares with.
        before = TakeScreenSnapshot();
    }
    void TearDown() override {
        InstallTerminal(nullptr);
        if (savedShell) setenv("SHELL", savedShell->c_str(), 1);
        else unsetenv("SHELL");
    }

    void ExpectScreenAsBefore() {
        ScreenSnapshot after = TakeScreenSnapshot();
        EXPECT_EQ(after, before) << "before:" << Describe(before) << "after:" << Describe(after);
    }
};

TEST_F(DosShellTest, EscAtTheConfirmationCancels) {
    // A shell that could be run, so that only the cancel explains why none was.
    setenv("SHELL", "/bin/true", 1);
    // The x is no answer to the confirmation: the dialog must still be on the screen when Esc is
    // due, which the check tied to Esc looks for.
    KeyScript script(*terminal, {{'x'},
                                 {kKeyEsc, [] {
                                      std::string screen = ScreenDump();
                                      EXPECT_NE(screen.find("Kommandointerpreter"), std::string::npos) << screen;
                                      EXPECT_NE(screen.find("Esc: Abbrechen"), std::string::npos) << screen;
                                  }}});
    EXPECT_EQ(DosShell(0x0F, nullptr), 0);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(terminal->events.empty());
    EXPECT_TRUE(shell->programs.empty());
    ExpectScreenAsBefore();
}

// The two differ for attribute 0x00, black on black, which dissolves into blanks of 0x07 instead.
struct DissolveCase {
    std::uint8_t attribute;
    std::uint8_t blankAttribute;
};

// Without the casts to int, the stream would write the bytes as characters.
void PrintTo(const DissolveCase& c, std::ostream* out) { *out << "attribute " << int(c.attribute) << ", blanks in " << int(c.blankAttribute); }

class DosShellDissolveTest : public DosShellTest, public ::testing::WithParamInterface<DissolveCase> {};

TEST_P(DosShellDissolveTest, DissolvesIntoBlanksRunsTheShellAndComesBack) {
    setenv("SHELL", "/bin/true", 1);
    const std::uint8_t blank = GetParam().blankAttribute;
    KeyScript script(*terminal, {{kKeyEnter}});
    std::vector<std::string> eventsWhileRunning;
    // Copies the events while the fake shell runs, which shows that Suspend had already come and
    // Resume had not; the final list alone could not place the run between them.
    shell->onRun = [&] { eventsWhileRunning = terminal->events; };
    EXPECT_EQ(DosShell(GetParam().attribute, nullptr), 1);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(shell->programs, std::vector<std::string>{"/bin/true"});
    EXPECT_EQ(eventsWhileRunning, std::vector<std::string>{"suspend"});
    EXPECT_TRUE(shell->hadWaitAction);
    // An ASSERT, since the frame indexes below mean something only if both calls took place.
    ASSERT_EQ(terminal->events, (std::vector<std::string>{"suspend", "resume"}));
    ASSERT_EQ(terminal->drawsAtResume, terminal->drawsAtSuspend);  // nothing drawn while the shell ran

    // The dissolve: the draws just before the shell, each with more blanks than the one
    // before, the last one all blank in the attribute.
    const std::vector<ScreenCells>& drawn = terminal->drawn;
    // Also guards the index below: with no frame before Suspend, the unsigned subtraction would
    // wrap round.
    ASSERT_GE(terminal->drawsAtSuspend, 10u);
    const ScreenCells& last = drawn[terminal->drawsAtSuspend - 1];
    EXPECT_EQ(CellsBlankIn(last, blank), kScreenColumns * kScreenRows);
    // Walks back from the last frame while the one before has some blanks, but fewer. With blank
    // counts of 0, 50, 90 and 140 it stops at the frame with 50, so first is where the dissolve
    // begins. Two equal counts in a row would end the walk early and make the dissolve look
    // shorter.
    std::size_t first = terminal->drawsAtSuspend - 1;
    while (first > 0 && CellsBlankIn(drawn[first - 1], blank) > 0 &&
           CellsBlankIn(drawn[first - 1], blank) < CellsBlankIn(drawn[first], blank))
        --first;
    EXPECT_GE(terminal->drawsAtSuspend - first, 10u) << "the screen went blank in too few steps";
    // Half way, the blanks are scattered over the whole screen, not a run from the top.
    const ScreenCells& middle = drawn[(first + terminal->drawsAtSuspend) / 2];
    int blankInTopHalf = 0, blankInBottomHalf = 0;
    for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
        // Cells are numbered row by row, so the lower half of the indexes is the top half of the
        // screen.
        bool isBlank = middle[i] == Cell{' ', blank};
        (i < kScreenColumns * kScreenRows / 2 ? blankInTopHalf : blankInBottomHalf) += isBlank;
    }
    EXPECT_GT(blankInTopHalf, 100);
    EXPECT_GT(blankInBottomHalf, 100);
    // More than 200 cells must not have turned blank yet, or this frame would say nothing about
    // the order in which they go.
    EXPECT_LT(blankInTopHalf + blankInBottomHalf, kScreenColumns * kScreenRows - 200);

    // Back: the program's screen drawn again, as it was.
    ASSERT_GT(drawn.size(), terminal->drawsAtResume);
    // The very first frame after the shell must already be the whole screen, with no blank or
    // partly restored one shown before it.
    EXPECT_TRUE(drawn[terminal->drawsAtResume] == ModelCells());
    EXPECT_TRUE(drawn.back() == ModelCells());
    ExpectScreenAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Attributes, DosShellDissolveTest,
                         ::testing::Values(DissolveCase{0x0F, 0x0F}, DissolveCase{0x00, 0x07}, DissolveCase{0x1E, 0x1E}));

TEST_F(DosShellTest, ShellThatCannotStartIsToldAndTheProgramGoesOn) {
    setenv("SHELL", "/nonexistent/keldo-shell", 1);
    // The failure comes from the fake, which still records the program it was asked to start.
    shell->startFailure = ENOENT;
    // The first Enter confirms, the second answers the message box, whose text is checked at that
    // moment: the path and the symbolic name of the error must both be there.
    KeyScript script(*terminal, {{kKeyEnter},
                                 {kKeyEnter, [] {
                                      std::string screen = ScreenDump();
                                      EXPECT_NE(screen.find("konnte nicht"), std::string::npos) << screen;
                                      EXPECT_NE(screen.find("/nonexistent/keldo-shell"), std::string::npos) << screen;
                                      EXPECT_NE(screen.find("ENOENT"), std::string::npos) << screen;
                                  }}});
    // The result is 0, as after a cancel, so the caller cannot tell the two apart by it. The
    // events below can: here the terminal had been handed over, and it has to be taken back
    // although no shell ran.
    EXPECT_EQ(DosShell(0x0F, nullptr), 0);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(shell->programs, std::vector<std::string>{"/nonexistent/keldo-shell"});
    // Once the message box is answered, no further key may be waited for.
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);
    EXPECT_EQ(terminal->events, (std::vector<std::string>{"suspend", "resume"}));
    ExpectScreenAsBefore();
}

struct ShellCase {
    const char* shell;  // null: unset
    std::string expected;
};

// PrintToString puts the text in quotes, which keeps an empty SHELL distinct from an unset one.
void PrintTo(const ShellCase& c, std::ostream* out) { *out << "SHELL " << (c.shell ? ::testing::PrintToString(std::string(c.shell)) : std::string("unset")); }

class CommandInterpreterPathTest : public ::testing::TestWithParam<ShellCase> {};

TEST_P(CommandInterpreterPathTest, TakesOnlyAnAbsoluteShell) {
    std::optional<std::string> saved;
    if (const char* shell = std::getenv("SHELL")) saved = shell;
    if (GetParam().shell) setenv("SHELL", GetParam().shell, 1);
    else unsetenv("SHELL");
    // EXPECT and not ASSERT, so that the lines restoring SHELL are reached after a failure too.
    EXPECT_EQ(CommandInterpreterPath(), GetParam().expected);
    if (saved) setenv("SHELL", saved->c_str(), 1);
    else unsetenv("SHELL");
}

// Unset, empty and relative values give /bin/sh. The case with ./ shows that containing a slash is
// not enough: the path has to begin with one.
INSTANTIATE_TEST_SUITE_P(Shells, CommandInterpreterPathTest,
                         ::testing::Values(ShellCase{nullptr, "/bin/sh"}, ShellCase{"", "/bin/sh"},
                                           ShellCase{"/bin/bash", "/bin/bash"}, ShellCase{"/usr/bin/zsh", "/usr/bin/zsh"},
                                           ShellCase{"bash", "/bin/sh"}, ShellCase{"./evil", "/bin/sh"}));

}  // namespace
