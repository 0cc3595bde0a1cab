// The lab report's reading of the status folder and writing of its outputs: every OS
// call of the report. A name is looked at with lstat and opened with O_NOFOLLOW and
// O_NONBLOCK, so neither a link nor a FIFO planted in status/ leads anywhere or holds the
// report up; what was opened is looked at again, since the name may have been swapped.
#include "results/lab_report_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "results/lab_report_output.h"

namespace {

// Opens the status/ folder and turns each name in it into an entry: the reason it was not read, or
// what EntryOfContents makes of its first bytes. The descriptor from OpenStatusFolder goes to
// ReadStatusDirectory, and every look at a name goes through it, so a folder renamed meanwhile
// changes nothing. Trouble with one name becomes an entry and the listing goes on; trouble with
// the folder itself ends it. WriteReportFile stands apart and puts an output in place by a rename.
constexpr std::string_view kProgram = "keldo-report";

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string ErrnoText(int error) { return std::strerror(error); }

// What a name that is not a regular file is; empty for a regular file.
std::string_view DescribeFileKind(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISLNK(mode)) return "symbolic link, not followed";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO, not opened";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "device, not opened";
    if (S_ISSOCK(mode)) return "socket, not opened";
    return "not a regular file, not opened";
}

// Loops because one read may return less than asked for. A longer file stops at `limit`, and since
// kStatusReadLimit lies 8 bytes past kLongestStatusLine, EntryOfContents can still see that it is
// too long.
bool ReadAtMost(int fd, std::string& contents, std::size_t limit, int& error) {
    contents.assign(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        ssize_t got = ::read(fd, contents.data() + have, limit - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    contents.resize(have);
    return true;
}

}  // namespace

UniqueDescriptor::~UniqueDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// Closes what it held, takes over the other's descriptor and leaves -1 there, so that only one of
// the two closes it. Moving onto itself has to do nothing, or the descriptor would be closed and
// lost.
UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UniqueDescriptor OpenStatusFolder(const std::string& directory, std::string& error) {
    std::string shown = EscapeFileName(directory);
    UniqueDescriptor top(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.isOpen()) {
        error = std::string(kProgram) + ": " + shown + ": " + ErrnoText(errno) + "\n";
        return {};
    }
    UniqueDescriptor status(::openat(top.get(), "status", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (status.isOpen()) return status;
    // Kept before fstatat can overwrite errno. The kind is then asked for by itself, because the
    // errno of the failed open need not tell a link from a plain file.
    int failure = errno;
    struct stat info {};
    if (failure == ENOENT)
        error = std::string(kProgram) + ": no status directory in " + shown + "\n";
    else if (::fstatat(top.get(), "status", &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        error = std::string(kProgram) + ": " + shown + "/status is no directory (" +
                std::string(DescribeFileKind(info.st_mode)) + ")\n";
    else
        error = std::string(kProgram) + ": " + shown + "/status: " + ErrnoText(failure) + "\n";
    return {};
}

ReportEntry ReadStatusEntry(int directory, const std::string& name) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return UnreadableEntry(name, "cannot be examined: " + ErrnoText(errno));
    if (std::string_view kind = DescribeFileKind(info.st_mode); !kind.empty())
        return UnreadableEntry(name, std::string(kind));

    UniqueDescriptor file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        // O_NOFOLLOW reports a link with ELOOP: the name became one after the first look, and gets
        // the same words as a link seen then.
        if (errno == ELOOP) return UnreadableEntry(name, std::string(DescribeFileKind(S_IFLNK)));
        return UnreadableEntry(name, "cannot be opened: " + ErrnoText(errno));
    }
    if (::fstat(file.get(), &info) != 0) return UnreadableEntry(name, "cannot be examined: " + ErrnoText(errno));
    if (std::string_view kind = DescribeFileKind(info.st_mode); !kind.empty())
        return UnreadableEntry(name, std::string(kind));

    std::string contents;
    int error = 0;
    if (!ReadAtMost(file.get(), contents, kStatusReadLimit, error))
        return UnreadableEntry(name, "cannot be read: " + ErrnoText(error));
    return EntryOfContents(name, contents);
}

bool ReadStatusDirectory(int directory, LabReport& report, std::string& error) {
    // fdopendir takes its descriptor over and closedir closes it, so it gets a copy; the loop
    // still needs `directory` to open each name. Both share one read position, hence the rewinddir
    // before the listing.
    int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = ErrnoText(errno);
        return false;
    }
    std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(copy));
    if (!listing) {
        error = ErrnoText(errno);
        ::close(copy);
        return false;
    }
    ::rewinddir(listing.get());
    for (;;) {
        // readdir returns null at the end and on failure alike, and only errno tells them apart.
        // It is cleared on each pass, since ReadStatusEntry may have left a value there.
        errno = 0;
        const dirent* found = ::readdir(listing.get());
        if (found == nullptr) break;
        std::string name = found->d_name;
        if (name.empty() || name.front() == '.') continue;
        // Tested only when one more name has been found: exactly kMostStatusEntries names make a
        // full report, and the next one sets cutShort. That is no failure, so the entries read so
        // far are still judged.
        if (report.entries.size() == kMostStatusEntries) {
            report.cutShort = true;
            return true;
        }
        report.entries.push_back(ReadStatusEntry(directory, name));
    }
    if (errno != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

bool WriteReportFile(const std::string& path, std::string_view contents, std::string& error) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        error = EscapeFileName(path) + ": not a file name";
        return false;
    }
    // For out/report.csv this is out/.report.csv.XXXXXX, for a plain report.csv it is
    // ./.report.csv.XXXXXX, and mkstemp then fills in the X. It has to lie in the same folder, as
    // rename does not work across file systems.
    std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    UniqueDescriptor file(::mkstemp(temporary.data()));
    if (!file.isOpen()) {
        error = EscapeFileName(path) + ": " + ErrnoText(errno);
        return false;
    }
    // The mask can be learnt here only by setting one, so the next line puts it back. mkstemp
    // makes a file for its owner alone; with a mask of 022 the fchmod gives 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool written = ::fchmod(file.get(), 0666 & ~mask) == 0;
    for (std::string_view rest = contents; written && !rest.empty();) {
        ssize_t put = ::write(file.get(), rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    int failure = written ? 0 : errno;
    // Only a completely written file takes the name, so a reader finds the old output or the new
    // one, not a half. The errno is kept because the unlink below may change it.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        error = EscapeFileName(path) + ": " + ErrnoText(failure);
    }
    return written;
}
