// The real file service on a real directory: safe opens against planted names,
// transfers that reach the server (direct I/O and its fallback), offsets, the clocks.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "support/fake_file_service.h"
#include "support/temp_directory.h"

namespace {

// Checks the file service against real files in a temporary directory, and later through a fault
// layer that makes chosen calls fail. The first tests call a backend object directly; the later
// ones use FileOpen, FileRead and FileWrite, which go through the installed service and, for some
// errors, the critical error handler. Opens that might block run in a child process. Pattern
// supplies data that depends on position and seed: the term i / 251 breaks the repeat after 256
// bytes, so byte 0 and byte 256 differ by one and a shifted block does not match.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return data;
}

// Asks the kernel for the flags the descriptor has now, not those asked for at the open, so it
// shows a later switch to the fallback. Pass only an open file: fcntl answers -1 for a bad one,
// which has every bit set.
bool HasDirectIo(FileHandle file) { return (fcntl(file, F_GETFL) & O_DIRECT) != 0; }

// Runs the check in a child, so that a call that blocks shows as a failure instead of
// stopping the whole suite; the wait is bounded.
bool FinishesAndHolds(const std::function<bool()>& check) {
    // Only the exit status comes back, so the check must return a bool; a failed EXPECT inside it
    // would be lost. _exit skips the destructors and exit handlers the child inherited, which
    // belong to the parent.
    pid_t child = fork();
    if (child == 0) _exit(check() ? 0 : 1);
    // 1000 tries of 10 ms each give the child about ten seconds.
    for (int tries = 0; tries < 1000; ++tries) {
        int status = 0;
        // waitpid returns 0 while the child still runs. A child that crashed did not exit
        // normally, so it counts as a failure as well.
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    // SIGKILL also ends a child stuck in an open, and the second waitpid collects it so that no
    // zombie stays behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
}

class FileServiceTest : public ::testing::Test {
protected:
    // Declared before the service, so the directory is there first and is destroyed last.
    TempDirectory dir;
    std::unique_ptr<FileServiceBackend> files = MakeRealFileService();
};

struct PlantedLinkCase {
    const char* what;
    unsigned flags;
    // The error expected for the link to an existing file. For the dangling link only the failure
    // itself is checked.
    int error;
};

void PrintTo(const PlantedLinkCase& c, std::ostream* out) { *out << c.what; }

class PlantedLinkTest : public FileServiceTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// Two links cover two kinds of damage. Following "temp5" could empty or overwrite the file behind
// it, and following "tmp0042" with a create would make the file "missing".
TEST_P(PlantedLinkTest, IsNotFollowedByAnOpenThatCanChangeTheFile) {
    WriteWholeFile("elsewhere", "precious");
    ASSERT_EQ(symlink("elsewhere", "temp5"), 0);
    ASSERT_EQ(symlink("missing", "tmp0042"), 0);

    EXPECT_EQ(files->Open("temp5", GetParam().flags, 0666), kNoFile);
    EXPECT_EQ(files->LastError(), GetParam().error);
    EXPECT_EQ(files->Open("tmp0042", GetParam().flags, 0666), kNoFile);

    EXPECT_EQ(ReadWholeFile("elsewhere"), "precious");
    EXPECT_FALSE(files->Exists("missing"));
}

// An exclusive create gives EEXIST because the name is taken, whatever the link points to. The
// other opens reach the link itself and report ELOOP.
INSTANTIATE_TEST_SUITE_P(
    Opens, PlantedLinkTest,
    ::testing::Values(PlantedLinkCase{"create", kOpenWrite | kOpenCreate | kOpenTruncate, ELOOP},
                      PlantedLinkCase{"create_direct", kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate | kOpenDirect, ELOOP},
                      PlantedLinkCase{"exclusive", kOpenRead | kOpenWrite | kOpenExclusive, EEXIST},
                      PlantedLinkCase{"write", kOpenWrite, ELOOP},
                      PlantedLinkCase{"read_write", kOpenRead | kOpenWrite, ELOOP}),
    [](const auto& info) { return std::string(info.param.what); });

struct PlantedNameCase {
    const char* what;
    unsigned flags;
};

void PrintTo(const PlantedNameCase& c, std::ostream* out) { *out << c.what; }

class PlantedFifoTest : public FileServiceTest, public ::testing::WithParamInterface<PlantedNameCase> {};

TEST_P(PlantedFifoTest, FailsAtOnceAndIsNotADeviceError) {
    // A plain open of a FIFO waits until the other end is opened. Nobody opens it here, so an open
    // that waits would hang, and the check therefore runs in a child.
    ASSERT_EQ(mkfifo("ampel", 0666), 0);
    unsigned flags = GetParam().flags;
    EXPECT_TRUE(FinishesAndHolds([&] {
        auto service = MakeRealFileService();
        return service->Open("ampel", flags, 0666) == kNoFile && service->LastError() == kNotARegularFileError;
    }));
    // A planted name must not be taken for a fault of the disk or the network.
    EXPECT_FALSE(IsDeviceOrNetworkError(kNotARegularFileError));
}

INSTANTIATE_TEST_SUITE_P(Opens, PlantedFifoTest,
                         ::testing::Values(PlantedNameCase{"read", kOpenRead}, PlantedNameCase{"write", kOpenWrite},
                                           PlantedNameCase{"read_write", kOpenRead | kOpenWrite},
                                           PlantedNameCase{"create", kOpenWrite | kOpenCreate | kOpenTruncate},
                                           PlantedNameCase{"direct", kOpenRead | kOpenDirect}),
                         [](const auto& info) { return std::string(info.param.what); });

class PlantedDirectoryTest : public FileServiceTest, public ::testing::WithParamInterface<PlantedNameCase> {};

TEST_P(PlantedDirectoryTest, FailsWithIsADirectory) {
    ASSERT_EQ(mkdir("temp5", 0777), 0);
    // The system itself lets a directory be opened for reading, so for the read cases the service
    // has to look at what it opened and refuse it.
    EXPECT_EQ(files->Open("temp5", GetParam().flags, 0666), kNoFile);
    EXPECT_EQ(files->LastError(), EISDIR);
}

INSTANTIATE_TEST_SUITE_P(Opens, PlantedDirectoryTest,
                         ::testing::Values(PlantedNameCase{"read", kOpenRead}, PlantedNameCase{"write", kOpenWrite},
                                           PlantedNameCase{"create", kOpenWrite | kOpenCreate | kOpenTruncate},
                                           PlantedNameCase{"direct", kOpenRead | kOpenDirect}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileServiceTest, ReadOnlyOpenThroughALinkToADeviceFails) {
    ASSERT_EQ(symlink("/dev/null", "ampel"), 0);
    EXPECT_EQ(files->Open("ampel", kOpenRead, 0), kNoFile);
    // The error is not ELOOP: a read-only open by path does follow the link, and is then refused
    // for what it finds there. OpenAt is stricter, as the cases of InFolderTest show.
    EXPECT_EQ(files->LastError(), kNotARegularFileError);
}

TEST_F(FileServiceTest, DirectoryOpensOnlyADirectoryAndSyncsIt) {
    ASSERT_EQ(mkdir("status", 0777), 0);
    WriteWholeFile("plain", "x");
    ASSERT_EQ(symlink("status", "linked"), 0);

    FileHandle directory = files->Open("status", kOpenDirectory, 0);
    ASSERT_NE(directory, kNoFile);
    // A directory handle has to work with Sync, which is how a new or renamed name is made
    // durable.
    EXPECT_TRUE(files->Sync(directory));
    EXPECT_TRUE(files->Close(directory));

    EXPECT_EQ(files->Open("plain", kOpenDirectory, 0), kNoFile);
    EXPECT_EQ(files->LastError(), ENOTDIR);
    // Refused although the link leads to a real directory; the name itself must be one.
    EXPECT_EQ(files->Open("linked", kOpenDirectory, 0), kNoFile);
}

// kOpenExclusive creates the file without kOpenCreate being given as well.
TEST_F(FileServiceTest, ExclusiveCreateTakesOnlyANewName) {
    WriteWholeFile("claim", "taken");
    EXPECT_EQ(files->Open("claim", kOpenWrite | kOpenExclusive, 0600), kNoFile);
    EXPECT_EQ(files->LastError(), EEXIST);
    EXPECT_EQ(ReadWholeFile("claim"), "taken");

    FileHandle fresh = files->Open("report", kOpenWrite | kOpenExclusive | kOpenDirect, 0600);
    ASSERT_NE(fresh, kNoFile);
    // Direct I/O usually wants whole blocks, yet two bytes must arrive complete and the file must
    // not be padded.
    EXPECT_EQ(files->Write(fresh, "ok", 2), 2);
    EXPECT_TRUE(files->Close(fresh));
    EXPECT_EQ(ReadWholeFile("report"), "ok");
}

TEST_F(FileServiceTest, KeepsTheOffsetAcrossWritesSeeksAndReads) {
    std::string data = Pattern(150, 1);
    FileHandle file = files->Open("temp5", kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate, 0666);
    ASSERT_NE(file, kNoFile);
    // The second write goes on where the first one ended, so 100 and 50 bytes make a length of 150
    // and not 100.
    EXPECT_EQ(files->Write(file, data.data(), 100), 100);
    EXPECT_EQ(files->Write(file, data.data() + 100, 50), 50);
    EXPECT_EQ(files->Length(file), 150);

    // From offset 10 the first read takes bytes 10 to 29 and the second, with no seek between
    // them, bytes 30 to 49.
    ASSERT_TRUE(files->Seek(file, 10));
    std::array<char, 20> part{};
    EXPECT_EQ(files->Read(file, part.data(), part.size()), 20);
    EXPECT_EQ(std::string(part.data(), part.size()), data.substr(10, 20));
    EXPECT_EQ(files->Read(file, part.data(), part.size()), 20);
    EXPECT_EQ(std::string(part.data(), part.size()), data.substr(30, 20));

    ASSERT_TRUE(files->Seek(file, 140));
    EXPECT_EQ(files->Read(file, part.data(), part.size()), 10);  // the end of the file makes it short
    EXPECT_TRUE(files->Close(file));
}

// The length is asked before anything is written, so the 0 comes from the open alone.
TEST_F(FileServiceTest, TruncateEmptiesAnExistingFile) {
    WriteWholeFile("temp5", "old contents");
    FileHandle file = files->Open("temp5", kOpenWrite | kOpenCreate | kOpenTruncate, 0666);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(files->Length(file), 0);
    EXPECT_TRUE(files->Close(file));
}

// Sizes of the endurance cycle and beyond the bounce buffer, through aligned and
// unaligned buffers, with O_DIRECT on.
TEST_F(FileServiceTest, DirectTransfersCarryEveryByteWhateverTheBufferAlignment) {
    // Aligned to 4096, so the shift alone decides the alignment: 0 is page aligned, 512 only
    // sector aligned and 3 not at all. The array has 12800 bytes, and the largest case needs 10240
    // + 512 = 10752.
    alignas(4096) static std::array<unsigned char, 3 * 4096 + 512> memory;
    for (std::size_t size : {4096u, 3584u, 512u, 10240u}) {
        for (std::size_t shift : {0u, 512u, 3u}) {
            SCOPED_TRACE("size " + std::to_string(size) + " shift " + std::to_string(shift));
            std::string data = Pattern(size, static_cast<unsigned>(size + shift));
            FileHandle file = files->Open("temp5", kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate | kOpenDirect, 0666);
            ASSERT_NE(file, kNoFile);
            EXPECT_TRUE(HasDirectIo(file));
            std::memcpy(memory.data() + shift, data.data(), size);
            EXPECT_EQ(files->Write(file, memory.data() + shift, size), static_cast<long>(size));
            // Wipes the data just written, so that a read which moves nothing cannot pass on what
            // is left in the buffer.
            memory.fill(0);
            ASSERT_TRUE(files->Seek(file, 0));
            EXPECT_EQ(files->Read(file, memory.data() + shift, size), static_cast<long>(size));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.data()) + shift, size), data);
            EXPECT_TRUE(HasDirectIo(file));  // no size here made this file system refuse it
            EXPECT_TRUE(files->Close(file));
            // Reads the file again by its name after the close, so the contents do not rest on the
            // service's own read.
            EXPECT_EQ(ReadWholeFile("temp5"), data);
        }
    }
}

