// The critical-error mechanics of the real file service: which errors ask the handler,
// what a retry does to an open file (reopened by name, at its offset, never created or
// truncated again), and that every retry is the handler's choice.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "support/fake_file_service.h"
#include "support/temp_directory.h"

namespace {

// The handler's answers, in order; once they run out it lets the failure through.
std::vector<bool> answers;
// The errors the handler was asked about, in order. ScriptedHandler has no parameter for its
// state, so this and the answers live outside the fixture and SetUp empties both.
std::vector<int> asked;

// The error is recorded before the answer is looked up, so the number of questions gives the
// index: the first question makes the size 1 and reads answers[0]. A test that sets new answers
// halfway must clear asked too, or the index goes on from the old questions.
bool ScriptedHandler(int errorNumber) {
    asked.push_back(errorNumber);
    if (asked.size() > answers.size()) return false;
    return answers[asked.size() - 1];
}

// The i / 256 term makes each 256-byte block of the file start differently: offset 0 holds 0,
// offset 512 holds 2, offset 1024 holds 4. A read that resumes at the wrong block therefore gives
// other bytes.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 37 + i / 256);
    return data;
}

// The handler is replaced by the scripted one for each test, with no answers prepared, so a
// question a test did not expect is refused and still recorded in asked.
class CriticalErrorTest : public ::testing::Test {
protected:
    TempDirectory dir;
    ScopedFakeFileService fake;
    std::string contents = Pattern(4096);

    void SetUp() override {
        answers.clear();
        asked.clear();
        InstallCriticalErrorHandler(ScriptedHandler);
        WriteWholeFile("temp5", contents);
    }

    // The endurance file as the cycle opens it, made and emptied, then filled again.
    FileHandle OpenFilled() {
        // The create and truncate flags matter to the retry tests: a reopen that used them again
        // would empty the file. The call leaves one open and one write in the counts and the
        // position at 4096, so a test that reads must seek first.
        FileHandle file = FileOpen("temp5", kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate | kOpenDirect);
        if (file != kNoFile && FileWrite(file, contents.data(), contents.size()) != 4096) return kNoFile;
        return file;
    }
};

// Both lists pin the border between errors that ask the handler and errors that go straight to the
// caller. ENOSPC and EDQUOT are on the far side: a full disk or quota is no question about the
// network. 0, no error at all, is there too.
TEST(DeviceOrNetworkErrorTest, NamesTheDeviceAndNetworkKindOnly) {
    for (int error : {EIO, ENXIO, ENODEV, ENOTCONN, ECONNRESET, ECONNABORTED, ETIMEDOUT, EHOSTDOWN, EHOSTUNREACH, ENETDOWN,
                      ENETUNREACH, ESTALE, ENOLINK, EREMOTEIO}) {
        EXPECT_TRUE(IsDeviceOrNetworkError(error)) << error;
    }
    for (int error : {0, ENOENT, EACCES, EPERM, ENOSPC, EEXIST, EINVAL, EISDIR, ENOTDIR, ELOOP, EBADF, EINTR, EDQUOT}) {
        EXPECT_FALSE(IsDeviceOrNetworkError(error)) << error;
    }
}

TEST_F(CriticalErrorTest, WithoutAHandlerTheErrorReachesTheCaller) {
    InstallCriticalErrorHandler(nullptr);
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    fake->Inject({.call = FileCall::kRead, .errorNumber = EIO});
    ASSERT_TRUE(FileSeek(file, 0));
    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), -1);
    EXPECT_EQ(FileService().LastError(), EIO);
    // The one open is the one in OpenFilled.
    EXPECT_EQ(fake->Calls(FileCall::kOpen), 1);  // no reopen
    EXPECT_TRUE(asked.empty());
}

