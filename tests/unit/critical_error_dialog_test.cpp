// The critical-error dialog over the real file service with injected faults: installed
// by CriticalErrorDialog, it names server and share of the current directory, Enter
// retries the failed operation and Esc lets it fail; every retry is the user's, a
// terminal without input fails it, and the screen under the window comes back.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "platform/mount_table.h"
#include "support/fake_file_service.h"
#include "support/fake_terminal.h"
#include "support/key_script.h"
#include "support/screen_cells.h"
#include "support/screen_to_cover.h"
#include "support/temp_directory.h"
#include "state/run_state.h"
#include "toolbox/critical_error_dialog.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kCriticalErrorDialogCode = 505;

// The factor 31 is odd, so 256 neighbouring bytes all differ and then the run repeats: 7, 38, 69
// and so on, with byte 9 wrapping from 286 to 30. Zeros, or data shifted by less than 256 bytes,
// therefore don't compare equal.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
    return data;
}

class CriticalErrorDialogTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the fake file service goes before the directory
    // declared ahead of it.
    TempDirectory dir;
    ScopedFakeFileService fake;
    FakeTerminal* terminal = nullptr;
    ScreenSnapshot before;
    std::string contents = Pattern(4096);
    ShareName expectedShare;

    // The snapshot has to follow the drawing, and both come before any dialog, since the tests
    // compare the screen with it later.
    void SetUp() override {
        ResetToolbox();
        terminal = &InstallFakeTerminal();
        DrawScreenToCover();
        before = TakeScreenSnapshot();

        WriteWholeFile("temp5", contents);
        std::string directory;
        // If this fails, SetUp returns at once and googletest skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(FileService().CurrentDirectory(directory));
        // Worked out from the directory the test really runs in, so the expected names hold on any
        // machine.
        expectedShare = ShareOfDirectory(directory, ReadMountTable());
        CriticalErrorDialog(kCriticalErrorDialogCode);
    }
    void TearDown() override { InstallTerminal(nullptr); }

    // Looks for pieces of text anywhere in the dump, so the place of the window doesn't matter. It
    // must run while the dialog is up, which is why the tests hang it on a key step.
    void ExpectDialogShown(const std::string& error) {
        std::string screen = ScreenDump();
        EXPECT_NE(screen.find(" Netzwerkfehler "), std::string::npos) << screen;
        EXPECT_NE(screen.find("Server:   " + expectedShare.server), std::string::npos) << screen;
        EXPECT_NE(screen.find("Freigabe: " + expectedShare.share), std::string::npos) << screen;
        EXPECT_NE(screen.find("Fehler:   " + error), std::string::npos) << screen;
        EXPECT_NE(screen.find("Enter: Wiederholen"), std::string::npos) << screen;
    }
    void ExpectScreenAsBefore() {
        EXPECT_TRUE(ScreenShows(AllRowsOf(before))) << "the screen as it was before";
    }
    // The read's result, and the error it left in readError.
    long ReadBack(std::string& back) {
        FileHandle file = FileOpen("temp5", kOpenRead);
        // An ASSERT can't stand in a function that returns a value, so a failed open is noted and
        // the read is still tried.
        EXPECT_NE(file, kNoFile);
        back.assign(4096, '\0');
        long got = FileRead(file, back.data(), back.size());
        // Taken before the close, which is a file call of its own and could leave another error.
        readError = FileService().LastError();
        FileClose(file);
        return got;
    }
    int readError = 0;
};

