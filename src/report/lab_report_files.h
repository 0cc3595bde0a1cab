// The lab report's side of the operating system: the status, adapter and history
// folders looked at name by name without trusting any of them. Beside it only the output
// files, the signals and the watch's clock call the OS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/lab_report.h"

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

struct TestDirectory {
    UniqueDescriptor top;     // the test directory itself
    UniqueDescriptor status;  // its status/ folder
};

// The test directory and its status/ folder, never through a link; when either cannot
// be opened, status is not open and `error` says why in a line that names the directory.
TestDirectory OpenTestDirectory(const std::string& directory, std::string& error);
// The server's time now: the modification time the file server gives a file the report
// writes into the test directory and removes again (on the server itself, that is its
// clock). Where the directory takes no file, this machine's clock, and why.
ReportClock ReadServerClock(int topDirectory);
// The server's time that a copy of the test directory holds in kServerTimeFileName, read
// as a status file is. True with `clock` unset where there is none; false with the reason
// in `problem` for one that is no regular file or no such line.
bool ReadServerTimeFile(int topDirectory, std::optional<ReportClock>& clock, std::string& problem);
// One name of the open status folder: looked at without following it, opened only when
// it is a regular file, and read no further than kStatusReadLimit bytes.
ReportEntry ReadStatusEntry(int directory, const std::string& name);
// Every name of the folder but those beginning with a dot: the stations' lines in the
// making (a hidden file renamed over the status file) and "." and "..". Each name is
// judged by itself first: a station's name is read up to kMostStatusEntries of them,
// any other is counted and read up to kMostOtherNamesListed.
bool ReadStatusDirectory(int directory, LabReport& report, std::string& error);

// The adapter/ folder of the test directory, never through a link. None is no fault
// (older stations write none): then it is not open and `problem` is empty.
UniqueDescriptor OpenAdapterFolder(int topDirectory, std::string& problem);
// Each station's adapter record, adapter/<its status file's name>, read as its status
// file is and joined to its entry; a missing record is no fault.
void ReadAdapterRecords(int adapterFolder, LabReport& report);

// The history/ folder, as adapter/: none is no fault.
UniqueDescriptor OpenHistoryFolder(int topDirectory, std::string& problem);
// Each station's history file, history/<its status file's name>, read no further than
// kHistoryReadLimit and joined to its entry; a missing file is no fault. A history under a
// station's name that no status file has becomes an entry of its own.
void ReadHistoryFiles(int historyFolder, LabReport& report);

// The claims folder .keldo-stations/, as adapter/: none is no fault.
UniqueDescriptor OpenClaimFolder(int topDirectory, std::string& problem);
// Each connection.NNN claim, read as a status file is (no link, a regular file, no more
// than a claim's length); one that is no whole claim is passed over.
void ReadClaims(int claimFolder, LabReport& report);

