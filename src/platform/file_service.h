// The thin file-service module: files, clocks and the process id, as the program's
// code uses them. Everything goes through an installable backend (one real POSIX
// implementation, fakes for tests), so no other code calls the OS for these.
//
// Files in the shared directory are opened without following links, without blocking
// on the open itself, and only when they turn out to be regular files. A file opened
// with kOpenDirect moves every transfer to the server and back (direct I/O, or a
// sync-and-drop fallback where the file system refuses it). Names within a folder opened
// with kOpenDirectory (the `At` calls) are never followed when they are links.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

enum OpenFlag : unsigned {
    kOpenRead = 1u << 0,
    kOpenWrite = 1u << 1,
    kOpenCreate = 1u << 2,
    kOpenTruncate = 1u << 3,
    kOpenExclusive = 1u << 4,  // the file must be new
    kOpenDirect = 1u << 5,     // every transfer reaches the server
    kOpenDirectory = 1u << 6,  // a directory is meant (for fsync of a directory, or the At calls)
    // Failures come straight back, never through the critical-error dialog: for files
    // that a wait touches from inside that very dialog. The At calls in a quiet folder
    // and the files opened there are quiet too.
    kOpenQuiet = 1u << 7,
    // Reads ask for more than the file holds: a short count is the file's end, not a
    // server that went away, so it is not looked at again. A read of nothing is for the
    // caller to judge: a losing connection answers that way too.
    kOpenShortReadsStand = 1u << 8,
};

// What a failed open leaves for LastError when the name holds a FIFO, device or socket
// (a directory under a file's name gives EISDIR). Not of the device kind, so it never
// brings up the critical-error dialog.
inline constexpr int kNotARegularFileError = EINVAL;

// What the file server reports of a file or a name.
struct FileFacts {
    bool regular = false;
    bool directory = false;
    unsigned permissions = 0;  // the mode's lower twelve bits
    std::uint64_t inode = 0;
    std::timespec modified{};
};

struct ClockSecondsMs {
    std::int32_t seconds = 0;
    std::int32_t milliseconds = 0;
};

class FileServiceBackend {
public:
    virtual ~FileServiceBackend() = default;
    // Each returns -1 (or false) on failure and leaves the error number for LastError.
    virtual FileHandle Open(const std::string& path, unsigned flags, unsigned mode) = 0;
    virtual long Read(FileHandle file, void* buffer, std::size_t count) = 0;
    virtual long Write(FileHandle file, const void* buffer, std::size_t count) = 0;
    virtual bool Seek(FileHandle file, long offset) = 0;  // from the start
    virtual long Length(FileHandle file) = 0;
    virtual bool Sync(FileHandle file) = 0;
    virtual bool Truncate(FileHandle file, long length) = 0;  // never needs room on the disk
    virtual bool Close(FileHandle file) = 0;
    virtual void CloseAll() = 0;
    virtual bool Delete(const std::string& path) = 0;
    virtual bool Rename(const std::string& from, const std::string& to) = 0;
    virtual bool MakeDirectory(const std::string& path) = 0;
    virtual bool Exists(const std::string& path) = 0;  // any name, a directory included
    // What the name is now, a link not followed; ENOENT: no such name.
    virtual bool NameFacts(const std::string& path, FileFacts& facts) = 0;
    virtual bool CurrentDirectory(std::string& directory) = 0;
    virtual bool Facts(FileHandle file, FileFacts& facts) = 0;
    virtual bool SetPermissions(FileHandle file, unsigned permissions) = 0;
    virtual bool SyncData(FileHandle file) = 0;  // the data, not every attribute

    // Within a folder opened with kOpenDirectory.
    virtual FileHandle OpenAt(FileHandle folder, const std::string& name, unsigned flags, unsigned mode) = 0;
    virtual bool FactsAt(FileHandle folder, const std::string& name, FileFacts& facts) = 0;  // ENOENT: no such name
    virtual bool DeleteAt(FileHandle folder, const std::string& name) = 0;
    virtual bool RenameAt(FileHandle folder, const std::string& from, const std::string& to) = 0;
    virtual bool LinkAt(FileHandle folder, const std::string& from, const std::string& to) = 0;  // a second name
    virtual bool MakeDirectoryAt(FileHandle folder, const std::string& name, unsigned mode) = 0;
    virtual bool RemoveDirectoryAt(FileHandle folder, const std::string& name) = 0;  // only an empty one

    virtual int LastError() = 0;  // of the last operation, 0 when it succeeded

    virtual std::int32_t StationSeconds() = 0;     // system clock, whole seconds
    virtual ClockSecondsMs StopwatchClock() = 0;   // monotonic, seconds and milliseconds
    virtual int ProcessId() = 0;
};

// The backend in use; the real one unless a test installed another.
FileServiceBackend& FileService();
// Installs a backend (tests); null puts the real one back.
void InstallFileService(std::unique_ptr<FileServiceBackend> backend);
std::unique_ptr<FileServiceBackend> MakeRealFileService();

// Called by the real backend when an operation fails with an error of the device or
// network kind (EIO, ETIMEDOUT, ESTALE, ...) once a handler is installed: true asks for
// the operation to be retried (the file reopened by name at its offset), false lets it
// fail as it failed.
using CriticalErrorHandler = bool (*)(int errorNumber);
void InstallCriticalErrorHandler(CriticalErrorHandler handler);
bool IsDeviceOrNetworkError(int errorNumber);
// True when a handler is installed, the error is of the device or network kind, and the
// handler asks for the operation to be tried again: also for work that came back quietly
// and asks the question itself.
bool CriticalErrorAsksRetry(int errorNumber);

// While one lives, a failure of the device or network kind reaches the caller as it came,
// without asking the user: for work that has another way round such a failure, and for
// clean-up that must not stop an end.
class WithoutCriticalErrorDialog {
public:
    WithoutCriticalErrorDialog();
    ~WithoutCriticalErrorDialog();
    WithoutCriticalErrorDialog(const WithoutCriticalErrorDialog&) = delete;
    WithoutCriticalErrorDialog& operator=(const WithoutCriticalErrorDialog&) = delete;

private:
    CriticalErrorHandler saved_;
};

// The longest a file operation waits on a share mounted with the link options before
// it fails or comes back: the keep-alive (2 s, twice) gives EIO after about 5 s, a
// reconnect's connect gives up after 4 s. With room to spare.
inline constexpr int kServerSilenceBoundSeconds = 10;

// The monotonic second at which the latest attempt of a file operation began (0 before
// the first): an operation that does not come back leaves it standing. Safe to read
// from a signal handler.
int FileOperationStartSecond();

// Short forms for the program's code.
inline FileHandle FileOpen(const std::string& path, unsigned flags, unsigned mode = 0666) {
    return FileService().Open(path, flags, mode);
}
inline long FileRead(FileHandle f, void* b, std::size_t n) { return FileService().Read(f, b, n); }
inline long FileWrite(FileHandle f, const void* b, std::size_t n) { return FileService().Write(f, b, n); }
inline bool FileSeek(FileHandle f, long offset) { return FileService().Seek(f, offset); }
inline bool FileClose(FileHandle f) { return FileService().Close(f); }
inline std::int32_t StationSeconds() { return FileService().StationSeconds(); }
inline ClockSecondsMs StopwatchClock() { return FileService().StopwatchClock(); }
inline int ProcessId() { return FileService().ProcessId(); }
// Every byte written, however many writes it takes; false at the first that fails.
bool FileWriteWhole(FileHandle file, std::string_view bytes);
