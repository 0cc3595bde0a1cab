// The real file service on POSIX: the safe opens of the shared directory, transfers that
// reach the server (direct I/O, or sync and drop where it is refused), the record of
// each open file that a retry after a critical error needs, the clocks and the pid.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_service.h"
#include "platform/fuse_removal.h"
#include "platform/system_file_calls.h"

namespace {

constexpr std::size_t kDirectAlignment = 4096;

// Direct I/O wants aligned memory; a caller's unaligned buffer goes through this one.
// One thread uses the service, and no transfer is in flight while a handler runs.
alignas(kDirectAlignment) std::array<unsigned char, kDirectAlignment> bounceBuffer;

struct OpenFile {
    std::string name;         // a path, also for a file opened within a folder
    int access = 0;           // open flags for a reopen: never creating or truncating
    bool directory = false;
    bool quiet = false;       // no critical-error dialog for it, nor for the At calls in it
    bool onFuse = false;      // a folder on FUSE: removals there must not leave hidden copies
    bool direct = false;      // every transfer must reach the server
    bool fallback = false;    // direct I/O refused: sync after writes, drop the cache before reads
    bool shortReadsStand = false;  // a short read is the file's end, never looked at again
    off_t offset = 0;         // where the next transfer starts
};

enum class Direction { kRead, kWrite };

class PosixFileService final : public FileServiceBackend {
public:
    explicit PosixFileService(SystemFileCalls& calls) : os_(calls) {}
    ~PosixFileService() override { CloseAll(); }

    FileHandle Open(const std::string& path, unsigned flags, unsigned mode) override {
        return OpenIn(AT_FDCWD, path, path, flags, mode);
    }

    FileHandle OpenAt(FileHandle folder, const std::string& name, unsigned flags, unsigned mode) override {
        lastError_ = 0;
        auto found = files_.find(folder);
        if (found == files_.end() || !found->second.directory) return Fail(EBADF);
        if (found->second.quiet) flags |= kOpenQuiet;
        return OpenIn(folder, name, found->second.name + "/" + name, flags, mode);
    }

    long Read(FileHandle handle, void* buffer, std::size_t count) override {
        return WithReopen(handle, [&](OpenFile& file) {
            return Transfer(handle, file, Direction::kRead, static_cast<unsigned char*>(buffer), count);
        });
    }

    long Write(FileHandle handle, const void* buffer, std::size_t count) override {
        // The write direction only reads from the buffer.
        auto* data = static_cast<unsigned char*>(const_cast<void*>(buffer));
        return WithReopen(handle, [&](OpenFile& file) {
            return FullDiskAsNoSpace(handle, Transfer(handle, file, Direction::kWrite, data, count));
        });
    }

    bool Seek(FileHandle handle, long offset) override {
        return WithReopen(handle, [&](OpenFile& file) -> long {
                   if (os_.Seek(handle, offset) < 0) return -1;
                   file.offset = offset;
                   return 0;
               }) == 0;
    }

    long Length(FileHandle handle) override {
        return WithReopen(handle, [&](OpenFile&) -> long {
            struct stat status {};
            if (os_.Status(handle, &status) != 0) return -1;
            return static_cast<long>(status.st_size);
        });
    }

    bool Sync(FileHandle handle) override {
        return WithReopen(handle, [&](OpenFile&) -> long { return FullDiskAsNoSpace(handle, os_.Sync(handle)); }) == 0;
    }

    bool SyncData(FileHandle handle) override {
        return WithReopen(handle, [&](OpenFile&) -> long { return FullDiskAsNoSpace(handle, os_.DataSync(handle)); }) == 0;
    }

    bool Facts(FileHandle handle, FileFacts& facts) override {
        return WithReopen(handle, [&](OpenFile&) -> long {
                   struct stat status {};
                   if (os_.Status(handle, &status) != 0) return -1;
                   facts = FactsFrom(status);
                   return 0;
               }) == 0;
    }

    bool SetPermissions(FileHandle handle, unsigned permissions) override {
        return WithReopen(handle, [&](OpenFile&) -> long {
                   return os_.ChangeMode(handle, static_cast<mode_t>(permissions & 07777));
               }) == 0;
    }

