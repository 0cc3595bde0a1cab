// A process table for tests: one running system whose processes the test names. This
// process is `self`; any other runs while `running` holds its id with its start time.
//
//   ScopedFakeProcessTable processes;        // installed; the real table back at the end
//   processes->running[7] = 5007;            // process 7, started at tick 5007, runs
#pragma once

#include <map>

#include "platform/process_table.h"

class FakeProcessTable final : public ProcessTable {
public:
    ProcessIdentity self{"station", "boot-a", "pid:[4026531836]", 4242, 9000};
    std::map<long, unsigned long long> running;  // process id: start time

    ProcessIdentity ThisProcess() override { return self; }
    bool HasEnded(long pid, unsigned long long startTime) override;
};

class ScopedFakeProcessTable {
public:
    ScopedFakeProcessTable();
    ~ScopedFakeProcessTable();
    ScopedFakeProcessTable(const ScopedFakeProcessTable&) = delete;
    ScopedFakeProcessTable& operator=(const ScopedFakeProcessTable&) = delete;
    FakeProcessTable* operator->() { return fake_; }

private:
    FakeProcessTable* fake_;
};