// sshfs reports a full server disk as EIO. A server that answers the question for its
// free space and has none is that full disk: no question about the network, and the
// caller sees ENOSPC. Room left, or no answer, and it is the network's EIO as before.
TEST_F(CriticalErrorTest, AnEioWriteOnAFullDiskIsNoSpaceWithoutAQuestion) {
    // The disk faults decide how the question for free space is answered after the failed write or
    // sync; error is what the caller must then find in LastError.
    struct Case {
        const char* what;
        std::vector<FileFault> disk;
        int error;
    };
    // In the last case the status call both fails and carries the mark for no free space. The
    // failure must win, since a figure from a call that failed proves nothing about the disk.
    const std::vector<Case> cases = {
        {"no free block", {{.call = FileCall::kFileSystemStatus, .times = -1, .noFreeSpace = true}}, ENOSPC},
        {"room left", {}, EIO},
        {"the server does not answer",
         {{.call = FileCall::kFileSystemStatus, .times = -1, .errorNumber = EIO, .noFreeSpace = true}}, EIO},
    };
    for (const Case& c : cases) {
        for (FileCall call : {FileCall::kWrite, FileCall::kSync}) {
            SCOPED_TRACE(std::string(c.what) + (call == FileCall::kWrite ? ", write" : ", sync"));
            FileHandle file = OpenFilled();
            ASSERT_NE(file, kNoFile);
            // SetUp runs once for the whole loop, so the questions of the round before have to be
            // dropped here.
            asked.clear();
            fake->Inject({.call = call, .errorNumber = EIO});
            for (const FileFault& fault : c.disk) fake->Inject(fault);
            // The two calls report failure differently, FileWrite with -1 and Sync with false;
            // both are brought to one flag.
            bool failed = call == FileCall::kWrite ? FileWrite(file, contents.data(), 512) == -1 : !FileService().Sync(file);
            EXPECT_TRUE(failed);
            EXPECT_EQ(FileService().LastError(), c.error);
            // The answers are empty, so the single question about EIO is refused and the error
            // reaches the caller. When the error becomes ENOSPC, nobody is asked.
            EXPECT_EQ(asked.size(), c.error == EIO ? 1u : 0u);
            // The status faults have no end (times is -1) and would otherwise carry over into the
            // next round.
            fake->ClearFaults();
            FileClose(file);
        }
    }
}

TEST_F(CriticalErrorTest, RefusedRetryFailsAsTheOperationFailed) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    answers = {false};
    fake->Inject({.call = FileCall::kWrite, .errorNumber = ETIMEDOUT});
    EXPECT_EQ(FileWrite(file, contents.data(), 512), -1);
    EXPECT_EQ(FileService().LastError(), ETIMEDOUT);
    EXPECT_EQ(asked, std::vector<int>{ETIMEDOUT});
    EXPECT_EQ(fake->Calls(FileCall::kOpen), 1);
    // The fill in OpenFilled and the write that failed; a refused retry adds neither a write nor
    // an open.
    EXPECT_EQ(fake->Calls(FileCall::kWrite), 2);
}

// The read at 1024 fails, the handler agrees, the file is opened a second time, and the read is
// repeated at 1024. The caller keeps using the same handle throughout.
TEST_F(CriticalErrorTest, RetriedReadReopensByNameAtTheOffsetWithoutTruncating) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 1024));
    answers = {true};
    fake->Inject({.call = FileCall::kRead, .errorNumber = EIO});

    std::string back(512, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 512);
    EXPECT_EQ(back, contents.substr(1024, 512));
    EXPECT_EQ(asked, std::vector<int>{EIO});
    EXPECT_EQ(fake->Calls(FileCall::kOpen), 2);
    // Would be 0 if the reopen had truncated again.
    EXPECT_EQ(FileService().Length(file), 4096);
    EXPECT_NE(fcntl(file, F_GETFL) & O_DIRECT, 0);  // the same access as before
    // A retry that succeeds must not leave the earlier EIO behind for the caller to find.
    EXPECT_EQ(FileService().LastError(), 0);
    EXPECT_TRUE(FileClose(file));
    EXPECT_EQ(ReadWholeFile("temp5"), contents);
}

TEST_F(CriticalErrorTest, RetriedWriteLandsWhereTheFailedOneWouldHave) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 512));
    std::string block(512, 'k');
    answers = {true};
    fake->Inject({.call = FileCall::kWrite, .errorNumber = ENOTCONN});
    EXPECT_EQ(FileWrite(file, block.data(), block.size()), 512);
    EXPECT_EQ(FileWrite(file, block.data(), block.size()), 512);  // goes on from there
    EXPECT_TRUE(FileClose(file));

    std::string expected = contents;
    // The repeated write covers 512 to 1023 and the next one 1024 to 1535, which makes 1024 bytes
    // from 512 on. A position lost in the reopen would put them elsewhere.
    expected.replace(512, 1024, std::string(1024, 'k'));
    EXPECT_EQ(ReadWholeFile("temp5"), expected);
}

TEST_F(CriticalErrorTest, AFallbackFileStaysInTheFallbackAfterAReopen) {
    // Must come before the open, so that the file is already in the fallback when its read fails.
    fake->RefuseDirectIo();
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 0));
    answers = {true};
    fake->Inject({.call = FileCall::kRead, .errorNumber = EIO});
    // Opening and filling may have dropped the cache already, so the drops are counted from here.
    int dropsBefore = fake->Calls(FileCall::kDropCache);
    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 4096);
    EXPECT_EQ(back, contents);
    EXPECT_EQ(fcntl(file, F_GETFL) & O_DIRECT, 0);
    EXPECT_EQ(fake->Calls(FileCall::kDropCache) - dropsBefore, 2);  // before the failed read and its repeat
    EXPECT_TRUE(FileClose(file));
}