    bool Truncate(FileHandle handle, long length) override {
        return WithReopen(handle, [&](OpenFile&) -> long {
                   for (;;) {
                       if (os_.Truncate(handle, length) == 0) return 0;
                       if (errno != EINTR) return -1;
                   }
               }) == 0;
    }

    bool Close(FileHandle handle) override {
        NoteFileOperationStart();
        lastError_ = 0;
        if (files_.erase(handle) == 0) {
            Fail(EBADF);
            return false;
        }
        // A close is not repeated after EINTR: on Linux the descriptor is gone either way.
        int closed = os_.Close(handle);
        NoteFileClosed();
        if (closed == 0) return true;
        Fail(errno);
        return false;
    }

    void CloseAll() override {
        NoteFileOperationStart();
        for (const auto& entry : files_) os_.Close(entry.first);
        if (!files_.empty()) NoteFileClosed();
        files_.clear();
    }

    bool Delete(const std::string& path) override {
        // A file just closed on a FUSE share would otherwise stay on the server, hidden.
        PendingRemoval removal = PrepareRemoval(path);
        bool removed = Repeat(false, [&] { return os_.Unlink(path.c_str()); });
        FinishRemoval(removal, removed);
        return removed;
    }

    bool Rename(const std::string& from, const std::string& to) override {
        return Repeat(false, [&] { return os_.Rename(from.c_str(), to.c_str()); });
    }

    bool MakeDirectory(const std::string& path) override {
        return Repeat(false, [&] { return os_.MakeDirectory(path.c_str(), 0777); });
    }

    bool NameFacts(const std::string& path, FileFacts& facts) override {
        lastError_ = 0;
        for (;;) {
            NoteFileOperationStart();
            struct stat status {};
            if (os_.LinkStatus(path.c_str(), &status) == 0) {
                facts = FactsFrom(status);
                return Succeeded();
            }
            int error = errno;
            // A name that is not there is an answer, not a failure of the server.
            if (error == ENOENT || error == ENOTDIR || !CriticalErrorAsksRetry(error)) {
                Fail(error);
                return false;
            }
        }
    }

    bool FactsAt(FileHandle folder, const std::string& name, FileFacts& facts) override {
        return InFolder(folder, [&](const OpenFile&) {
            struct stat status {};
            if (os_.LinkStatusAt(folder, name.c_str(), &status) != 0) return -1;
            facts = FactsFrom(status);
            return 0;
        });
    }

    bool DeleteAt(FileHandle folder, const std::string& name) override {
        bool hiddenCopyPossible = false;
        struct stat status {};
        return InFolder(folder, [&](const OpenFile& record) {
            if (record.onFuse && !hiddenCopyPossible) {
                hiddenCopyPossible = os_.LinkStatusAt(folder, name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
                WaitForClosesToSettle();
            }
            if (os_.UnlinkAt(folder, name.c_str()) != 0) return -1;
            if (hiddenCopyPossible) ClearHiddenCopies(folder, status.st_ino);
            return 0;
        });
    }

    bool RenameAt(FileHandle folder, const std::string& from, const std::string& to) override {
        return InFolder(folder, [&](const OpenFile&) { return os_.RenameAt(folder, from.c_str(), to.c_str()); });
    }

    bool LinkAt(FileHandle folder, const std::string& from, const std::string& to) override {
        return InFolder(folder, [&](const OpenFile&) { return os_.LinkAt(folder, from.c_str(), to.c_str()); });
    }

    bool MakeDirectoryAt(FileHandle folder, const std::string& name, unsigned mode) override {
        return InFolder(folder, [&](const OpenFile&) {
            return os_.MakeDirectoryAt(folder, name.c_str(), static_cast<mode_t>(mode & 07777));
        });
    }

    bool RemoveDirectoryAt(FileHandle folder, const std::string& name) override {
        return InFolder(folder, [&](const OpenFile&) { return os_.RemoveDirectoryAt(folder, name.c_str()); });
    }

    bool Exists(const std::string& path) override {
        FileFacts facts;
        return NameFacts(path, facts);
    }

    bool CurrentDirectory(std::string& directory) override {
        return Repeat(false, [&] { return os_.CurrentDirectory(directory) ? 0 : -1; });
    }

    int LastError() override { return lastError_; }

    std::int32_t StationSeconds() override { return static_cast<std::int32_t>(std::time(nullptr)); }

    ClockSecondsMs StopwatchClock() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return {static_cast<std::int32_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec / 1000000)};
    }

