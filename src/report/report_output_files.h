// The files of keldo-report's outputs: a round's outputs are put into place all
// together or not at all, and no two of them may name one file.
#pragma once

#include <string>
#include <vector>

struct ReportFile {
    std::string path;
    std::string contents;
};

// Whether two paths name one file: one path once links, "." and ".." are resolved, or,
// where both exist, one device and inode (a hard link).
bool NameOneFile(const std::string& one, const std::string& other);

// Each file written whole to a new name beside its path (".NAME.XXXXXX"), and only when
// all of them are, each renamed over its path: a file that cannot be written leaves every
// path as it was, the outputs of the round before included, and no new name behind. Only
// a regular file (or nothing) is replaced: a link, a device or anything else under the
// name is refused with a message that says what it is.
bool WriteReportFiles(const std::vector<ReportFile>& files, std::string& error);
