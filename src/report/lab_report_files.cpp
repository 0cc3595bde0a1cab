// The lab report's reading of the status folder and its clock probe in the test
// directory. A name is looked at with lstat and opened with O_NOFOLLOW and
// O_NONBLOCK, so neither a link nor a FIFO planted in status/ leads anywhere or holds the
// report up; what was opened is looked at again, since the name may have been swapped.
#include "report/lab_report_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "ground/escaping.h"
#include "platform/fuse_removal.h"
#include "report/report_signals.h"

namespace {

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

// Seconds since 1970 of the local date and time at `moment`, counted as if they were UTC.
long long LocalSecondsOf(std::time_t moment) {
    using namespace std::chrono;
    std::tm local{};
    if (::localtime_r(&moment, &local) == nullptr) return static_cast<long long>(moment);
    year_month_day date{year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                        day(static_cast<unsigned>(local.tm_mday))};
    return static_cast<long long>(sys_days(date).time_since_epoch().count()) * 86400 + local.tm_hour * 3600 +
           local.tm_min * 60 + local.tm_sec;
}

ReportClock LocalClock(std::string why) {
    ReportClock clock;
    clock.localSeconds = LocalSecondsOf(std::time(nullptr));
    clock.why = std::move(why);
    return clock;
}

// A name that no station and no earlier report uses: the process id and the clock.
std::string ClockProbeName(int attempt) {
    timespec moment{};
    ::clock_gettime(CLOCK_REALTIME, &moment);
    return ".keldo-report-clock-" + std::to_string(::getpid()) + "-" + std::to_string(moment.tv_nsec) + "-" +
           std::to_string(attempt);
}

}  // namespace