    int ProcessId() override { return static_cast<int>(getpid()); }

private:
    long Fail(int error) {
        lastError_ = error;
        errno = error;
        return -1;
    }

    static FileFacts FactsFrom(const struct stat& status) {
        FileFacts facts;
        facts.regular = S_ISREG(status.st_mode);
        facts.directory = S_ISDIR(status.st_mode);
        facts.permissions = static_cast<unsigned>(status.st_mode & 07777);
        facts.inode = static_cast<std::uint64_t>(status.st_ino);
        facts.modified = status.st_mtim;
        return facts;
    }

    static bool AsksRetry(bool quiet, int error) { return !quiet && CriticalErrorAsksRetry(error); }

    // What a handler did meanwhile (a wait's own file work) leaves no error behind for
    // an operation that then succeeds.
    long Succeeded(long result) {
        lastError_ = 0;
        return result;
    }
    bool Succeeded() { return Succeeded(0) == 0; }

    // Runs a call on a name until it succeeds, or fails in a way the user does not retry.
    template <typename Call>
    bool Repeat(bool quiet, Call call) {
        lastError_ = 0;
        for (;;) {
            NoteFileOperationStart();
            if (call() == 0) return Succeeded();
            int error = errno;
            if (!AsksRetry(quiet, error)) {
                Fail(error);
                return false;
            }
        }
    }

    // A call on a name within an open folder, quiet when the folder is.
    template <typename Call>
    bool InFolder(FileHandle folder, Call call) {
        lastError_ = 0;
        auto found = files_.find(folder);
        if (found == files_.end() || !found->second.directory) {
            Fail(EBADF);
            return false;
        }
        const OpenFile record = found->second;
        return Repeat(record.quiet, [&] { return call(record); });
    }

    FileHandle OpenIn(int folder, const std::string& name, const std::string& path, unsigned flags, unsigned mode) {
        lastError_ = 0;
        for (;;) {
            NoteFileOperationStart();
            OpenFile file;
            file.name = path;
            int fd = OpenOnce(folder, name, flags, static_cast<mode_t>(mode), file);
            if (fd >= 0) {
                files_[fd] = std::move(file);
                return static_cast<FileHandle>(Succeeded(fd));
            }
            int error = errno;
            if (!AsksRetry(flags & kOpenQuiet, error)) return Fail(error);
        }
    }

    // Runs an operation on an open file; after a retried critical error the file is
    // opened again by its name, put at the offset it had, and the operation repeated.
    template <typename Operation>
    long WithReopen(FileHandle handle, Operation operation) {
        lastError_ = 0;
        for (;;) {
            NoteFileOperationStart();
            auto found = files_.find(handle);
            if (found == files_.end()) return Fail(EBADF);
            long result = operation(found->second);
            if (result >= 0) return Succeeded(result);
            int error = errno;
            if (!AsksRetry(found->second.quiet, error)) return Fail(error);
            for (;;) {
                NoteFileOperationStart();
                // The handler may have done file work of its own: look the file up again.
                found = files_.find(handle);
                if (found == files_.end()) return Fail(EBADF);
                if (Reopen(handle, found->second)) break;
                error = errno;
                if (!CriticalErrorAsksRetry(error)) return Fail(error);
            }
        }
    }

    int OpenOnce(int folder, const std::string& name, unsigned flags, mode_t mode, OpenFile& file) {
        file.quiet = flags & kOpenQuiet;
        if (flags & kOpenDirectory) {
            file.directory = true;
            file.access = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
        } else {
            bool reads = flags & kOpenRead;
            bool writes = flags & kOpenWrite;
            file.access = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
            // Nothing that can change a file follows a link planted under its name.
            if (writes || (flags & (kOpenCreate | kOpenTruncate | kOpenExclusive))) file.access |= O_NOFOLLOW;
            // Within a folder nothing is followed, read or not.
            if (folder != AT_FDCWD) file.access |= O_NOFOLLOW;
            file.direct = flags & kOpenDirect;
            file.shortReadsStand = flags & kOpenShortReadsStand;
        }
        int creation = 0;
        if (flags & kOpenCreate) creation |= O_CREAT;
        if (flags & kOpenExclusive) creation |= O_CREAT | O_EXCL;
        if (flags & kOpenTruncate) creation |= O_TRUNC;
        int fd = OpenReady(folder, name, file.access | creation, mode, file);
        if (fd >= 0 && file.directory) file.onFuse = IsOnFuse(fd);
        return fd;
    }