// The read succeeds if Enter answers each of the failingReads failures; an Esc before that ends it
// with -1.
struct AnswerCase {
    std::string name;
    int failingReads;
    std::vector<int> keys;  // one per dialog
    bool succeeds;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class CriticalErrorAnswerTest : public CriticalErrorDialogTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CriticalErrorAnswerTest, AsksOncePerFailureAndDoesWhatTheUserSays) {
    const AnswerCase& c = GetParam();
    fake->Inject({.call = FileCall::kRead, .times = c.failingReads, .errorNumber = EIO});
    std::vector<KeyStep> steps;
    // The check goes with every key, so the dialog must still show the same error after a retry
    // has failed again, or after a key that answers nothing.
    for (int key : c.keys) steps.push_back({key, [this] { ExpectDialogShown("EIO (5)"); }});
    KeyScript script(*terminal, steps);

    std::string back;
    long got = ReadBack(back);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(script.WaitsAfterLastKey(), 0) << "the dialog came up more often than the user answered";
    if (c.succeeds) {
        EXPECT_EQ(got, 4096);
        EXPECT_EQ(back, contents);
    } else {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(readError, EIO);
    }
    ExpectScreenAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Answers, CriticalErrorAnswerTest,
                         ::testing::Values(AnswerCase{"EnterRetries", 1, {kKeyEnter}, true},
                                           AnswerCase{"EscFails", 1, {kKeyEsc}, false},
                                           AnswerCase{"EveryRetryIsAskedFor", 3, {kKeyEnter, kKeyEnter, kKeyEnter}, true},
                                           AnswerCase{"EscAfterRetries", 3, {kKeyEnter, kKeyEnter, kKeyEsc}, false},
                                           AnswerCase{"OtherKeysAnswerNothing", 1, {'j', kKeyF1, kKeyEnter}, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CriticalErrorDialogTest, ErrorsOfOtherKindsReachTheProgramWithoutADialog) {
    fake->Inject({.call = FileCall::kOpen, .errorNumber = EACCES, .namePrefix = "temp"});
    // An empty script: a single wait for a key would already show that a dialog came up.
    KeyScript script(*terminal, {});
    EXPECT_EQ(FileOpen("temp5", kOpenRead), kNoFile);
    EXPECT_EQ(FileService().LastError(), EACCES);
    EXPECT_EQ(script.WaitsAfterLastKey(), 0);
}

TEST_F(CriticalErrorDialogTest, NamesTheErrorThatHappened) {
    fake->Inject({.call = FileCall::kRead, .errorNumber = ETIMEDOUT});
    // 110 is Linux's number for ETIMEDOUT. A text fixed to EIO would pass the other cases but not
    // this one.
    KeyScript script(*terminal, {{kKeyEsc, [this] { ExpectDialogShown("ETIMEDOUT (110)"); }}});
    std::string back;
    EXPECT_EQ(ReadBack(back), -1);
    EXPECT_EQ(readError, ETIMEDOUT);
    EXPECT_TRUE(script.Finished());
}

TEST_F(CriticalErrorDialogTest, TerminalWithoutInputLetsTheOperationFail) {
    // With -1 the fault doesn't run out, so the read can end only by the dialog refusing the
    // retry.
    fake->Inject({.call = FileCall::kRead, .times = -1, .errorNumber = EIO});
    std::string back;
    EXPECT_EQ(ReadBack(back), -1);  // no keys at all: no endless retry
    EXPECT_EQ(readError, EIO);
    ExpectScreenAsBefore();
}

TEST(CriticalErrorDialogDirect, EnterIsTrueEscIsFalseAndTheWindowIsGone) {
    ResetToolbox();
    FakeTerminal& terminal = InstallFakeTerminal();
    ScreenFill(0xB2, 0x03);
    ScreenSnapshot before = TakeScreenSnapshot();
    // Compared as a difference, because the count is global and earlier tests in the same process
    // may have raised it.
    const std::uint32_t retries = runState.serverComebacks;
    {
        // The block ends this script before the next one is set on the same terminal.
        KeyScript script(terminal, {{kKeyEnter}});
        EXPECT_TRUE(AskRetryAfterCriticalError(EIO));
        EXPECT_TRUE(ScreenShows(AllRowsOf(before)));
    }
    // Only a retry is counted: after Esc the failure stands as the user let it.
    EXPECT_EQ(runState.serverComebacks, retries + 1);
    {
        KeyScript script(terminal, {{kKeyEsc}});
        EXPECT_FALSE(AskRetryAfterCriticalError(EIO));
        EXPECT_TRUE(ScreenShows(AllRowsOf(before)));
    }
    EXPECT_EQ(runState.serverComebacks, retries + 1);
    // There is no fixture here to take the fake terminal away.
    InstallTerminal(nullptr);
}

}  // namespace
