// The claim files behind the connection numbers: taking the lowest free number,
// taking back the numbers of stations that are certainly gone, stamping the claim for
// the server clock, and giving the number back at the end.
//
// Taking back a dead claim is serialised per number by a lock file created
// exclusively beside it; under the lock the claim is looked at again and moved aside
// to a name of this station's own, and removed only when what was moved is the very
// claim judged dead. A number is therefore never handed to two live stations, even
// when many start at once and find the same dead claim.
#include "station/connection_claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "station/fuse_removal.h"

namespace {

constexpr std::size_t kMaxClaimBytes = 1024;
constexpr const char* kClaimHeading = "keldo connection claim";

void CloseFile(int fd) {
    ::close(fd);
    NoteFileClosed();
}

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() { Close(); }
    void Close() {
        if (fd >= 0) CloseFile(fd);
        fd = -1;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// A FUSE file system that hides removed files still open (sshfs does by default) learns
// of a close only a moment after it; a file removed in that moment is renamed to
// .fuse_hidden* and stays for good. So a removal there waits that moment after the last
// close, and clears such a hidden copy when one appears anyway.
void RemoveFile(int folder, const char* name, bool onFuse) {
    if (!onFuse) {
        ::unlinkat(folder, name, 0);
        return;
    }
    struct stat st {};
    bool known = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    WaitForClosesToSettle();
    if (::unlinkat(folder, name, 0) != 0 || !known) return;
    ClearHiddenCopies(folder, st.st_ino);
}

constexpr int kOpenNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool WriteWhole(int fd, std::string_view text) {
    errno = 0;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Where a file system keeps no separate sync it counts as done.
bool SyncData(int fd) { return ::fdatasync(fd) == 0 || errno == EINVAL || errno == ENOSYS; }

// Reads at most kMaxClaimBytes + 1 bytes from the start; no allocation.
long ReadStart(int fd, char* buffer, std::size_t room) {
    std::size_t done = 0;
    while (done < room) {
        ssize_t n = ::pread(fd, buffer + done, room - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

std::string ReadSmallFile(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/PID/stat; the command name before it may hold blanks and brackets.
bool ReadStartTime(long pid, unsigned long long& startTime) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return false;
        if (index == 22) {
            char* end = nullptr;
            startTime = std::strtoull(field.c_str(), &end, 10);
            return end && *end == '\0';
        }
    }
    return false;
}

std::int64_t Seconds(const std::timespec& t) { return static_cast<std::int64_t>(t.tv_sec); }

}  // namespace

std::string ClaimText(const ClaimOwner& owner) {
    std::string text = kClaimHeading;
    text += "\nnode " + owner.nodeAddress;
    text += "\nhost " + owner.hostName;
    text += "\nboot " + owner.bootId;
    text += "\npidns " + owner.pidNamespace;
    text += "\npid " + std::to_string(owner.pid);
    text += "\nstart " + std::to_string(owner.startTime);
    text += "\nend\n";
    return text;
}

bool ParseClaimText(std::string_view text, ClaimOwner& owner) {
    ClaimOwner parsed;
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || line != kClaimHeading) return false;
    int seen = 0;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos) return false;
        std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        char* end = nullptr;
        if (key == "node") parsed.nodeAddress = value;
        else if (key == "host") parsed.hostName = value;
        else if (key == "boot") parsed.bootId = value;
        else if (key == "pidns") parsed.pidNamespace = value;
        else if (key == "pid") {
            parsed.pid = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return false;
        } else if (key == "start") {
            parsed.startTime = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return false;
        } else return false;
        ++seen;
    }
    // The closing line shows the claim was written whole, not caught half-way.
    if (!ended || seen != 6) return false;
    owner = parsed;
    return true;
}

ClaimOwner OwnerOfThisProcess(const std::string& nodeAddress) {
    ClaimOwner owner;
    owner.nodeAddress = nodeAddress;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) owner.hostName = host;
    owner.bootId = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    char ns[128] = {};
    ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (n > 0) owner.pidNamespace.assign(ns, static_cast<std::size_t>(n));
    owner.pid = static_cast<long>(::getpid());
    if (!ReadStartTime(owner.pid, owner.startTime)) owner.startTime = 0;
    return owner;
}

