// The test file service: faults injected into the OS calls under the real backend,
// and clocks that the test sets.
#include "support/fake_file_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace {

// Injects faults beneath a real file backend. FakeFileService holds a FaultyCalls and a backend
// built over it, so a file operation goes through real_ into FaultyCalls, which asks Hit for a
// matching fault and then fails, shortens, corrupts or passes on the system call. Each ArmedFault
// keeps its own tally of matching calls and of hits, on which the fault's after and times limits
// work. The clocks are plain members that tests set and that readings and file reads move on.
// ScopedFakeFileService installs the fake for the length of a scope.
struct ArmedFault {
    FileFault fault;
    int seen = 0;
    int hits = 0;
};

// Compares the prefix with the last path component: "rep" matches "/srv/report.txt" but not
// "/rep/other.txt". An empty prefix matches any name, even the empty one of an unknown descriptor.
bool NameMatches(const std::string& name, const std::string& prefix) {
    if (prefix.empty()) return true;
    std::size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    return last.compare(0, prefix.size(), prefix) == 0;
}

// Adds in 64 bits, since seconds times 1000 soon outgrows 32, and splits the sum again so that
// milliseconds carry over: 10 s 990 ms plus 20 ms is 11010 ms, thus 11 s 10 ms.
void AdvanceMs(ClockSecondsMs& clock, std::int32_t ms) {
    std::int64_t total = static_cast<std::int64_t>(clock.seconds) * 1000 + clock.milliseconds + ms;
    clock.seconds = static_cast<std::int32_t>(total / 1000);
    clock.milliseconds = static_cast<std::int32_t>(total % 1000);
}

}  // namespace

// Apart from GetFlags and Replace, which take no faults, each override asks Hit before it makes
// the system call. An errorNumber wins over the fault's other effects and, except in Close, keeps
// the system call from being made. A fault without one can still stall, run its meanwhile or
// change the transfer.
class FakeFileService::FaultyCalls final : public SystemFileCalls {
public:
    SystemFileCalls& os = OperatingSystemFileCalls();
    std::vector<ArmedFault> faults;
    std::array<int, static_cast<std::size_t>(FileCall::kCount)> counts{};
    std::map<std::string, int> countsByName;  // by last name component
    // The path or name each open descriptor was opened with. Calls on a descriptor carry no name,
    // so faults by name and countsByName depend on this map.
    std::map<int, std::string> names;
    // Filled on each attempt to switch direct I/O on, before faults are looked up, so a refused
    // attempt is listed too.
    std::vector<std::string> directNames;