TEST_F(FileServiceTest, CloseAllClosesEveryFileItOpened) {
    std::vector<FileHandle> handles;
    for (const char* name : {"a", "b", "c"}) handles.push_back(files->Open(name, kOpenWrite | kOpenCreate, 0666));
    ASSERT_EQ(mkdir("d", 0777), 0);
    // A directory handle counts as opened too, so CloseAll has to close it with the files.
    handles.push_back(files->Open("d", kOpenDirectory, 0));
    for (FileHandle handle : handles) ASSERT_NE(handle, kNoFile);

    files->CloseAll();
    // fcntl gives -1 for a descriptor that is no longer open, so this asks the kernel and not the
    // service.
    for (FileHandle handle : handles) EXPECT_EQ(fcntl(handle, F_GETFD), -1);
    // A handle closed by CloseAll is dead: using it again gives EBADF. The list of handles serves
    // as the read buffer only because one valid byte is needed.
    EXPECT_FALSE(files->Close(handles[0]));
    EXPECT_EQ(files->LastError(), EBADF);
    EXPECT_EQ(files->Read(handles[1], handles.data(), 1), -1);
    EXPECT_EQ(files->LastError(), EBADF);
}

TEST_F(FileServiceTest, NamesAreMadeRenamedTestedAndDeleted) {
    EXPECT_TRUE(files->MakeDirectory("status"));
    EXPECT_FALSE(files->MakeDirectory("status"));
    EXPECT_EQ(files->LastError(), EEXIST);
    EXPECT_TRUE(files->Exists("status"));

    WriteWholeFile("status/one.new", "line");
    EXPECT_TRUE(files->Rename("status/one.new", "status/one"));
    EXPECT_EQ(ReadWholeFile("status/one"), "line");
    EXPECT_FALSE(files->Exists("status/one.new"));
    // Exists reports through LastError as well, so an absent name can be recognised by ENOENT.
    EXPECT_EQ(files->LastError(), ENOENT);

    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    EXPECT_TRUE(files->Exists("dangling"));  // a name is there, whatever it points to
    // Deletes the link itself; it has no target that could be deleted.
    EXPECT_TRUE(files->Delete("dangling"));
    EXPECT_TRUE(files->Delete("status/one"));
    EXPECT_FALSE(files->Exists("status/one"));
    EXPECT_FALSE(files->Delete("status/one"));
    EXPECT_EQ(files->LastError(), ENOENT);
}