UniqueDescriptor::~UniqueDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TestDirectory OpenTestDirectory(const std::string& directory, std::string& error) {
    TestDirectory opened;
    std::string shown = EscapeFileName(directory);
    opened.top = UniqueDescriptor(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.top.isOpen()) {
        error = std::string(kProgram) + ": " + shown + ": " + ErrnoText(errno) + "\n";
        return opened;
    }
    opened.status = UniqueDescriptor(
        ::openat(opened.top.get(), "status", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (opened.status.isOpen()) return opened;
    int failure = errno;
    struct stat info {};
    if (failure == ENOENT)
        error = std::string(kProgram) + ": no status directory in " + shown + "\n";
    else if (::fstatat(opened.top.get(), "status", &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        error = std::string(kProgram) + ": " + shown + "/status is no directory (" +
                std::string(DescribeFileKind(info.st_mode)) + ")\n";
    else
        error = std::string(kProgram) + ": " + shown + "/status: " + ErrnoText(failure) + "\n";
    return opened;
}

ReportClock ReadServerClock(int topDirectory) {
    std::string name;
    UniqueDescriptor probe;
    int note = -1, failure = 0;
    for (int attempt = 0; attempt < 8 && !probe.isOpen(); ++attempt) {
        name = ClockProbeName(attempt);
        StopSignalsHeld held;
        probe = UniqueDescriptor(::openat(topDirectory, name.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        failure = errno;
        if (probe.isOpen()) note = NoteTemporaryFile(topDirectory, name.c_str(), probe.get());
        if (!probe.isOpen() && failure != EEXIST) break;
    }
    if (!probe.isOpen()) return LocalClock("the test directory takes no file: " + ErrnoText(failure));
    // Bytes written, not only a time set: a time the report set would be its own clock's.
    constexpr std::string_view kProbeText = "keldo-report: the server's time\n";
    ssize_t put = ::write(probe.get(), kProbeText.data(), kProbeText.size());
    failure = put < 0 ? errno : EIO;
    struct stat info {};
    bool stamped = put == static_cast<ssize_t>(kProbeText.size()) && ::fstat(probe.get(), &info) == 0;
    if (!stamped && put == static_cast<ssize_t>(kProbeText.size())) failure = errno;
    {
        StopSignalsHeld held;
        ForgetTemporaryDescriptor(note);
        probe = UniqueDescriptor();
    }
    // A FUSE client removing a file it still counts open would leave a hidden copy.
    bool onFuse = IsOnFuse(topDirectory);
    if (onFuse) {
        NoteFileClosed();
        WaitForClosesToSettle();
    }
    bool removed = false;
    {
        StopSignalsHeld held;
        removed = ::unlinkat(topDirectory, name.c_str(), 0) == 0;
        ForgetTemporaryFile(note);
    }
    if (removed && onFuse && stamped) ClearHiddenCopies(topDirectory, info.st_ino);
    if (!stamped) return LocalClock("the server gave no time for a file written there: " + ErrnoText(failure));
    ReportClock clock;
    clock.localSeconds = LocalSecondsOf(info.st_mtim.tv_sec);
    clock.fromServer = true;
    return clock;
}

namespace {

// A name of an untrusted folder read as a regular file of at most `limit` bytes; false
// with the reason in `problem` for anything else. ENOENT is left in `missing`.
bool ReadUntrustedFile(int directory, const std::string& name, std::size_t limit, std::string& contents,
                       std::string& problem, bool* missing = nullptr, long long* modified = nullptr) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (missing != nullptr) *missing = errno == ENOENT;
        problem = "cannot be examined: " + ErrnoText(errno);
        return false;
    }
    if (std::string_view kind = DescribeFileKind(info.st_mode); !kind.empty()) {
        problem = kind;
        return false;
    }
    UniqueDescriptor file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        problem = errno == ELOOP ? std::string(DescribeFileKind(S_IFLNK)) : "cannot be opened: " + ErrnoText(errno);
        return false;
    }
    // Swapped for something else since the look: what was opened is what counts.
    if (::fstat(file.get(), &info) != 0) {
        problem = "cannot be examined: " + ErrnoText(errno);
        return false;
    }
    if (std::string_view kind = DescribeFileKind(info.st_mode); !kind.empty()) {
        problem = kind;
        return false;
    }
    if (modified != nullptr) *modified = LocalSecondsOf(info.st_mtim.tv_sec);
    int error = 0;
    if (!ReadAtMost(file.get(), contents, limit, error)) {
        problem = "cannot be read: " + ErrnoText(error);
        return false;
    }
    return true;
}

}  // namespace

bool ReadServerTimeFile(int topDirectory, std::optional<ReportClock>& clock, std::string& problem) {
    clock.reset();
    std::string contents, why;
    bool missing = false;
    std::string name(kServerTimeFileName);
    // A byte past the line tells a longer file from one that just fits.
    if (!ReadUntrustedFile(topDirectory, name, kServerTimeFileSize + 1, contents, why, &missing)) {
        if (missing) return true;
        problem = name + ": " + why;
        return false;
    }
    long long seconds = 0;
    if (!ParseServerTimeFile(contents, seconds)) {
        problem = name + ": no line YYYY-MM-DDTHH:MM:SS of the server's date and time";
        return false;
    }
    clock = ReportClock{};
    clock->localSeconds = seconds;
    clock->fromServer = true;
    clock->fromCopy = true;
    return true;
}

ReportEntry ReadStatusEntry(int directory, const std::string& name) {
    std::string contents, problem;
    if (!ReadUntrustedFile(directory, name, kStatusReadLimit, contents, problem)) return UnreadableEntry(name, problem);
    return EntryOfContents(name, contents);
}

namespace {

// A folder of one file per station beside status/, never through a link.
UniqueDescriptor OpenStationsFolder(int topDirectory, const std::string& name, std::string& problem) {
    UniqueDescriptor folder(
        ::openat(topDirectory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (folder.isOpen() || errno == ENOENT) return folder;
    int failure = errno;
    struct stat info {};
    if (::fstatat(topDirectory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        problem = name + "/ is no directory (" + std::string(DescribeFileKind(info.st_mode)) + ")";
    else
        problem = name + "/: " + ErrnoText(failure);
    return folder;
}

}  // namespace

UniqueDescriptor OpenAdapterFolder(int topDirectory, std::string& problem) {
    return OpenStationsFolder(topDirectory, "adapter", problem);
}

UniqueDescriptor OpenHistoryFolder(int topDirectory, std::string& problem) {
    return OpenStationsFolder(topDirectory, "history", problem);
}

void ReadAdapterRecords(int adapterFolder, LabReport& report) {
    for (ReportEntry& entry : report.entries) {
        if (!entry.stationName || !entry.isStatusLine) continue;
        std::string contents, problem;
        bool missing = false;
        if (ReadUntrustedFile(adapterFolder, entry.fileName, kLongestAdapterRecord + 8, contents, problem, &missing))
            JoinAdapterRecord(entry, contents);
        else if (!missing)
            entry.adapterProblem = problem;
    }
}

namespace {

// The names of a folder, dot names left out, at most `most` of them that `wanted` takes.
std::vector<std::string> ListNames(int folder, std::size_t most, bool (*wanted)(std::string_view)) {
    std::vector<std::string> names;
    int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(copy));
    if (!listing) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing.get());
    for (std::size_t looked = 0; names.size() < most && looked < kMostNamesLooked; ++looked) {
        const dirent* found = ::readdir(listing.get());
        if (found == nullptr) break;
        std::string name = found->d_name;
        if (!name.empty() && name.front() != '.' && wanted(name)) names.push_back(std::move(name));
    }
    return names;
}

bool IsClaimName(std::string_view name) {
    constexpr std::string_view kPrefix = "connection.";
    return name.size() == kPrefix.size() + 3 && name.starts_with(kPrefix) &&
           std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ReadHistoryFiles(int historyFolder, LabReport& report) {
    for (ReportEntry& entry : report.entries) {
        if (!entry.stationName) continue;
        std::string contents, problem;
        bool missing = false;
        // One byte past the bound tells a file that is too long from one that just fits.
        if (ReadUntrustedFile(historyFolder, entry.fileName, kHistoryReadLimit + 1, contents, problem, &missing))
            JoinHistory(entry, contents);
        else if (!missing)
            entry.historyProblem = problem;
    }
    // A station whose status file is gone may still have left its history: its failure counts.
    std::vector<std::string> known;
    for (const ReportEntry& entry : report.entries)
        if (entry.stationName) known.push_back(entry.fileName);
    std::sort(known.begin(), known.end());
    for (const std::string& name : ListNames(historyFolder, kMostStatusEntries, IsStationFileName)) {
        if (std::binary_search(known.begin(), known.end(), name)) continue;
        ReportEntry entry = UnreadableEntry(name, "no status file");
        entry.historyOnly = true;
        std::string contents, problem;
        if (ReadUntrustedFile(historyFolder, name, kHistoryReadLimit + 1, contents, problem))
            JoinHistory(entry, contents);
        else
            entry.historyProblem = problem;
        report.entries.push_back(std::move(entry));
    }
}

UniqueDescriptor OpenClaimFolder(int topDirectory, std::string& problem) {
    return OpenStationsFolder(topDirectory, ".keldo-stations", problem);
}

void ReadClaims(int claimFolder, LabReport& report) {
    std::vector<std::string> names = ListNames(claimFolder, kMostClaimNamesLooked, IsClaimName);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string contents, problem;
        ReportClaim claim;
        claim.fileName = name;
        // A claim caught while its station rewrites it is no claim this time, and no fault.
        if (ReadUntrustedFile(claimFolder, name, kLongestClaimText + 1, contents, problem, nullptr, &claim.modified) &&
            ReadClaimIdentity(contents, claim.identity))
            report.claims.push_back(std::move(claim));
    }
}

bool ReadStatusDirectory(int directory, LabReport& report, std::string& error) {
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
    std::size_t looked = 0, stationsRead = 0, othersRead = 0;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(listing.get());
        if (found == nullptr) break;
        std::string name = found->d_name;
        if (name.empty() || name.front() == '.') continue;
        if (++looked > kMostNamesLooked) {
            report.listingCut = true;
            return true;
        }
        bool stationName = IsStationFileName(name);
        if (!stationName) ++report.otherNames;
        std::size_t& read = stationName ? stationsRead : othersRead;
        if (read == (stationName ? kMostStatusEntries : kMostOtherNamesListed)) {
            ++(stationName ? report.stationsNotRead : report.otherNamesNotRead);
            continue;
        }
        ++read;
        report.entries.push_back(ReadStatusEntry(directory, name));
        report.entries.back().stationName = stationName;
    }
    if (errno != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}
