// A fresh directory for one test: made under $TMPDIR (or /tmp), entered, and on the
// way out left (back to where the test was) and removed with everything in it.
#pragma once

#include <string>
#include <vector>

class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& path() const { return path_; }
    // An absolute name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

// Small helpers for fixtures: a file's whole contents, a file written whole, and the
// names in a directory, sorted.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);
std::vector<std::string> FilesIn(const std::string& directory);