bool ProcessHasEnded(long pid, unsigned long long startTime) {
    if (pid <= 0) return false;
    // kill() sees processes that a restricted /proc hides.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    unsigned long long running = 0;
    if (!ReadStartTime(pid, running)) return false;  // cannot tell: it may be alive
    return running != startTime;                     // the id now names another process
}

struct ConnectionClaim::Holder {
    enum Kind { Missing, Regular, Other } kind = Missing;
    std::string text;
    std::timespec modified{};
};

ConnectionClaim::ConnectionClaim(std::string startDirectory, ClaimOwner self, ProcessEndedTest processEnded)
    : startDirectory_(std::move(startDirectory)),
      self_(std::move(self)),
      selfText_(ClaimText(self_)),
      processEnded_(std::move(processEnded)),
      creatorPid_(static_cast<long>(::getpid())) {
    folderPath_ = startDirectory_;
    if (folderPath_.empty() || folderPath_.back() != '/') folderPath_ += '/';
    folderPath_ += kClaimFolderName;
    // Prepared here so that Release needs no allocation.
    tombName_ = ".gone." + self_.bootId + "." + std::to_string(self_.pid) + "." + std::to_string(self_.startTime);
}

ConnectionClaim::~ConnectionClaim() { Release(); }

std::string ConnectionClaim::ClaimName(int number) const {
    char name[32];
    std::snprintf(name, sizeof name, "connection.%03d", number);
    return name;
}

int ConnectionClaim::OpenFolder(bool create, int& errorNumber) {
    if (create) {
        struct stat start {};
        mode_t mode = 0777;
        // The folder gets the start directory's rights, so every station that may work
        // there may also claim and take back numbers there.
        if (::stat(startDirectory_.c_str(), &start) == 0) mode = start.st_mode & 07777;
        if (::mkdir(folderPath_.c_str(), 0700) == 0) {
            int made = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | kOpenNoSurprises);
            if (made >= 0) {
                ::fchmod(made, mode);
                return made;
            }
        } else if (errno != EEXIST) {
            errorNumber = errno;
            return -1;
        }
    }
    int folder = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | kOpenNoSurprises);
    if (folder < 0) errorNumber = errno;
    return folder;
}

ClaimOutcome ConnectionClaim::Take(int& errorNumber) {
    errorNumber = 0;
    if (number_ != 0) return ClaimOutcome::Claimed;
    // Another station may remove the empty folder just after this one made it.
    for (int round = 0; round < 5; ++round) {
        FileDescriptor folder(OpenFolder(true, errorNumber));
        if (folder.fd < 0) {
            if (errorNumber == ENOENT) continue;
            return ClaimOutcome::Refused;
        }
        onFuse_ = IsOnFuse(folder.fd);
        bool folderGone = false;
        for (int number = kFirstConnectionNumber; number <= kLastConnectionNumber && !folderGone; ++number) {
            switch (TryNumber(folder.fd, number, errorNumber)) {
            case Attempt::Claimed:
                number_ = number;
                claimName_ = ClaimName(number);
                released_ = false;
                return ClaimOutcome::Claimed;
            case Attempt::Taken:
                break;
            case Attempt::FolderGone:
                folderGone = true;
                break;
            case Attempt::Failed:
                return ClaimOutcome::Refused;
            }
        }
        if (!folderGone) return ClaimOutcome::AllTaken;
    }
    errorNumber = ENOENT;
    return ClaimOutcome::Refused;
}