// The read never recovers. Three agreed retries each reopen the file and read again, and the
// fourth failure is refused: four reads, four questions.
TEST_F(CriticalErrorTest, EveryRepeatedFailureAsksAgainUntilTheUserGivesUp) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    answers = {true, true, true, false};
    fake->Inject({.call = FileCall::kRead, .times = -1, .errorNumber = EIO});
    std::string back(512, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), -1);
    EXPECT_EQ(FileService().LastError(), EIO);
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(fake->Calls(FileCall::kRead), 4);
    EXPECT_EQ(fake->Calls(FileCall::kOpen), 4);  // the open and three reopens
}

TEST_F(CriticalErrorTest, AReopenThatFailsAsksAgainAndItsErrorIsReported) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    answers = {true, true};
    fake->Inject({.call = FileCall::kSync, .errorNumber = EIO});
    // Injected after OpenFilled, so it strikes the reopen. Sync fails with EIO, the reopen with
    // EHOSTUNREACH, and each asks once; the second reopen works and the sync is then repeated.
    fake->Inject({.call = FileCall::kOpen, .errorNumber = EHOSTUNREACH});
    EXPECT_TRUE(FileService().Sync(file));
    EXPECT_EQ(asked, (std::vector<int>{EIO, EHOSTUNREACH}));

    answers = {true};
    asked.clear();
    fake->ClearFaults();
    fake->Inject({.call = FileCall::kStatus, .errorNumber = ESTALE});
    // ENOENT is not of the network kind, so the failed reopen asks nothing more. Its error takes
    // the place of the ESTALE that began it, because it is what finally stopped the call.
    fake->Inject({.call = FileCall::kOpen, .errorNumber = ENOENT});  // gone from the server meanwhile
    EXPECT_EQ(FileService().Length(file), -1);
    EXPECT_EQ(FileService().LastError(), ENOENT);
    EXPECT_EQ(asked, std::vector<int>{ESTALE});
}

TEST_F(CriticalErrorTest, OtherErrorsNeverAskTheHandler) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    // Agreeing answers make a wrong question visible twice: it would be recorded, and the one-time
    // fault would be retried away so that the call succeeded.
    answers = {true, true, true};
    fake->Inject({.call = FileCall::kWrite, .errorNumber = ENOSPC});
    EXPECT_EQ(FileWrite(file, contents.data(), 512), -1);
    EXPECT_EQ(FileService().LastError(), ENOSPC);
    fake->Inject({.call = FileCall::kOpen, .errorNumber = EACCES});
    EXPECT_EQ(FileOpen("temp5", kOpenRead), kNoFile);
    EXPECT_EQ(FileService().LastError(), EACCES);
    EXPECT_FALSE(FileService().Exists("nothing"));
    EXPECT_TRUE(asked.empty());
}

// Calls on names: the retry is the same call again.
struct NameCallCase {
    const char* what;
    FileCall call;
};

void PrintTo(const NameCallCase& c, std::ostream* out) { *out << c.what; }

class NameCallRetryTest : public CriticalErrorTest, public ::testing::WithParamInterface<NameCallCase> {};

// Makes the one service call that goes with the given file call and, where the call changes the
// directory, checks the change with access(), which bypasses the service and its counts. A kind
// without a branch returns false, so a new case in the list below fails until it has one here.
bool RunNameCall(FileCall call) {
    switch (call) {
        case FileCall::kOpen: {
            FileHandle file = FileOpen("temp5", kOpenRead);
            return file != kNoFile && FileClose(file);
        }
        case FileCall::kUnlink: return FileService().Delete("temp5") && access("temp5", F_OK) != 0;
        case FileCall::kRename: return FileService().Rename("temp5", "temp6") && access("temp6", F_OK) == 0;
        case FileCall::kMakeDirectory: return FileService().MakeDirectory("status") && access("status", F_OK) == 0;
        case FileCall::kLinkStatus: return FileService().Exists("temp5");
        case FileCall::kCurrentDirectory: {
            std::string directory;
            return FileService().CurrentDirectory(directory) && !directory.empty();
        }
        default: return false;
    }
}

TEST_P(NameCallRetryTest, IsRepeatedWhenTheHandlerSaysSo) {
    answers = {true};
    fake->Inject({.call = GetParam().call, .errorNumber = ECONNRESET});
    EXPECT_TRUE(RunNameCall(GetParam().call));
    EXPECT_EQ(asked, std::vector<int>{ECONNRESET});
    // The failed call and its repeat; more would mean a further retry or a second call of the same
    // kind inside the operation.
    EXPECT_EQ(fake->Calls(GetParam().call), 2);
}

