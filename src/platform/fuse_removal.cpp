// Removing files on FUSE file systems without leaving .fuse_hidden* copies behind.
#include "platform/fuse_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr long long kNanosecondsPerMs = 1000000;
constexpr unsigned long kFuseMagic = 0x65735546;

// Stations played by threads in tests close files at once.
std::atomic<long long> lastCloseNs{0};

// The monotonic clock is used because the result is subtracted from a later reading, which a
// change of the system time must not disturb.
long long MonotonicNs() {
    std::timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 * kNanosecondsPerMs + t.tv_nsec;
}

void Pause(long long ns) {
    std::timespec t{static_cast<std::time_t>(ns / (1000 * kNanosecondsPerMs)),
                    static_cast<long>(ns % (1000 * kNanosecondsPerMs))};
    // An interrupted nanosleep stores the time left in its second argument, here the same
    // structure, so the loop sleeps just the remainder.
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace

void NoteFileClosed() { lastCloseNs = MonotonicNs(); }

bool IsOnFuse(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuseMagic;
}

void WaitForClosesToSettle() {
    // A close 5 ms ago leaves 15 ms to wait. Before the first noted close the stored moment is 0,
    // so the difference is the whole monotonic time, normally far past the limit.
    long long since = MonotonicNs() - lastCloseNs;
    if (since < kCloseSettleNanoseconds) Pause(kCloseSettleNanoseconds - since);
}

std::string FindHiddenCopy(int folder, ino_t inode) {
    // The listing gets a descriptor of its own: closing it leaves the caller's open.
    int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return "";
    // On success the listing owns the descriptor and closedir closes it; only on failure must it
    // be closed by hand.
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return "";
    }
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat st {};
        if (std::strncmp(entry->d_name, ".fuse_hidden", 12) == 0 &&
            ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == inode) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

void ClearHiddenCopies(int folder, ino_t inode) {
    // The pauses double from 10 ms to 320 ms, so six rounds wait 630 ms at most. Each round
    // searches anew and stops when no copy is found.
    long long wait = 10 * kNanosecondsPerMs;
    for (int round = 0; round < 6; ++round) {
        std::string hidden = FindHiddenCopy(folder, inode);
        if (hidden.empty()) return;
        Pause(wait);
        wait *= 2;
        ::unlinkat(folder, hidden.c_str(), 0);
    }
}

PendingRemoval PrepareRemoval(const std::string& path) {
    PendingRemoval removal;
    std::string::size_type slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
    std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int folder = ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return removal;
    struct stat st {};
    // lstat does not follow a link, so a link counts as itself and is left out. On this way out
    // the folder stays -1, which makes FinishRemoval do nothing.
    if (!IsOnFuse(folder) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(folder);
        return removal;
    }
    removal.folder = folder;
    // Noted before the removal, because afterwards the name no longer leads to the inode.
    removal.inode = st.st_ino;
    WaitForClosesToSettle();
    return removal;
}

// Must follow each PrepareRemoval, even when the removal failed, or the folder's descriptor stays
// open. Setting it to -1 makes a second call harmless.
void FinishRemoval(PendingRemoval& removal, bool removed) {
    if (removal.folder < 0) return;
    if (removed) ClearHiddenCopies(removal.folder, removal.inode);
    ::close(removal.folder);
    removal.folder = -1;
}
