// The OS's own file calls behind the SystemFileCalls interface, nothing added.
#include "platform/system_file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Hands each call to the kernel and its result back, so a failure arrives as the call's own return
// value with the reason in errno. A short read or write, or one stopped by EINTR, is left to the
// caller to continue. Only DropCache, which converts an error, and CurrentDirectory, which grows a
// buffer, do more than that. The object holds no state: descriptors belong to the callers, and the
// calls ending in At look a relative name up in the folder descriptor they are given.
class OperatingSystemCalls final : public SystemFileCalls {
public:
    int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    ssize_t Read(int fd, void* buffer, std::size_t count) override { return ::read(fd, buffer, count); }
    ssize_t Write(int fd, const void* buffer, std::size_t count) override { return ::write(fd, buffer, count); }
    off_t Seek(int fd, off_t offset) override { return ::lseek(fd, offset, SEEK_SET); }
    int Status(int fd, struct stat* status) override { return ::fstat(fd, status); }
    int GetFlags(int fd) override { return ::fcntl(fd, F_GETFL); }
    // F_SETFL replaces the whole set of status flags, so to change one, start from what GetFlags
    // returned.
    int SetFlags(int fd, int flags) override { return ::fcntl(fd, F_SETFL, flags); }
    int DataSync(int fd) override { return ::fdatasync(fd); }
    int Sync(int fd) override { return ::fsync(fd); }
    int Truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
    // Offset 0 with length 0 covers the whole file. Pages not yet written back stay cached, so
    // sync first if they are to go too.
    int DropCache(int fd) override {
        // posix_fadvise returns its error instead of setting errno.
        int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (error == 0) return 0;
        errno = error;
        return -1;
    }
    int Close(int fd) override { return ::close(fd); }
    // Whatever `to` had open is closed and replaced in one step, so no other thread can take the
    // number in between. `from` stays open, and equal numbers fail with EINVAL.
    int Replace(int from, int to) override { return ::dup3(from, to, O_CLOEXEC); }
    int Unlink(const char* path) override { return ::unlink(path); }
    int Rename(const char* from, const char* to) override { return ::rename(from, to); }
    int MakeDirectory(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
    int LinkStatus(const char* path, struct stat* status) override { return ::lstat(path, status); }
    bool CurrentDirectory(std::string& directory) override {
        std::vector<char> buffer(4096);
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
                directory.assign(buffer.data());
                return true;
            }
            // ERANGE alone means the path did not fit. The buffer doubles from 4096 to 8192 and so
            // on; once a try with 1048576 bytes fails, the answer is false.
            if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
            buffer.resize(buffer.size() * 2);
        }
    }
    int OpenAt(int folder, const char* name, int flags, mode_t mode) override { return ::openat(folder, name, flags, mode); }
    int LinkStatusAt(int folder, const char* name, struct stat* status) override {
        return ::fstatat(folder, name, status, AT_SYMLINK_NOFOLLOW);
    }
    int UnlinkAt(int folder, const char* name) override { return ::unlinkat(folder, name, 0); }
    int RenameAt(int folder, const char* from, const char* to) override { return ::renameat(folder, from, folder, to); }
    // Unlike RenameAt, which replaces an existing `to`, this fails with EEXIST. With flags 0 a
    // symbolic link is itself linked, not its target.
    int LinkAt(int folder, const char* from, const char* to) override { return ::linkat(folder, from, folder, to, 0); }
    int MakeDirectoryAt(int folder, const char* name, mode_t mode) override { return ::mkdirat(folder, name, mode); }
    int RemoveDirectoryAt(int folder, const char* name) override { return ::unlinkat(folder, name, AT_REMOVEDIR); }
    int ChangeMode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int FileSystemStatus(int fd, struct statvfs* status) override { return ::fstatvfs(fd, status); }
};

}  // namespace

// Never destroyed, as the real file service over it: a claim given back as the
// process ends still calls through them.
SystemFileCalls& OperatingSystemFileCalls() {
    // Concurrent first calls still make just one object, and release() leaves the static a plain
    // pointer with no destructor to run at exit.
    static SystemFileCalls* const calls = std::make_unique<OperatingSystemCalls>().release();
    return *calls;
}