TEST_F(FileServiceTest, CurrentDirectoryOfAnyLength) {
    std::string expected = dir.path();
    // Each level adds 201 bytes with its slash, so 30 levels give 6030. One name of 200 bytes
    // stays below the usual limit of 255 for a single name.
    const std::string step(200, 'd');
    for (int depth = 0; depth < 30; ++depth) {  // past the 4096 bytes of a first getcwd buffer
        ASSERT_EQ(mkdir(step.c_str(), 0777), 0);
        // Goes down one level at a time, because a path this long can no longer be passed to the
        // system in one piece.
        ASSERT_EQ(chdir(step.c_str()), 0);
        expected += "/" + step;
    }
    std::string directory;
    ASSERT_TRUE(files->CurrentDirectory(directory));
    EXPECT_EQ(directory, expected);
}

TEST_F(FileServiceTest, ClocksAndProcessId) {
    // Taken before and after, so the reading has to lie between the two even if the second changes
    // during the test.
    std::time_t before = std::time(nullptr);
    std::int32_t seconds = files->StationSeconds();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    ClockSecondsMs first = files->StopwatchClock();
    ClockSecondsMs second = files->StopwatchClock();
    for (const ClockSecondsMs& reading : {first, second}) {
        EXPECT_GE(reading.milliseconds, 0);
        EXPECT_LE(reading.milliseconds, 999);
    }
    // Compared as total milliseconds, because the millisecond part alone falls at each new second:
    // 5 s 999 ms is 5999 and 6 s 0 ms is 6000.
    EXPECT_GE(static_cast<long>(second.seconds) * 1000 + second.milliseconds, static_cast<long>(first.seconds) * 1000 + first.milliseconds);
    EXPECT_EQ(files->ProcessId(), getpid());
}