    // Opens without blocking on the open itself, insists on the kind of file meant, and
    // then turns direct I/O on. Asking for O_DIRECT here rather than in the open matters:
    // a file system that refuses it creates the file first and only then fails the open,
    // so an exclusive create could not be repeated without it.
    int OpenReady(int folder, const std::string& name, int openFlags, mode_t mode, OpenFile& file) {
        int fd;
        do {
            openFlags |= O_NONBLOCK | O_CLOEXEC;
            fd = folder == AT_FDCWD ? os_.Open(name.c_str(), openFlags, mode)
                                    : os_.OpenAt(folder, name.c_str(), openFlags, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // Opening a FIFO for writing without blocking says ENXIO: not a server's fault.
            if (errno == ENXIO && NameIsNotRegular(folder, name)) errno = kNotARegularFileError;
            return -1;
        }
        struct stat status {};
        int error = 0;
        if (os_.Status(fd, &status) != 0) {
            error = errno;
        } else if (file.directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
            error = S_ISDIR(status.st_mode) ? EISDIR : file.directory ? ENOTDIR : kNotARegularFileError;
        } else if (!SetTransferMode(fd, file)) {
            error = errno;
        }
        if (error != 0) {
            os_.Close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    bool NameIsNotRegular(int folder, const std::string& name) {
        struct stat status {};
        int found = folder == AT_FDCWD ? os_.LinkStatus(name.c_str(), &status)
                                       : os_.LinkStatusAt(folder, name.c_str(), &status);
        return found == 0 && !S_ISREG(status.st_mode);
    }

    bool SetTransferMode(int fd, OpenFile& file) {
        int flags = os_.GetFlags(fd);
        if (flags < 0) return false;
        flags &= ~O_NONBLOCK;
        if (file.direct && !file.fallback) {
            if (os_.SetFlags(fd, flags | O_DIRECT) == 0) return true;
            if (errno != EINVAL) return false;
            file.fallback = true;
        }
        return os_.SetFlags(fd, flags) == 0;
    }

    bool SwitchToFallback(int fd, OpenFile& file) {
        int flags = os_.GetFlags(fd);
        if (flags < 0 || os_.SetFlags(fd, flags & ~O_DIRECT) != 0) return false;
        file.fallback = true;
        return true;
    }

    // A handle that failed with a device error stays failed on some clients (sshfs) even
    // once the server is back; a fresh open of the same name works.
    bool Reopen(FileHandle handle, OpenFile& file) {
        int fd = OpenReady(AT_FDCWD, file.name, file.access, 0, file);
        if (fd < 0) return false;
        int replaced = os_.Replace(fd, handle);
        int error = errno;
        os_.Close(fd);
        if (replaced < 0) {
            errno = error;
            return false;
        }
        if (file.directory) return true;
        return os_.Seek(handle, file.offset) >= 0;
    }

    // One transfer as the caller asked it: the count is what the OS moved, so a short
    // count stays short. Pieces are only cut where an unaligned buffer goes through the
    // bounce buffer under direct I/O.
    long Transfer(int fd, OpenFile& file, Direction direction, unsigned char* data, std::size_t count) {
        const off_t start = file.offset;
        std::size_t done = 0;
        while (done < count) {
            std::size_t asked = count - done;
            long moved;
            if (file.direct && !file.fallback) {
                moved = DirectPiece(fd, direction, data + done, asked);
                if (moved < 0 && errno == EINVAL) {
                    if (!SwitchToFallback(fd, file)) return Stopped(done);
                    continue;  // the same piece again, in the fallback
                }
            } else {
                moved = PlainPiece(fd, file, direction, data + done, asked);
            }
            if (moved < 0) return Stopped(done);
            if (direction == Direction::kRead && file.direct && !file.shortReadsStand &&
                static_cast<std::size_t>(moved) < asked && !ServerStillAnswers(fd, file.offset, asked, moved)) {
                // The short read was the server going away: fail the whole transfer with
                // that error, so the retry starts it again where it began.
                int error = errno;
                file.offset = start;
                errno = error;
                return -1;
            }
            done += static_cast<std::size_t>(moved);
            file.offset += moved;
            if (static_cast<std::size_t>(moved) < asked) break;
        }
        return static_cast<long>(done);
    }

    // A network file system may answer a read that was under way when its server went
    // away with a short count and no error. Reading the same piece again tells: a server
    // that is gone fails that read with its error; otherwise the short count stands.
    // sshfs losing its connection can answer the look again short as well, so a look
    // that is short too is decided by a request only the server can answer: the file
    // system's free space.
    bool ServerStillAnswers(int fd, off_t pieceStart, std::size_t asked, long moved) {
        std::size_t probe = std::min(asked, kDirectAlignment);
        if (os_.Seek(fd, pieceStart) < 0) return !IsDeviceOrNetworkError(errno);
        long again = Move(fd, Direction::kRead, bounceBuffer.data(), probe);
        int error = errno;
        os_.Seek(fd, pieceStart + moved);
        if (again >= 0 && static_cast<std::size_t>(again) < probe) {
            struct statvfs disk {};
            if (os_.FileSystemStatus(fd, &disk) == 0) return true;
            again = -1;
            error = errno;
        }
        if (again >= 0 || !IsDeviceOrNetworkError(error)) return true;
        errno = error;
        return false;
    }

    // sshfs reports a full server disk as EIO, which would send the user to look at the
    // network: a server that still answers and has no free block is that full disk.
    long FullDiskAsNoSpace(int fd, long result) {
        if (result >= 0 || errno != EIO) return result;
        struct statvfs disk {};
        bool full = os_.FileSystemStatus(fd, &disk) == 0 && disk.f_bavail == 0;
        errno = full ? ENOSPC : EIO;
        return result;
    }

    // A failure after some pieces moved is a short count.
    static long Stopped(std::size_t done) { return done > 0 ? static_cast<long>(done) : -1; }

    long DirectPiece(int fd, Direction direction, unsigned char* data, std::size_t& asked) {
        if (reinterpret_cast<std::uintptr_t>(data) % kDirectAlignment == 0) return Move(fd, direction, data, asked);
        asked = std::min(asked, kDirectAlignment);
        if (direction == Direction::kWrite) {
            std::memcpy(bounceBuffer.data(), data, asked);
            return Move(fd, direction, bounceBuffer.data(), asked);
        }
        long moved = Move(fd, direction, bounceBuffer.data(), asked);
        if (moved > 0) std::memcpy(data, bounceBuffer.data(), static_cast<std::size_t>(moved));
        return moved;
    }

    long PlainPiece(int fd, OpenFile& file, Direction direction, unsigned char* data, std::size_t asked) {
        if (!file.direct) return Move(fd, direction, data, asked);
        if (direction == Direction::kRead) {
            // Dropping the cached pages makes the read fetch them from the server.
            os_.DropCache(fd);
            return Move(fd, direction, data, asked);
        }
        long moved = Move(fd, direction, data, asked);
        if (moved > 0) {
            if (os_.DataSync(fd) != 0) {
                // Not on the server is not written; the offset goes back to match the record.
                int error = errno;
                os_.Seek(fd, file.offset);
                errno = error;
                return -1;
            }
            os_.DropCache(fd);
        }
        return moved;
    }

    long Move(int fd, Direction direction, unsigned char* data, std::size_t count) {
        for (;;) {
            ssize_t moved = direction == Direction::kRead ? os_.Read(fd, data, count) : os_.Write(fd, data, count);
            if (moved >= 0 || errno != EINTR) return static_cast<long>(moved);
        }
    }

    SystemFileCalls& os_;
    std::map<FileHandle, OpenFile> files_;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<FileServiceBackend> MakeFileServiceOver(SystemFileCalls& calls) {
    return std::make_unique<PosixFileService>(calls);
}
