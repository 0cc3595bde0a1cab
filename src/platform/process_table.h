// The process table: who this process is, as another station of the same running system
// can recognise it, and whether a process named that way still runs. Process ids mean
// something only within one process id space of one boot, and an id is reused once its
// process ended, so a process is named by all of these together. One real
// implementation over the kernel's process table; tests install their own.
#pragma once

#include <memory>
#include <string>

struct ProcessIdentity {
    std::string hostName;
    std::string bootId;        // the kernel's, new at every boot
    std::string pidNamespace;  // the process id space
    long pid = 0;
    unsigned long long startTime = 0;  // clock ticks after boot
    bool operator==(const ProcessIdentity&) const = default;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual ProcessIdentity ThisProcess() = 0;
    // True only when no process of this system runs with that id and start time; when
    // that cannot be told, false.
    virtual bool HasEnded(long pid, unsigned long long startTime) = 0;
};

// The table in use; the real one unless a test installed another.
ProcessTable& Processes();
// Installs a table (tests); null puts the real one back.
void InstallProcessTable(std::unique_ptr<ProcessTable> table);
std::unique_ptr<ProcessTable> MakeRealProcessTable();