TEST_P(NameCallRetryTest, FailsWithTheErrorWhenTheHandlerDeclines) {
    answers = {false};
    fake->Inject({.call = GetParam().call, .errorNumber = ENETDOWN});
    EXPECT_FALSE(RunNameCall(GetParam().call));
    EXPECT_EQ(FileService().LastError(), ENETDOWN);
    EXPECT_EQ(asked, std::vector<int>{ENETDOWN});
}

INSTANTIATE_TEST_SUITE_P(Names, NameCallRetryTest,
                         ::testing::Values(NameCallCase{"open", FileCall::kOpen}, NameCallCase{"delete", FileCall::kUnlink},
                                           NameCallCase{"rename", FileCall::kRename},
                                           NameCallCase{"make_directory", FileCall::kMakeDirectory},
                                           NameCallCase{"exists", FileCall::kLinkStatus},
                                           NameCallCase{"current_directory", FileCall::kCurrentDirectory}),
                         [](const auto& info) { return std::string(info.param.what); });

// The injected failure creates no file, so the repeat may still be exclusive and succeed. The
// second create then meets the file and gets EEXIST, which shows that the flag held.
TEST_F(CriticalErrorTest, ARetriedCreateIsTheSameCreate) {
    answers = {true};
    fake->Inject({.call = FileCall::kOpen, .errorNumber = EIO, .namePrefix = "report"});
    FileHandle file = FileOpen("report", kOpenWrite | kOpenExclusive, 0600);
    ASSERT_NE(file, kNoFile);
    EXPECT_TRUE(FileClose(file));
    EXPECT_EQ(asked, std::vector<int>{EIO});
    EXPECT_EQ(FileOpen("report", kOpenWrite | kOpenExclusive, 0600), kNoFile);  // still exclusive
    EXPECT_EQ(FileService().LastError(), EEXIST);
}

}  // namespace

namespace {

// A read that the server's loss cut short comes back with a short count and no error;
// reading the piece again shows the loss, and the retry then starts the read anew.
TEST_F(CriticalErrorTest, AShortReadFromALostServerBecomesItsError) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 0));
    answers = {true};
    // The first read comes back empty; the second (the look again) fails.
    fake->Inject({.call = FileCall::kRead, .shortCount = 0});
    // The faults are used up in order, one read each: the first read returns 0 bytes, the second
    // fails with EIO and asks, and after the reopen the third delivers all 4096 from offset 0.
    fake->Inject({.call = FileCall::kRead, .errorNumber = EIO});

    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 4096);
    EXPECT_TRUE(back == contents);
    EXPECT_EQ(asked, std::vector<int>{EIO});
    EXPECT_TRUE(FileClose(file));
}

// sshfs losing its connection answers the look again short too: the server's silence to
// the question for its free space shows the loss.
TEST_F(CriticalErrorTest, AShortReadThatTheLookAgainRepeatsIsDecidedByTheServer) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 0));
    answers = {true};
    fake->Inject({.call = FileCall::kRead, .times = 2, .shortCount = 0});
    fake->Inject({.call = FileCall::kFileSystemStatus, .errorNumber = EIO});

    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 4096);
    EXPECT_TRUE(back == contents);
    EXPECT_EQ(asked, std::vector<int>{EIO});
    EXPECT_TRUE(FileClose(file));
}

// A file that is shorter than the read on a server that answers: the short count stands.
TEST_F(CriticalErrorTest, AShortReadOfAShortFileStands) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 4000));
    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 96);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(fake->Calls(FileCall::kFileSystemStatus), 1);
    EXPECT_TRUE(FileClose(file));
}

// A short read from a server that still answers is the adapter's verdict: it stands.
TEST_F(CriticalErrorTest, AShortReadFromALiveServerStands) {
    FileHandle file = OpenFilled();
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(FileSeek(file, 0));
    // The read returns 100 of 4096 bytes without an error. No failing read follows, so the look
    // again finds the server alive and the short count is handed on.
    fake->Inject({.call = FileCall::kRead, .shortCount = 100});

    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 100);
    EXPECT_TRUE(asked.empty());
    // The next transfer goes on where the short one stopped.
    EXPECT_EQ(FileRead(file, back.data(), 100), 100);
    // Bytes 100 to 199 of the file: the look again must leave the position at 100, or this read
    // would start further on.
    EXPECT_TRUE(back.substr(0, 100) == contents.substr(100, 100));
    EXPECT_TRUE(FileClose(file));
}

}  // namespace
