// The per-test directory and the file helpers around it.
#include "support/temp_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

TempDirectory::TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would begin at the root directory.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/keldo-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with a NUL at its
    // end.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory from " << pattern;
        // path_ stays empty, which tells the destructor that there is nothing to leave or remove.
        return;
    }
    path_ = name.data();
    std::error_code error;
    // Has to be read before chdir; if that fails previous_ is empty and the destructor goes to the
    // root instead.
    previous_ = std::filesystem::current_path(error).string();
    if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path_;
}

TempDirectory::~TempDirectory() {
    if (path_.empty()) return;
    // Leaves first, so the process is not left standing in a directory that is gone.
    if (previous_.empty() || chdir(previous_.c_str()) != 0) (void)chdir("/");
    std::error_code error;
    // The error code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool AgeFile(const std::string& path, int seconds) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Counted back from the file's own stamps and not from the present: 1000 aged by 60 becomes
    // 940.
    times[0].tv_sec -= seconds;
    times[1].tv_sec -= seconds;
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    // The iterator promises no order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}