bool ConnectionClaim::CreateOwnFile(int folder, const std::string& name, std::timespec* stamp, int& errorNumber) {
    FileDescriptor file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenNoSurprises, 0644));
    if (file.fd < 0) {
        errorNumber = errno;
        return false;
    }
    struct stat st {};
    if (!WriteWhole(file.fd, selfText_) || !SyncData(file.fd) || ::fstat(file.fd, &st) != 0) {
        errorNumber = errno ? errno : EIO;
        file.Close();
        RemoveFile(folder, name.c_str(), onFuse_);
        return false;
    }
    if (stamp) *stamp = st.st_mtim;
    return true;
}

ConnectionClaim::Attempt ConnectionClaim::TryNumber(int folder, int number, int& errorNumber) {
    std::string name = ClaimName(number);
    // A claim given back between the two looks is free again: look a few times, no more.
    for (int look = 0; look < 3; ++look) {
        if (CreateOwnFile(folder, name, nullptr, errorNumber)) return Attempt::Claimed;
        if (errorNumber == ENOENT) return Attempt::FolderGone;
        if (errorNumber != EEXIST) return Attempt::Failed;
        errorNumber = 0;

        Holder holder = ReadHolder(folder, name);
        if (holder.kind == Holder::Missing) continue;
        if (holder.kind == Holder::Other) return Attempt::Taken;
        std::timespec now{};
        std::timespec_get(&now, TIME_UTC);
        if (!MayBeAbandoned(holder, Seconds(now))) return Attempt::Taken;
        return TakeBack(folder, number, holder, errorNumber);
    }
    return Attempt::Taken;
}

ConnectionClaim::Holder ConnectionClaim::ReadHolder(int folder, const std::string& name) {
    Holder holder;
    struct stat st {};
    // Looked at before it is opened: an open of a FIFO on a file server can block there,
    // whatever the station asks for.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        holder.kind = errno == ENOENT ? Holder::Missing : Holder::Other;
        return holder;
    }
    holder.kind = Holder::Other;
    if (!S_ISREG(st.st_mode)) return holder;
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | kOpenNoSurprises));
    if (file.fd < 0) {
        if (errno == ENOENT) holder.kind = Holder::Missing;
        return holder;
    }
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return holder;
    char buffer[kMaxClaimBytes + 1];
    long n = ReadStart(file.fd, buffer, sizeof buffer);
    if (n < 0) return holder;
    holder.kind = Holder::Regular;
    holder.text.assign(buffer, static_cast<std::size_t>(n));
    holder.modified = st.st_mtim;
    return holder;
}

bool ConnectionClaim::MayBeAbandoned(const Holder& holder, std::int64_t nowSeconds) {
    ClaimOwner owner;
    // A live clone of a running system keeps its boot id but not its node address.
    if (ParseClaimText(holder.text, owner) && !owner.bootId.empty() && owner.bootId == self_.bootId &&
        !owner.pidNamespace.empty() && owner.pidNamespace == self_.pidNamespace &&
        owner.nodeAddress == self_.nodeAddress && owner != self_ && processEnded_(owner.pid, owner.startTime))
        return true;
    return nowSeconds - Seconds(holder.modified) > kAbandonedClaimSeconds;
}

bool ConnectionClaim::TakeLock(int folder, const std::string& lockName, std::timespec& serverNow) {
    int errorNumber = 0;
    if (CreateOwnFile(folder, lockName, &serverNow, errorNumber)) return true;
    if (errorNumber != EEXIST) return false;
    // A lock is held for a moment only; one left behind is cleared by the same rules as
    // a claim, and at most once per look.
    Holder lock = ReadHolder(folder, lockName);
    if (lock.kind != Holder::Regular) return false;
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    if (!MayBeAbandoned(lock, Seconds(now))) return false;
    if (!CaptureIfUnchanged(folder, lockName.c_str(), lock.text)) return false;
    return CreateOwnFile(folder, lockName, &serverNow, errorNumber);
}