struct InFolderCase {
    const char* what;
    const char* name;
    unsigned flags;
    int error;  // 0: opens
};

void PrintTo(const InFolderCase& c, std::ostream* out) { *out << c.what; }

class InFolderTest : public FileServiceTest, public ::testing::WithParamInterface<InFolderCase> {};

// Within a folder nothing is followed, not even for reading, and only what is meant opens.
TEST_P(InFolderTest, OpensOnlyWhatIsMeantAndNeverBlocks) {
    ASSERT_EQ(mkdir("claims", 0777), 0);
    WriteWholeFile("elsewhere", "precious");
    WriteWholeFile("claims/file", "mine");
    // The target is resolved from inside "claims", so following the link would reach the file
    // "elsewhere" outside it.
    ASSERT_EQ(symlink("../elsewhere", "claims/link"), 0);
    ASSERT_EQ(mkfifo("claims/fifo", 0666), 0);
    ASSERT_EQ(mkdir("claims/folder", 0777), 0);
    const InFolderCase c = GetParam();
    EXPECT_TRUE(FinishesAndHolds([&] {
        auto service = MakeRealFileService();
        // The child opens the folder with a service of its own; the outcome travels back as the
        // bool.
        FileHandle folder = service->Open("claims", kOpenDirectory, 0);
        if (folder == kNoFile) return false;
        FileHandle file = service->OpenAt(folder, c.name, c.flags, 0644);
        // With error 0 the open must succeed. Otherwise it must fail, and with exactly this error.
        return c.error == 0 ? file != kNoFile : file == kNoFile && service->LastError() == c.error;
    }));
    EXPECT_EQ(ReadWholeFile("elsewhere"), "precious");
}

