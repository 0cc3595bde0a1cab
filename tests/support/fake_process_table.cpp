// The test process table and its installation.
#include "support/fake_process_table.h"

#include <memory>

// Compares id and start time with self and the running map, so an id reused with another start
// time counts as ended; the scoped object installs and uninstalls the table.
bool FakeProcessTable::HasEnded(long pid, unsigned long long startTime) {
    if (pid == self.pid && startTime == self.startTime) return false;
    auto found = running.find(pid);
    return found == running.end() || found->second != startTime;
}

ScopedFakeProcessTable::ScopedFakeProcessTable() {
    auto fake = std::make_unique<FakeProcessTable>();
    fake_ = fake.get();
    InstallProcessTable(std::move(fake));
}

ScopedFakeProcessTable::~ScopedFakeProcessTable() { InstallProcessTable(nullptr); }
