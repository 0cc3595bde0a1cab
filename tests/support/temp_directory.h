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

// Small helpers for fixtures: a file's whole contents, a file written whole, the names in
// a directory, sorted, and a file's times set back as if the server's clock had last
// stamped it `seconds` ago (the name itself, not what a link names). False when the file
// could not be looked at or changed.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);
std::vector<std::string> FilesIn(const std::string& directory);
bool AgeFile(const std::string& path, int seconds);
