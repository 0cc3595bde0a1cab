// The real process table, on this very test process and a child of it that has ended.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/process_table.h"

namespace {

TEST(ProcessTableTest, KnowsARunningProcessByIdAndStartTime) {
    std::unique_ptr<ProcessTable> table = MakeRealProcessTable();
    ProcessIdentity self = table->ThisProcess();
    EXPECT_EQ(self.pid, static_cast<long>(getpid()));
    ASSERT_NE(self.startTime, 0u);
    EXPECT_FALSE(self.bootId.empty());
    EXPECT_FALSE(self.pidNamespace.empty());
    EXPECT_FALSE(self.hostName.empty());
    EXPECT_FALSE(table->HasEnded(self.pid, self.startTime));
    EXPECT_TRUE(table->HasEnded(self.pid, self.startTime + 1));  // the id names another process now

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(table->HasEnded(child, 1));
}

}  // namespace