    int Open(const char* path, int flags, mode_t mode) override {
        const FileFault* f = Hit(FileCall::kOpen, path, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] {
            int fd = os.Open(path, flags, mode);
            // Only a descriptor that was really opened gets a name; a failed open leaves the map
            // as it was.
            if (fd >= 0) names[fd] = path;
            return fd;
        });
    }

    ssize_t Read(int fd, void* buffer, std::size_t count) override {
        const FileFault* f = Hit(FileCall::kRead, NameOf(fd), IsDirect(fd));
        if (f && f->errorNumber) return Failed(f->errorNumber);
        // Checked before the flip, so a fault that sets both a short count and a flip offset only
        // shortens the transfer.
        if (f && f->shortCount >= 0) return ShortTransfer(fd, buffer, count, *f, false);
        ssize_t moved = os.Read(fd, buffer, count);
        // The offset counts from the start of this transfer, not of the file. A failed read, or
        // one that ends before the offset, is left as it is.
        if (f && f->flipOffset >= 0 && f->flipOffset < moved) static_cast<unsigned char*>(buffer)[f->flipOffset] ^= f->flipMask;
        return moved;
    }

    ssize_t Write(int fd, const void* buffer, std::size_t count) override {
        // Grows has to look at position and size before the write, which would change both.
        const FileFault* f = Hit(FileCall::kWrite, NameOf(fd), IsDirect(fd), Grows(fd, count));
        if (f && f->errorNumber) return Failed(f->errorNumber);
        if (f && f->shortCount >= 0) return ShortTransfer(fd, const_cast<void*>(buffer), count, *f, true);
        if (!f || f->flipOffset < 0 || static_cast<std::size_t>(f->flipOffset) >= count) return os.Write(fd, buffer, count);
        // The caller's data stays as it was; an aligned copy keeps direct I/O working.
        std::size_t size = (count + 4095) / 4096 * 4096;
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 5000
        // bytes take 8192. Only count bytes are copied and written, so the rest of the block stays
        // unused.
        std::unique_ptr<unsigned char, decltype(&std::free)> copy(static_cast<unsigned char*>(std::aligned_alloc(4096, size)), &std::free);
        std::memcpy(copy.get(), buffer, count);
        copy.get()[f->flipOffset] ^= f->flipMask;
        return os.Write(fd, copy.get(), count);
    }

    off_t Seek(int fd, off_t offset) override {
        if (const FileFault* f = Hit(FileCall::kSeek, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.Seek(fd, offset);
    }
    int Status(int fd, struct stat* status) override {
        if (const FileFault* f = Hit(FileCall::kStatus, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.Status(fd, status);
    }
    int GetFlags(int fd) override { return os.GetFlags(fd); }
    int SetFlags(int fd, int flags) override {
        if (flags & O_DIRECT) directNames.push_back(NameOf(fd));
        // Direct here means the flags being asked for, not those the descriptor has now, so an
        // onlyDirect fault can strike the very switch to direct I/O.
        if (const FileFault* f = Hit(FileCall::kSetFlags, NameOf(fd), flags & O_DIRECT); f && f->errorNumber) return Failed(f->errorNumber);
        return os.SetFlags(fd, flags);
    }
    int DataSync(int fd) override {
        if (const FileFault* f = Hit(FileCall::kDataSync, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.DataSync(fd);
    }
    int Sync(int fd) override {
        if (const FileFault* f = Hit(FileCall::kSync, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.Sync(fd);
    }
    int Truncate(int fd, off_t length) override {
        if (const FileFault* f = Hit(FileCall::kTruncate, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.Truncate(fd, length);
    }
    int DropCache(int fd) override {
        if (const FileFault* f = Hit(FileCall::kDropCache, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.DropCache(fd);
    }
    int Close(int fd) override {
        const FileFault* f = Hit(FileCall::kClose, NameOf(fd), false);
        // Forgotten before the real close, because the system may give the same number to the next
        // file opened.
        names.erase(fd);
        // The descriptor is closed even when a fault is to be reported, so an injected close error
        // leaks nothing.
        int result = os.Close(fd);
        return f && f->errorNumber ? Failed(f->errorNumber) : result;
    }
    int Replace(int from, int to) override {
        int result = os.Replace(from, to);
        // The target descriptor now stands for the source's file, so faults and counts by name
        // have to follow it there.
        if (result >= 0) names[to] = NameOf(from);
        return result;
    }
    int Unlink(const char* path) override {
        const FileFault* f = Hit(FileCall::kUnlink, path, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] { return os.Unlink(path); });
    }
    int Rename(const char* from, const char* to) override {
        // Matched on the old name alone; a fault whose prefix fits just the new name does not
        // strike. RenameAt and LinkAt do the same.
        const FileFault* f = Hit(FileCall::kRename, from, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] { return os.Rename(from, to); });
    }
    int MakeDirectory(const char* path, mode_t mode) override {
        if (const FileFault* f = Hit(FileCall::kMakeDirectory, path, false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.MakeDirectory(path, mode);
    }
    int LinkStatus(const char* path, struct stat* status) override {
        if (const FileFault* f = Hit(FileCall::kLinkStatus, path, false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.LinkStatus(path, status);
    }
    bool CurrentDirectory(std::string& directory) override {
        // Failed returns -1, so the comparison yields false while errno is set on the way. The
        // name is empty, so a fault with a name prefix does not strike here.
        if (const FileFault* f = Hit(FileCall::kCurrentDirectory, "", false); f && f->errorNumber) return Failed(f->errorNumber) == 0;
        return os.CurrentDirectory(directory);
    }
    int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
        const FileFault* f = Hit(FileCall::kOpen, name, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] {
            int fd = os.OpenAt(folder, name, flags, mode);
            // Only the name within the folder is known here, not a full path; that is enough, as
            // matching and counting use the last component.
            if (fd >= 0) names[fd] = name;
            return fd;
        });
    }
    int LinkStatusAt(int folder, const char* name, struct stat* status) override {
        if (const FileFault* f = Hit(FileCall::kLinkStatus, name, false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.LinkStatusAt(folder, name, status);
    }
    int UnlinkAt(int folder, const char* name) override {
        const FileFault* f = Hit(FileCall::kUnlink, name, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] { return os.UnlinkAt(folder, name); });
    }
    int RenameAt(int folder, const char* from, const char* to) override {
        const FileFault* f = Hit(FileCall::kRename, from, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] { return os.RenameAt(folder, from, to); });
    }
    int LinkAt(int folder, const char* from, const char* to) override {
        const FileFault* f = Hit(FileCall::kLink, from, false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        return Then(f, [&] { return os.LinkAt(folder, from, to); });
    }
    int MakeDirectoryAt(int folder, const char* name, mode_t mode) override {
        if (const FileFault* f = Hit(FileCall::kMakeDirectory, name, false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.MakeDirectoryAt(folder, name, mode);
    }
    int RemoveDirectoryAt(int folder, const char* name) override {
        if (const FileFault* f = Hit(FileCall::kRemoveDirectory, name, false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.RemoveDirectoryAt(folder, name);
    }
    int ChangeMode(int fd, mode_t mode) override {
        if (const FileFault* f = Hit(FileCall::kChangeMode, NameOf(fd), false); f && f->errorNumber) return Failed(f->errorNumber);
        return os.ChangeMode(fd, mode);
    }
    int FileSystemStatus(int fd, struct statvfs* status) override {
        const FileFault* f = Hit(FileCall::kFileSystemStatus, NameOf(fd), false);
        if (f && f->errorNumber) return Failed(f->errorNumber);
        int result = os.FileSystemStatus(fd, status);
        // The call succeeds and the other figures stay real; only the free blocks, for all users
        // and for unprivileged ones, read as 0.
        if (result == 0 && f && f->noFreeSpace) status->f_bavail = status->f_bfree = 0;
        return result;
    }

private:
    // Fails the way a system call does: errno set and -1 returned.
    static int Failed(int errorNumber) {
        errno = errorNumber;
        return -1;
    }

    std::string NameOf(int fd) const {
        auto found = names.find(fd);
        return found == names.end() ? std::string() : found->second;
    }

    // A short count of any size, as a file system may give it: direct I/O would refuse
    // most sizes, so it is off for this one transfer.
    ssize_t ShortTransfer(int fd, void* buffer, std::size_t count, const FileFault& f, bool write) {
        // The fault can only lower the count. A shortCount of 0 moves nothing, which a reader sees
        // as the end of the file.
        count = std::min(count, static_cast<std::size_t>(f.shortCount));
        int flags = os.GetFlags(fd);
        if (flags & O_DIRECT) os.SetFlags(fd, flags & ~O_DIRECT);
        ssize_t moved = write ? os.Write(fd, buffer, count) : os.Read(fd, buffer, count);
        // Switching direct I/O back on may overwrite errno, so the transfer's own error is kept
        // and put back for the caller.
        int error = errno;
        if (flags & O_DIRECT) os.SetFlags(fd, flags);
        errno = error;
        return moved;
    }

    // The call, then what the fault that struck it has others do right after it; the
    // call's errno survives them.
    template <typename Call>
    int Then(const FileFault* f, Call call) {
        // Copied before the call, so a callback that clears the faults does not destroy the
        // function that is running.
        std::function<void()> afterwards = f ? f->afterwards : nullptr;
        int result = call();
        if (afterwards) {
            int error = errno;
            afterwards();
            errno = error;
        }
        return result;
    }

    // Asked of the descriptor each time, because direct I/O can be switched on and off while the
    // file is open.
    bool IsDirect(int fd) { return (os.GetFlags(fd) & O_DIRECT) != 0; }

    // True when the write would end past the present size: in a file of 100 bytes at position 90,
    // 10 bytes do not grow it and 11 do. If position or size cannot be found out, the write counts
    // as growing. The queries bypass this class's overrides, so they are neither counted nor
    // struck.
    bool Grows(int fd, std::size_t count) {
        struct stat status {};
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        return os.Status(fd, &status) != 0 || at < 0 || at + static_cast<off_t>(count) > status.st_size;
    }

    // Counts the call and returns the first fault that hits it.
    const FileFault* Hit(FileCall call, const std::string& name, bool direct, bool grows = true) {
        // Counted before any fault is considered, so calls that are made to fail are in the totals
        // too.
        ++counts[static_cast<std::size_t>(call)];
        ++countsByName[name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1)];
        // Faults are tried in the order they were injected and the first to strike ends the
        // search; those behind it do not see this call in their own tallies.
        for (ArmedFault& armed : faults) {
            const FileFault& f = armed.fault;
            if (f.call != call || !NameMatches(name, f.namePrefix) || (f.onlyDirect && !direct) || (f.onlyGrowing && !grows))
                continue;
            ++armed.seen;
            // With after at 2 and times at 1, the third matching call is struck and the fourth
            // goes on to the next fault. A negative times sets no limit.
            if (armed.seen <= f.after || (f.times >= 0 && armed.hits >= f.times)) continue;
            ++armed.hits;
            if (f.stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.stallMs));
            // Runs before the system call, and also when the fault is about to fail that call, so
            // a test can change the files at just this moment.
            if (f.meanwhile) f.meanwhile();
            return &f;
        }
        return nullptr;
    }
};

// The backend is built over *calls_, so calls_ must be declared before real_ in the class: members
// are initialised in that order.
FakeFileService::FakeFileService()
    : calls_(std::make_unique<FaultyCalls>()), real_(MakeFileServiceOver(*calls_)) {}

// The backend closes its files through the calls, so it goes first.
FakeFileService::~FakeFileService() { real_.reset(); }

// The new fault starts with both tallies at 0 and goes behind those already armed.
void FakeFileService::Inject(const FileFault& fault) { calls_->faults.push_back({fault}); }
// Drops the faults together with their tallies; the call counts and the direct I/O names stay.
void FakeFileService::ClearFaults() { calls_->faults.clear(); }
int FakeFileService::Calls(FileCall call) const { return calls_->counts[static_cast<std::size_t>(call)]; }
// Sums calls of every counted kind over the last path components that begin with the prefix. An
// empty prefix gives the total, including calls that carried no name.
int FakeFileService::CallsOn(const std::string& namePrefix) const {
    int calls = 0;
    for (const auto& [name, count] : calls_->countsByName)
        if (name.starts_with(namePrefix)) calls += count;
    return calls;
}
std::vector<std::string> FakeFileService::DirectIoNames() const { return calls_->directNames; }

FileHandle FakeFileService::Open(const std::string& path, unsigned flags, unsigned mode) { return real_->Open(path, flags, mode); }
long FakeFileService::Read(FileHandle file, void* buffer, std::size_t count) {
    long moved = real_->Read(file, buffer, count);
    // Time passes once per Read of the service, whatever its size and even if it failed, and
    // before afterRead runs, so that callback already sees the later time.
    AdvanceMs(stopwatch, msPerRead);
    if (afterRead) afterRead();
    return moved;
}
long FakeFileService::Write(FileHandle file, const void* buffer, std::size_t count) { return real_->Write(file, buffer, count); }
bool FakeFileService::Seek(FileHandle file, long offset) { return real_->Seek(file, offset); }
long FakeFileService::Length(FileHandle file) { return real_->Length(file); }
bool FakeFileService::Sync(FileHandle file) { return real_->Sync(file); }
bool FakeFileService::Truncate(FileHandle file, long length) { return real_->Truncate(file, length); }
bool FakeFileService::Close(FileHandle file) { return real_->Close(file); }
void FakeFileService::CloseAll() { real_->CloseAll(); }
bool FakeFileService::Delete(const std::string& path) { return real_->Delete(path); }
bool FakeFileService::Rename(const std::string& from, const std::string& to) { return real_->Rename(from, to); }
bool FakeFileService::MakeDirectory(const std::string& path) { return real_->MakeDirectory(path); }
bool FakeFileService::Exists(const std::string& path) { return real_->Exists(path); }
bool FakeFileService::NameFacts(const std::string& path, FileFacts& facts) { return real_->NameFacts(path, facts); }
bool FakeFileService::CurrentDirectory(std::string& directory) { return real_->CurrentDirectory(directory); }
bool FakeFileService::Facts(FileHandle file, FileFacts& facts) { return real_->Facts(file, facts); }
bool FakeFileService::SetPermissions(FileHandle file, unsigned permissions) { return real_->SetPermissions(file, permissions); }
bool FakeFileService::SyncData(FileHandle file) { return real_->SyncData(file); }
FileHandle FakeFileService::OpenAt(FileHandle folder, const std::string& name, unsigned flags, unsigned mode) {
    return real_->OpenAt(folder, name, flags, mode);
}
bool FakeFileService::FactsAt(FileHandle folder, const std::string& name, FileFacts& facts) {
    return real_->FactsAt(folder, name, facts);
}
bool FakeFileService::DeleteAt(FileHandle folder, const std::string& name) { return real_->DeleteAt(folder, name); }
bool FakeFileService::RenameAt(FileHandle folder, const std::string& from, const std::string& to) {
    return real_->RenameAt(folder, from, to);
}
bool FakeFileService::LinkAt(FileHandle folder, const std::string& from, const std::string& to) {
    return real_->LinkAt(folder, from, to);
}
bool FakeFileService::MakeDirectoryAt(FileHandle folder, const std::string& name, unsigned mode) {
    return real_->MakeDirectoryAt(folder, name, mode);
}
bool FakeFileService::RemoveDirectoryAt(FileHandle folder, const std::string& name) {
    return real_->RemoveDirectoryAt(folder, name);
}
int FakeFileService::LastError() { return real_->LastError(); }

// Gives the time as it was before the step: from 100 with secondsPerReading at 2, successive
// readings give 100, 102 and 104. With a step of 0 the clock stands still until the test moves it.
std::int32_t FakeFileService::StationSeconds() {
    std::int32_t now = seconds;
    seconds += secondsPerReading;
    return now;
}

// Steps after the reading, as StationSeconds does, so two readings in a row lie
// stopwatchMsPerReading apart, plus msPerRead for each Read in between.
ClockSecondsMs FakeFileService::StopwatchClock() {
    ClockSecondsMs now = stopwatch;
    AdvanceMs(stopwatch, stopwatchMsPerReading);
    return now;
}

int FakeFileService::ProcessId() { return pid; }

// Ownership goes to the installed service; fake_ only borrows, so the test can still reach the
// fake's fields, and must not be used once another service has been installed.
ScopedFakeFileService::ScopedFakeFileService() {
    auto fake = std::make_unique<FakeFileService>();
    fake_ = fake.get();
    InstallFileService(std::move(fake));
}

// Also takes away the critical error handler, so one that a test installed, perhaps with
// references to its locals, does not stay behind for the next test.
ScopedFakeFileService::~ScopedFakeFileService() {
    InstallCriticalErrorHandler(nullptr);
    InstallFileService(nullptr);
}
