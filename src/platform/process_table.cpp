// The real process table, read from the kernel: /proc for the boot id, the process id
// space and start times, kill(pid, 0) for whether an id is in use at all.
#include "platform/process_table.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace {

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/PID/stat; the command name before it may hold blanks and brackets.
bool ReadStartTime(long pid, unsigned long long& startTime) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return false;
        if (index == 22) {
            char* end = nullptr;
            startTime = std::strtoull(field.c_str(), &end, 10);
            return end && *end == '\0';
        }
    }
    return false;
}

class KernelProcessTable final : public ProcessTable {
public:
    ProcessIdentity ThisProcess() override {
        ProcessIdentity self;
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) self.hostName = host;
        self.bootId = ReadFirstLine("/proc/sys/kernel/random/boot_id");
        char space[128] = {};
        ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
        if (n > 0) self.pidNamespace.assign(space, static_cast<std::size_t>(n));
        self.pid = static_cast<long>(::getpid());
        if (!ReadStartTime(self.pid, self.startTime)) self.startTime = 0;
        return self;
    }

    bool HasEnded(long pid, unsigned long long startTime) override {
        // kill() would take 0 and below for process groups.
        if (pid <= 0) return false;
        // kill() sees processes that a restricted /proc hides.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        unsigned long long running = 0;
        if (!ReadStartTime(pid, running)) return false;  // cannot tell: it may be alive
        return running != startTime;                     // the id now names another process
    }
};

std::unique_ptr<ProcessTable>& InstalledTable() {
    static std::unique_ptr<ProcessTable> table = MakeRealProcessTable();
    return table;
}

}  // namespace

ProcessTable& Processes() { return *InstalledTable(); }

void InstallProcessTable(std::unique_ptr<ProcessTable> table) {
    InstalledTable() = table ? std::move(table) : MakeRealProcessTable();
}

std::unique_ptr<ProcessTable> MakeRealProcessTable() { return std::make_unique<KernelProcessTable>(); }