// Unlike Open with a path, OpenAt gives ELOOP for a link even when it only reads. The "new" and
// "taken" cases use the same flags and differ only in whether the name exists.
INSTANTIATE_TEST_SUITE_P(
    Opens, InFolderTest,
    ::testing::Values(InFolderCase{"file", "file", kOpenRead | kOpenWrite, 0},
                      InFolderCase{"link_read", "link", kOpenRead, ELOOP},
                      InFolderCase{"link_write", "link", kOpenRead | kOpenWrite, ELOOP},
                      InFolderCase{"fifo_read", "fifo", kOpenRead, kNotARegularFileError},
                      InFolderCase{"fifo_write", "fifo", kOpenWrite, kNotARegularFileError},
                      InFolderCase{"folder_as_file", "folder", kOpenRead, EISDIR},
                      InFolderCase{"folder", "folder", kOpenDirectory, 0},
                      InFolderCase{"file_as_folder", "file", kOpenDirectory, ENOTDIR},
                      InFolderCase{"new", "new", kOpenRead | kOpenWrite | kOpenExclusive, 0},
                      InFolderCase{"taken", "file", kOpenRead | kOpenWrite | kOpenExclusive, EEXIST}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileServiceTest, NamesWithinAFolderAreMadeMovedLinkedLookedAtAndRemoved) {
    FileHandle start = files->Open(".", kOpenDirectory, 0);
    ASSERT_NE(start, kNoFile);
    ASSERT_TRUE(files->MakeDirectoryAt(start, "claims", 0700));
    FileHandle folder = files->OpenAt(start, "claims", kOpenDirectory, 0);
    ASSERT_NE(folder, kNoFile);
    // The mode given when a directory is made is cut down by the umask of the process. Setting the
    // permissions afterwards is exact, so 0775 can be expected whatever the umask is.
    ASSERT_TRUE(files->SetPermissions(folder, 0775));
    FileFacts facts;
    ASSERT_TRUE(files->Facts(folder, facts));
    EXPECT_TRUE(facts.directory);
    EXPECT_EQ(facts.permissions, 0775u);

    FileHandle file = files->OpenAt(folder, "one", kOpenRead | kOpenWrite | kOpenExclusive, 0644);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(files->Write(file, "claim", 5), 5);
    EXPECT_TRUE(files->SyncData(file));
    ASSERT_TRUE(files->Facts(file, facts));
    EXPECT_TRUE(facts.regular);
    EXPECT_TRUE(files->Close(file));

    EXPECT_TRUE(files->RenameAt(folder, "one", "two"));
    EXPECT_TRUE(files->LinkAt(folder, "two", "three"));
    EXPECT_FALSE(files->LinkAt(folder, "two", "three"));  // never replaces a name
    EXPECT_EQ(files->LastError(), EEXIST);
    // "three" is a second name for the same file, so it still shows the contents written under the
    // name "one".
    EXPECT_EQ(ReadWholeFile("claims/three"), "claim");
    EXPECT_FALSE(files->FactsAt(folder, "one", facts));
    EXPECT_EQ(files->LastError(), ENOENT);
    EXPECT_TRUE(files->FactsAt(folder, "two", facts));
    EXPECT_TRUE(facts.regular);
    EXPECT_FALSE(files->RemoveDirectoryAt(start, "claims"));  // not empty
    EXPECT_TRUE(files->DeleteAt(folder, "two"));
    EXPECT_TRUE(files->DeleteAt(folder, "three"));
    EXPECT_TRUE(files->Close(folder));
    EXPECT_TRUE(files->RemoveDirectoryAt(start, "claims"));
    EXPECT_FALSE(files->Exists("claims"));

    // There was never a "one" in the current directory, so a lookup there would give ENOENT. EBADF
    // shows that a missing folder handle is not taken for the current directory.
    EXPECT_EQ(files->OpenAt(kNoFile, "one", kOpenRead, 0), kNoFile);  // only within an open folder
    EXPECT_EQ(files->LastError(), EBADF);
    EXPECT_TRUE(files->Close(start));
}

// Counts the calls of the two handlers below. It is global because they are plain functions, so
// each test has to set it to 0 first.
int criticalErrorsAsked = 0;
bool AskAndRetry(int) {
    ++criticalErrorsAsked;
    // True asks for the failed operation to be tried again.
    return true;
}

// What a handler does meanwhile (a wait touching its own files) fails on its own.
bool FailOwnWorkAndRetry(int) {
    ++criticalErrorsAsked;
    // Fails with an error of its own while the outer operation is still under way. kOpenQuiet
    // keeps this failure from calling the handler again from within itself.
    FileOpen("missing-too", kOpenRead | kOpenQuiet);
    // True on the first call and false from the second on, so a fault that stays cannot repeat for
    // ever.
    return criticalErrorsAsked < 2;
}

TEST(QuietFileTest, NeverAsksTheCriticalErrorDialogWhileOthersDo) {
    TempDirectory dir;
    ScopedFakeFileService fake;
    criticalErrorsAsked = 0;
    InstallCriticalErrorHandler(AskAndRetry);
    ASSERT_EQ(mkdir("claims", 0777), 0);
    // Only the folder is opened with kOpenQuiet. The calls that follow within it do not pass the
    // flag, and still none of them may reach the handler.
    FileHandle folder = FileOpen("claims", kOpenDirectory | kOpenQuiet);
    ASSERT_NE(folder, kNoFile);

    // A fault is used up by the first call it matches: the first OpenAt fails with EIO, and the
    // same call succeeds further down.
    fake->Inject({.call = FileCall::kOpen, .errorNumber = EIO, .namePrefix = "one"});
    EXPECT_EQ(FileService().OpenAt(folder, "one", kOpenRead | kOpenWrite | kOpenCreate, 0644), kNoFile);
    EXPECT_EQ(FileService().LastError(), EIO);
    fake->Inject({.call = FileCall::kRename, .errorNumber = EIO, .namePrefix = "one"});
    FileHandle quiet = FileService().OpenAt(folder, "one", kOpenRead | kOpenWrite | kOpenCreate, 0644);
    ASSERT_NE(quiet, kNoFile);
    EXPECT_FALSE(FileService().RenameAt(folder, "one", "two"));
    fake->Inject({.call = FileCall::kWrite, .errorNumber = EIO, .namePrefix = "one"});
    EXPECT_EQ(FileWrite(quiet, "x", 1), -1);
    EXPECT_EQ(criticalErrorsAsked, 0);

    // The counterpart: the same write error on a file opened without kOpenQuiet calls the handler
    // once, and its answer leads to a second write that moves the byte.
    fake->Inject({.call = FileCall::kWrite, .errorNumber = EIO, .namePrefix = "loud"});
    FileHandle loud = FileOpen("loud", kOpenRead | kOpenWrite | kOpenCreate);
    ASSERT_NE(loud, kNoFile);
    EXPECT_EQ(FileWrite(loud, "x", 1), 1);
    EXPECT_EQ(criticalErrorsAsked, 1);
    FileClose(loud);
    FileClose(quiet);
    FileClose(folder);
}

TEST(QuietFileTest, AnOperationThatSucceedsAfterTheDialogLeavesNoErrorOfTheDialogsOwnWork) {
    TempDirectory dir;
    ScopedFakeFileService fake;
    criticalErrorsAsked = 0;
    InstallCriticalErrorHandler(FailOwnWorkAndRetry);
    // The prefix matches "temp5" but not "missing-too", so the handler's own open fails because
    // the name is absent and not through this fault.
    fake->Inject({.call = FileCall::kOpen, .errorNumber = EIO, .namePrefix = "temp"});
    FileHandle file = FileOpen("temp5", kOpenRead | kOpenWrite | kOpenCreate);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(criticalErrorsAsked, 1);
    // Without care the ENOENT from the handler's open would still stand here, although the
    // repeated open of "temp5" succeeded.
    EXPECT_EQ(FileService().LastError(), 0);
    FileClose(file);
}

// The fallback where direct I/O is refused, through the fault layer.
class DirectFallbackTest : public ::testing::Test {
protected:
    TempDirectory dir;
    ScopedFakeFileService fake;
    FileHandle OpenEnduranceFile() {
        return FileOpen("temp5", kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate | kOpenDirect, 0666);
    }
};

TEST_F(DirectFallbackTest, RefusedAtTheOpenSyncsEveryWriteAndDropsTheCacheBeforeEveryRead) {
    // Has to come before the open, since the refusal is meant to meet it there.
    fake->RefuseDirectIo();
    FileHandle file = OpenEnduranceFile();
    ASSERT_NE(file, kNoFile);
    EXPECT_FALSE(HasDirectIo(file));

    std::string data = Pattern(3584, 9);
    std::string back(3584, '\0');
    // Each pass makes one write and one read at offset 0. Three passes give 3 syncs, and 3 + 3 = 6
    // cache drops.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(FileSeek(file, 0));
        EXPECT_EQ(FileWrite(file, data.data(), data.size()), 3584);
        ASSERT_TRUE(FileSeek(file, 0));
        EXPECT_EQ(FileRead(file, back.data(), back.size()), 3584);
        EXPECT_EQ(back, data);
    }
    EXPECT_EQ(fake->Calls(FileCall::kDataSync), 3);
    EXPECT_EQ(fake->Calls(FileCall::kDropCache), 6);  // after each write, before each read
    EXPECT_TRUE(FileClose(file));
}

