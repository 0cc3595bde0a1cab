// The lab report's side of the operating system: the status folder looked at name by
// name without trusting any of them, and the output files written whole. Nothing else of
// the report calls the OS.
#pragma once

#include <string>
#include <string_view>

#include "results/lab_report.h"

// An open file or directory of the report, closed when it goes.
class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor();
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The status/ folder of the test directory, never through a link; when it cannot be
// opened, `error` says why in a line that names the directory.
UniqueDescriptor OpenStatusFolder(const std::string& directory, std::string& error);
// One name of the open status folder: looked at without following it, opened only when
// it is a regular file, and read no further than kStatusReadLimit bytes.
ReportEntry ReadStatusEntry(int directory, const std::string& name);
// Every name of the folder but those beginning with a dot: the stations' lines in the
// making (a hidden file renamed over the status file) and "." and "..".
bool ReadStatusDirectory(int directory, LabReport& report, std::string& error);

// Written to a new file beside `path` and renamed over it, so a link planted under the
// name is replaced, never followed.
bool WriteReportFile(const std::string& path, std::string_view contents, std::string& error);