ConnectionClaim::Attempt ConnectionClaim::TakeBack(int folder, int number, const Holder& seen, int& errorNumber) {
    std::string name = ClaimName(number);
    std::string lockName = name + ".lock";
    std::timespec serverNow{};
    if (!TakeLock(folder, lockName, serverNow)) return Attempt::Taken;

    Attempt result = Attempt::Taken;
    Holder holder = ReadHolder(folder, name);
    // The age is judged again on the server's own clock: the lock was stamped just now.
    bool stillDead = holder.kind == Holder::Regular && holder.text == seen.text &&
                     MayBeAbandoned(holder, Seconds(serverNow));
    if (holder.kind == Holder::Missing || (stillDead && CaptureIfUnchanged(folder, name.c_str(), holder.text))) {
        if (CreateOwnFile(folder, name, nullptr, errorNumber)) result = Attempt::Claimed;
        else if (errorNumber == EEXIST) errorNumber = 0;
        else result = Attempt::Failed;
    }
    CaptureIfUnchanged(folder, lockName.c_str(), selfText_);
    return result;
}

// Moves the file aside to a name of this station's own and removes it only when it is
// the expected one; anything else is put back without replacing what may stand there now.
bool ConnectionClaim::CaptureIfUnchanged(int folder, const char* name, std::string_view expected) {
    const char* tomb = tombName_.c_str();
    if (::renameat(folder, name, folder, tomb) != 0) return false;
    bool same = false;
    struct stat st {};
    if (::fstatat(folder, tomb, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        int file = ::openat(folder, tomb, O_RDONLY | kOpenNoSurprises);
        if (file >= 0) {
            char buffer[kMaxClaimBytes + 1];
            long n = ReadStart(file, buffer, sizeof buffer);
            same = n == static_cast<long>(expected.size()) && std::memcmp(buffer, expected.data(), expected.size()) == 0;
            CloseFile(file);
        }
    }
    if (!same && ::linkat(folder, tomb, folder, name, 0) != 0) {
        // Without hard links the owner finds its claim missing at its next clock
        // reading and makes it again.
        RemoveFile(folder, tomb, onFuse_);
        return false;
    }
    RemoveFile(folder, tomb, onFuse_);
    return same;
}

bool ConnectionClaim::StampAndRead(std::timespec& serverTime) {
    if (number_ == 0 || released_) return false;
    int errorNumber = 0;
    FileDescriptor folder(OpenFolder(false, errorNumber));
    if (folder.fd < 0 && errorNumber == ENOENT) folder.fd = OpenFolder(true, errorNumber);
    if (folder.fd < 0) return false;

    struct stat st {};
    if (::fstatat(folder.fd, claimName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Cleared away while this station ran: made again when the number is still free.
        if (errno != ENOENT) return false;
        std::timespec stamp{};
        if (!CreateOwnFile(folder.fd, claimName_, &stamp, errorNumber)) return false;
        serverTime = stamp;
        return true;
    }
    if (!S_ISREG(st.st_mode)) return false;
    FileDescriptor file(::openat(folder.fd, claimName_.c_str(), O_RDWR | kOpenNoSurprises));
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buffer[kMaxClaimBytes + 1];
    long n = ReadStart(file.fd, buffer, sizeof buffer);
    if (n != static_cast<long>(selfText_.size()) || std::memcmp(buffer, selfText_.data(), selfText_.size()) != 0)
        return false;  // another station's claim now: never written over
    // Bytes written, not a time set: only a write makes the server use its own clock.
    if (!WriteWhole(file.fd, selfText_) || !SyncData(file.fd) || ::fstat(file.fd, &st) != 0) return false;
    serverTime = st.st_mtim;
    return true;
}

void ConnectionClaim::Release() {
    if (released_ || number_ == 0) return;
    // A child of this process (the command shell) must not give the parent's number away.
    if (static_cast<long>(::getpid()) != creatorPid_) return;
    released_ = true;
    int folder = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | kOpenNoSurprises);
    if (folder < 0) return;
    CaptureIfUnchanged(folder, claimName_.c_str(), selfText_);
    ::close(folder);
    ::rmdir(folderPath_.c_str());  // fails while other stations hold claims
}