struct TransferRefusalCase {
    const char* what;
    FileCall call;
};

void PrintTo(const TransferRefusalCase& c, std::ostream* out) { *out << c.what; }

class TransferRefusalTest : public DirectFallbackTest, public ::testing::WithParamInterface<TransferRefusalCase> {};

TEST_P(TransferRefusalTest, SwitchesThatFileToTheFallbackAndRepeatsTheTransfer) {
    std::string data = Pattern(4096, 3);
    WriteWholeFile("temp5", data);
    FileHandle file = FileOpen("temp5", kOpenRead | kOpenWrite | kOpenDirect);
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(HasDirectIo(file));
    // onlyDirect lets the fault hit only while direct I/O is on. Once the service has switched it
    // off, the repeated transfer gets through.
    fake->Inject({.call = GetParam().call, .errorNumber = EINVAL, .onlyDirect = true});

    // Seed 4 differs from the seed 3 already in the file, so the contents at the end show whether
    // the write arrived. For a read the buffer starts as zeros and has to be filled with the data
    // of the file.
    std::string buffer = GetParam().call == FileCall::kWrite ? Pattern(4096, 4) : std::string(4096, '\0');
    long moved = GetParam().call == FileCall::kWrite ? FileWrite(file, buffer.data(), buffer.size())
                                                      : FileRead(file, buffer.data(), buffer.size());
    EXPECT_EQ(moved, 4096);
    EXPECT_FALSE(HasDirectIo(file));
    EXPECT_EQ(fake->Calls(GetParam().call), 2);  // refused once, then done in the fallback
    EXPECT_EQ(fake->Calls(FileCall::kDropCache), 1);
    EXPECT_EQ(fake->Calls(FileCall::kDataSync), GetParam().call == FileCall::kWrite ? 1 : 0);
    // A repeated write that started after the first 4096 bytes would make the file 8192 long.
    EXPECT_EQ(FileService().Length(file), 4096);  // the repeat went to the same offset
    EXPECT_TRUE(FileClose(file));
    EXPECT_EQ(ReadWholeFile("temp5"), GetParam().call == FileCall::kWrite ? Pattern(4096, 4) : data);
    if (GetParam().call == FileCall::kRead) {
        EXPECT_EQ(buffer, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, TransferRefusalTest,
                         ::testing::Values(TransferRefusalCase{"write", FileCall::kWrite}, TransferRefusalCase{"read", FileCall::kRead}),
                         [](const auto& info) { return std::string(info.param.what); });

// Only a refusal (EINVAL) takes the fallback. Any other error while turning direct I/O
// on, or in a direct transfer, is a fault of its own: it reaches the caller, and the file
// never slips into the slower cached path unnoticed.
TEST_F(DirectFallbackTest, OnlyARefusalTakesTheFallback) {
    const std::string data = Pattern(4096, 6);
    for (int error : {EIO, EPERM, ENOMEM, EBADF, ENOTSUP}) {
        SCOPED_TRACE(error);
        // Direct I/O is turned on by a call that sets flags, so a fault there has to make the
        // whole open fail.
        fake->Inject({.call = FileCall::kSetFlags, .errorNumber = error, .onlyDirect = true});
        EXPECT_EQ(OpenEnduranceFile(), kNoFile) << "the open fails with the error";
        EXPECT_EQ(FileService().LastError(), error);
        fake->ClearFaults();

        FileHandle file = OpenEnduranceFile();
        ASSERT_NE(file, kNoFile);
        ASSERT_TRUE(HasDirectIo(file));
        for (FileCall call : {FileCall::kWrite, FileCall::kRead}) {
            fake->Inject({.call = call, .errorNumber = error, .onlyDirect = true});
            // A copy, because a read is given this buffer to write into while data is still needed
            // in the later rounds.
            std::string buffer = data;
            ASSERT_TRUE(FileSeek(file, 0));
            long moved = call == FileCall::kWrite ? FileWrite(file, buffer.data(), buffer.size())
                                                  : FileRead(file, buffer.data(), buffer.size());
            EXPECT_EQ(moved, -1);
            EXPECT_EQ(FileService().LastError(), error);
            // The file stays in direct mode after the error; only EINVAL may switch it off.
            EXPECT_TRUE(HasDirectIo(file));
        }
        // The fallback would sync after a write and drop the cache, so zero calls of both show
        // that it was not entered.
        EXPECT_EQ(fake->Calls(FileCall::kDropCache), 0);
        EXPECT_EQ(fake->Calls(FileCall::kDataSync), 0);
        EXPECT_TRUE(FileClose(file));
        fake->ClearFaults();
    }
}

TEST_F(DirectFallbackTest, AFailedSyncIsAFailedWrite) {
    fake->RefuseDirectIo();
    FileHandle file = OpenEnduranceFile();
    ASSERT_NE(file, kNoFile);
    std::string data = Pattern(512, 5);
    EXPECT_EQ(FileWrite(file, data.data(), data.size()), 512);
    // The write itself goes through and only the sync after it fails. The caller still gets -1,
    // because the bytes are not known to have reached the disk.
    fake->Inject({.call = FileCall::kDataSync, .errorNumber = ENOSPC});
    EXPECT_EQ(FileWrite(file, data.data(), data.size()), -1);
    EXPECT_EQ(FileService().LastError(), ENOSPC);
    // The offset stays at 512 after the failure, so this write covers the same place again and the
    // length becomes 1024 and not 1536.
    EXPECT_EQ(FileWrite(file, data.data(), data.size()), 512);  // at 512 again: the failed one did not count
    EXPECT_EQ(FileService().Length(file), 1024);
    EXPECT_TRUE(FileClose(file));
}

TEST_F(DirectFallbackTest, ShortCountsAreReportedAsTheOsGaveThem) {
    FileHandle file = OpenEnduranceFile();
    ASSERT_NE(file, kNoFile);
    std::string data = Pattern(4096, 6);
    // after = 1 lets one write pass and shortens the second, so the file grows to 4096 + 1000 =
    // 5096 bytes.
    fake->Inject({.call = FileCall::kWrite, .after = 1, .shortCount = 1000});
    EXPECT_EQ(FileWrite(file, data.data(), data.size()), 4096);
    EXPECT_EQ(FileWrite(file, data.data(), data.size()), 1000);
    EXPECT_EQ(FileService().Length(file), 5096);

    fake->Inject({.call = FileCall::kRead, .shortCount = 7});
    ASSERT_TRUE(FileSeek(file, 0));
    std::string back(4096, '\0');
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 7);
    // The offset moved by the 7 bytes really read. From there 4096 more end at 4103, still inside
    // the 5096 of the file, so this read is full.
    EXPECT_EQ(FileRead(file, back.data(), back.size()), 4096);  // from 7 on
    EXPECT_EQ(back.substr(0, 10), data.substr(7, 10));
    EXPECT_TRUE(FileClose(file));
}

TEST_F(DirectFallbackTest, AnInterruptedTransferIsTriedAgain) {
    FileHandle file = OpenEnduranceFile();
    ASSERT_NE(file, kNoFile);
    std::string data = Pattern(2048, 7);
    fake->Inject({.call = FileCall::kWrite, .errorNumber = EINTR});
    EXPECT_EQ(FileWrite(file, data.data(), data.size()), 2048);
    // Two calls reached the system, but the caller sees one complete write and no EINTR.
    EXPECT_EQ(fake->Calls(FileCall::kWrite), 2);
    EXPECT_TRUE(FileClose(file));
    EXPECT_EQ(ReadWholeFile("temp5"), data);
}

// A file system that really refuses direct I/O. Mounting needs root, which the suite has in CI.
TEST(RefusingFileSystemTest, ExclusiveDirectCreateWorksInTheFallback) {
    TempDirectory dir;
    ASSERT_EQ(mkdir("ram", 0777), 0);
    // Skips where mounting is not possible, as ramfs is used here because it really refuses
    // O_DIRECT.
    if (geteuid() != 0 || mount("none", "ram", "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "needs root to mount a ramfs";
    // Unmounts on every way out of the test, a failed ASSERT included. It is declared after dir,
    // so it runs before the directory is destroyed, and MNT_DETACH works even while a file on the
    // mount is still open.
    struct Unmount {
        std::string point;
        ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
    } unmount{dir / "ram"};
    auto files = MakeRealFileService();
    // The refusal can come after the name has already been made. A second exclusive create would
    // then meet that name and fail with EEXIST, so the service has to reach the fallback without
    // tripping over its own file.
    FileHandle file = files->Open("ram/temp5", kOpenRead | kOpenWrite | kOpenExclusive | kOpenDirect, 0666);
    ASSERT_NE(file, kNoFile) << "error " << files->LastError();
    EXPECT_FALSE(HasDirectIo(file));
    std::string data = Pattern(3584, 8);
    EXPECT_EQ(files->Write(file, data.data(), data.size()), 3584);
    ASSERT_TRUE(files->Seek(file, 0));
    std::string back(3584, '\0');
    EXPECT_EQ(files->Read(file, back.data(), back.size()), 3584);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(files->Close(file));
}

}  // namespace
