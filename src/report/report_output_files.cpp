// The writing of the report's output files. Every new file is noted for the signal
// handlers from the moment it exists until it is renamed or removed (report_signals.h).
#include "report/report_output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "ground/escaping.h"
#include "report/lab_report_files.h"
#include "report/lab_report_output.h"
#include "report/report_signals.h"

namespace {

// One output between its creation and its rename. The temporary name is a template until mkstemp
// fills in its last six characters; a note of -1 means that nothing is noted for the signal
// handlers.
struct StagedFile {
    std::string path;
    std::string temporary;
    UniqueDescriptor file;
    int note = -1;
};

std::string ErrnoText(int error) { return std::strerror(error); }

// A name that can be replaced: a file name that is nothing yet or a regular file.
bool IsReplaceable(const std::string& path, const std::string& base, std::string& error) {
    // A path that ends in a slash, such as "out/", leaves an empty base and is refused here.
    if (base.empty() || base == "." || base == "..") {
        error = EscapeFileName(path) + ": not a file name";
        return false;
    }
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link is seen as a link and not as its target.
    // A failed lstat passes as well: a folder that does not exist is then reported by mkstemp.
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
    std::string_view kind = S_ISLNK(info.st_mode)    ? "a symbolic link"
                            : S_ISDIR(info.st_mode)  ? "a directory"
                            : S_ISFIFO(info.st_mode) ? "a FIFO"
                            : S_ISSOCK(info.st_mode) ? "a socket"
                                                     : "a device";
    error = EscapeFileName(path) + ": is " + std::string(kind) + ", not a regular file; not replaced (\"" +
            std::string(kStandardOutput) + "\" writes to standard output)";
    return false;
}

void RemoveStagedFile(StagedFile& staged) {
    // Signals are held so that the removal and the end of its note are one step to the handlers.
    StopSignalsHeld held;
    ::unlink(staged.temporary.c_str());
    ForgetTemporaryFile(staged.note);
    staged.note = -1;
    staged.file = UniqueDescriptor();
}

bool StageReportFile(const ReportFile& output, StagedFile& staged, std::string& error) {
    const std::string& path = output.path;
    // The new file goes into the same folder as its path, so the later rename stays within one
    // directory. "out/lab.html" gives "out/.lab.html.XXXXXX", and plain "lab.html" gives
    // "./.lab.html.XXXXXX".
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!IsReplaceable(path, base, error)) return false;
    staged.path = path;
    staged.temporary = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    int failure = 0;
    {
        // Held over both the creation and the note: a stop between them would leave a file behind
        // that no handler knows of.
        StopSignalsHeld held;
        staged.file = UniqueDescriptor(::mkstemp(staged.temporary.data()));
        // Kept at once, since later calls may change errno. It is read only when the file did not
        // open.
        failure = errno;
        if (staged.file.isOpen()) {
            staged.note = NoteTemporaryFile(AT_FDCWD, staged.temporary.c_str(), staged.file.get());
            // A file that cannot be noted is not kept: it is removed, and the output fails as one
            // whose name is too long.
            if (staged.note < 0) {
                ::unlink(staged.temporary.c_str());
                staged.file = UniqueDescriptor();
                failure = ENAMETOOLONG;
            }
        }
    }
    if (!staged.file.isOpen()) {
        error = EscapeFileName(path) + ": " + ErrnoText(failure);
        return false;
    }
    // umask can be read only by setting it, so it is set to 0 and put straight back. mkstemp makes
    // files with mode 0600; with a mask of 022 the file ends up as 0644, as an ordinarily created
    // one would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool written = ::fchmod(staged.file.get(), 0666 & ~mask) == 0;
    // write may take only part of the text, so the loop goes on with what is left. An interrupted
    // call is simply repeated.
    for (std::string_view rest = output.contents; written && !rest.empty();) {
        ssize_t put = ::write(staged.file.get(), rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    if (!written) {
        // The message is built before the clean-up, whose own calls may change errno.
        error = EscapeFileName(path) + ": " + ErrnoText(errno);
        RemoveStagedFile(staged);
    }
    return written;
}

bool PutStagedFile(StagedFile& staged, std::string& error) {
    StopSignalsHeld held;
    // rename swaps the name in one step: a reader opens either the old report or the whole new
    // one. After this call the staged file is finished, renamed or removed.
    bool renamed = ::rename(staged.temporary.c_str(), staged.path.c_str()) == 0;
    if (!renamed) {
        error = EscapeFileName(staged.path) + ": " + ErrnoText(errno);
        ::unlink(staged.temporary.c_str());
    }
    ForgetTemporaryFile(staged.note);
    staged.note = -1;
    staged.file = UniqueDescriptor();
    return renamed;
}

}  // namespace

bool NameOneFile(const std::string& one, const std::string& other) {
    // Made absolute first: of a path none of whose folders exists, only that is sure.
    auto resolve = [](const std::string& path, std::error_code& failed) {
        std::filesystem::path whole = std::filesystem::absolute(path, failed);
        return failed ? whole : std::filesystem::weakly_canonical(whole, failed);
    };
    std::error_code failedOne, failedOther, notBoth;
    std::filesystem::path resolvedOne = resolve(one, failedOne), resolvedOther = resolve(other, failedOther);
    // Compares the names alone, so "out/../a" and "a" match even before either exists. If a path
    // could not be resolved, the comparison is skipped.
    if (!failedOne && !failedOther && resolvedOne == resolvedOther) return true;
    // Catches hard links, whose names differ. For files that do not exist this sets an error,
    // which counts as not the same.
    return std::filesystem::equivalent(one, other, notBoth) && !notBoth;
}

bool WriteReportFiles(const std::vector<ReportFile>& files, std::string& error) {
    std::vector<StagedFile> staged(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A failed StageReportFile has cleaned up after itself, so only the files before this one
        // remain to be removed.
        if (StageReportFile(files[i], staged[i], error)) continue;
        for (std::size_t made = 0; made < i; ++made) RemoveStagedFile(staged[made]);
        return false;
    }
    // All whole beside their names: the renames need no room on the disk.
    bool put = true;
    for (StagedFile& file : staged) {
        // After a failed rename the rest are removed, not put in place, and the message of that
        // first failure is kept.
        if (!put) {
            RemoveStagedFile(file);
            continue;
        }
        put = PutStagedFile(file, error);
    }
    return put;
}
