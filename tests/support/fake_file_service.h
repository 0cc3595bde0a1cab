// A file service for tests: the real backend over the real file system (normally a
// TempDirectory), with OS calls that fail on cue, and clocks and a pid that the test
// sets. Faults are injected below the backend, so an injected EIO meets the
// critical-error handler and a refused direct transfer meets the fallback exactly as
// the OS's own would.
//
//   TempDirectory dir;                       // made, entered; left and removed at the end
//   ScopedFakeFileService fake;              // installed; the real service back at the end
//   fake->Inject({.call = FileCall::kWrite, .after = 3, .shortCount = 100});
//   fake->Inject({.call = FileCall::kRead, .flipOffset = 17, .flipMask = 0x04});
//   fake->Inject({.call = FileCall::kOpen, .errorNumber = EIO, .namePrefix = "temp"});
//   fake->Inject({.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .onlyGrowing = true});
//   fake->Inject({.call = FileCall::kOpen, .stallMs = 20000});
//   fake->Inject({.call = FileCall::kFileSystemStatus, .times = -1, .noFreeSpace = true});
//   fake->Inject({.call = FileCall::kRename, .namePrefix = "connection.001", .afterwards = [] { ... }});
//   fake->seconds = 1000; fake->secondsPerReading = 1;
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "platform/system_file_calls.h"

// The OS calls a fault can hit (the calls of SystemFileCalls). A call within a folder
// counts as its plain form: openat as kOpen, fstatat as kLinkStatus, unlinkat as
// kUnlink, renameat as kRename, mkdirat as kMakeDirectory.
enum class FileCall {
    kOpen,
    kRead,
    kWrite,
    kSeek,
    kStatus,
    kSetFlags,
    kDataSync,
    kSync,
    kTruncate,
    kDropCache,
    kClose,
    kUnlink,
    kRename,
    kMakeDirectory,
    kLinkStatus,
    kCurrentDirectory,
    kLink,
    kRemoveDirectory,
    kChangeMode,
    kFileSystemStatus,
    kCount
};

struct FileFault {
    FileCall call = FileCall::kRead;
    int after = 0;            // matching calls let through first
    int times = 1;            // matching calls hit then; -1: every one from then on
    int errorNumber = 0;      // the call fails with this errno (takes precedence)
    long shortCount = -1;     // read/write: move only this many bytes
    long flipOffset = -1;     // read/write: flip bits of this byte of the transfer
    unsigned char flipMask = 0x01;
    std::string namePrefix = {};  // only files whose last name component starts with this
    bool onlyDirect = false;  // only transfers under O_DIRECT, or turning O_DIRECT on
    bool onlyGrowing = false; // write: only one that makes the file longer, as a full disk refuses
    int stallMs = 0;          // the call waits this long first, as on a server that does not answer
    bool noFreeSpace = false; // file-system status: the disk has no free block left
    std::function<void()> meanwhile = nullptr;  // runs as the fault strikes: what other stations do then
    // Runs once the call struck has been made, whatever it gave: what other stations do
    // right after it. Calls on names only (open, unlink, rename, link).
    std::function<void()> afterwards = nullptr;
};

class FakeFileService final : public FileServiceBackend {
public:
    FakeFileService();
    ~FakeFileService() override;

    void Inject(const FileFault& fault);
    void ClearFaults();
    // Calls that reached the OS layer (or were failed there), by kind.
    int Calls(FileCall call) const;
    // Calls of any kind on names whose last component starts with the prefix: each one a
    // request to the file server on a share.
    int CallsOn(const std::string& namePrefix) const;
    // The name of the file, as opened, at each time direct I/O was turned on (or tried).
    std::vector<std::string> DirectIoNames() const;
    // A file system that refuses direct I/O: turning O_DIRECT on fails with EINVAL.
    void RefuseDirectIo() { Inject({.call = FileCall::kSetFlags, .times = -1, .errorNumber = EINVAL, .onlyDirect = true}); }

    // The clocks and pid this service gives. Each reading of a clock advances it by the
    // step after answering; each Read of a file advances the stopwatch by msPerRead.
    std::int32_t seconds = 1000;
    std::int32_t secondsPerReading = 0;
    ClockSecondsMs stopwatch{};
    std::int32_t stopwatchMsPerReading = 0;
    std::int32_t msPerRead = 0;
    int pid = 4242;
    // Runs after each Read, as what other stations do meanwhile.
    std::function<void()> afterRead;

    FileHandle Open(const std::string& path, unsigned flags, unsigned mode) override;
    long Read(FileHandle file, void* buffer, std::size_t count) override;
    long Write(FileHandle file, const void* buffer, std::size_t count) override;
    bool Seek(FileHandle file, long offset) override;
    long Length(FileHandle file) override;
    bool Sync(FileHandle file) override;
    bool Truncate(FileHandle file, long length) override;
    bool Close(FileHandle file) override;
    void CloseAll() override;
    bool Delete(const std::string& path) override;
    bool Rename(const std::string& from, const std::string& to) override;
    bool MakeDirectory(const std::string& path) override;
    bool Exists(const std::string& path) override;
    bool NameFacts(const std::string& path, FileFacts& facts) override;
    bool CurrentDirectory(std::string& directory) override;
    bool Facts(FileHandle file, FileFacts& facts) override;
    bool SetPermissions(FileHandle file, unsigned permissions) override;
    bool SyncData(FileHandle file) override;
    FileHandle OpenAt(FileHandle folder, const std::string& name, unsigned flags, unsigned mode) override;
    bool FactsAt(FileHandle folder, const std::string& name, FileFacts& facts) override;
    bool DeleteAt(FileHandle folder, const std::string& name) override;
    bool RenameAt(FileHandle folder, const std::string& from, const std::string& to) override;
    bool LinkAt(FileHandle folder, const std::string& from, const std::string& to) override;
    bool MakeDirectoryAt(FileHandle folder, const std::string& name, unsigned mode) override;
    bool RemoveDirectoryAt(FileHandle folder, const std::string& name) override;
    int LastError() override;
    std::int32_t StationSeconds() override;
    ClockSecondsMs StopwatchClock() override;
    int ProcessId() override;

    class FaultyCalls;

private:
    std::unique_ptr<FaultyCalls> calls_;
    std::unique_ptr<FileServiceBackend> real_;
};

// Installs a FakeFileService for the life of the object; the real service and no
// critical-error handler afterwards.
class ScopedFakeFileService {
public:
    ScopedFakeFileService();
    ~ScopedFakeFileService();
    ScopedFakeFileService(const ScopedFakeFileService&) = delete;
    ScopedFakeFileService& operator=(const ScopedFakeFileService&) = delete;
    FakeFileService* operator->() { return fake_; }
    FakeFileService& operator*() { return *fake_; }

private:
    FakeFileService* fake_;
};
