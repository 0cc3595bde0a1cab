// The operating-system calls under the real file service, as one small interface. The
// real backend runs over the OS's own calls; tests run it over calls that fail on cue,
// so a device error or a refused direct transfer takes the very path the OS's would.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_service.h"

class SystemFileCalls {
public:
    virtual ~SystemFileCalls() = default;
    // Each returns what the POSIX call returns and leaves errno as it does.
    virtual int Open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t Read(int fd, void* buffer, std::size_t count) = 0;
    virtual ssize_t Write(int fd, const void* buffer, std::size_t count) = 0;
    virtual off_t Seek(int fd, off_t offset) = 0;  // from the start
    virtual int Status(int fd, struct stat* status) = 0;
    virtual int GetFlags(int fd) = 0;             // fcntl F_GETFL
    virtual int SetFlags(int fd, int flags) = 0;  // fcntl F_SETFL
    virtual int DataSync(int fd) = 0;
    virtual int Sync(int fd) = 0;
    virtual int Truncate(int fd, off_t length) = 0;  // ftruncate
    virtual int DropCache(int fd) = 0;  // posix_fadvise POSIX_FADV_DONTNEED, whole file
    virtual int Close(int fd) = 0;
    virtual int Replace(int from, int to) = 0;  // dup3 with O_CLOEXEC
    virtual int Unlink(const char* path) = 0;
    virtual int Rename(const char* from, const char* to) = 0;
    virtual int MakeDirectory(const char* path, mode_t mode) = 0;
    virtual int LinkStatus(const char* path, struct stat* status) = 0;  // lstat
    virtual bool CurrentDirectory(std::string& directory) = 0;         // getcwd, any length
    // Names within an open folder.
    virtual int OpenAt(int folder, const char* name, int flags, mode_t mode) = 0;
    virtual int LinkStatusAt(int folder, const char* name, struct stat* status) = 0;  // fstatat, no follow
    virtual int UnlinkAt(int folder, const char* name) = 0;
    virtual int RenameAt(int folder, const char* from, const char* to) = 0;  // within the folder
    virtual int LinkAt(int folder, const char* from, const char* to) = 0;    // a hard link
    virtual int MakeDirectoryAt(int folder, const char* name, mode_t mode) = 0;
    virtual int RemoveDirectoryAt(int folder, const char* name) = 0;
    virtual int ChangeMode(int fd, mode_t mode) = 0;  // fchmod
    virtual int FileSystemStatus(int fd, struct statvfs* status) = 0;  // fstatvfs: asks the server
};

// The OS's own calls.
SystemFileCalls& OperatingSystemFileCalls();

// A backend calls this as each attempt of a file operation begins.
void NoteFileOperationStart();

// The real backend over the given calls (they must outlive it).
std::unique_ptr<FileServiceBackend> MakeFileServiceOver(SystemFileCalls& calls);
