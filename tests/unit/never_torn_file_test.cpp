// A small shared file replaced whole, in any folder: names that could leave the folder
// or take a hidden name are refused, a content longer than the spare gets a spare of
// its own length, and the spares of every target are gone at the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ground/program_exit.h"
#include "platform/file_service.h"
#include "results/never_torn_file.h"
#include "support/fake_file_service.h"
#include "support/temp_directory.h"

namespace {

const FileFault kFullDisk{.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .onlyGrowing = true};

class NeverTornFileTest : public ::testing::Test {
protected:
    TempDirectory directory;
    ScopedFakeFileService files;

    void SetUp() override {
        std::filesystem::create_directory("adapter");
        std::filesystem::create_directory("status");
    }
};

TEST_F(NeverTornFileTest, NamesThatAreNotPlainAreRefusedAndNothingIsWritten) {
    for (const std::string& name : std::vector<std::string>{"", ".spare-0a1b2c", ".hidden", "../escape", "sub/name", "a\nb"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsNeverTornFileName(name));
        EXPECT_FALSE(WriteNeverTornFile("adapter", name, "content"));
        ReserveNeverTornRoom("adapter", name);
        EXPECT_EQ(FilesIn("adapter"), std::vector<std::string>{});
    }
    EXPECT_FALSE(std::filesystem::exists("escape"));
}

TEST_F(NeverTornFileTest, AContentLongerThanTheSpareLeavesASpareThatTakesTheNextOneOnAFullDisk) {
    const std::string first(600, 'a');
    const std::string second(590, 'b');
    ASSERT_TRUE(WriteNeverTornFile("adapter", "0a1b2c", first));
    EXPECT_EQ(ReadWholeFile("adapter/0a1b2c"), first);
    EXPECT_EQ(ReadWholeFile("adapter/.spare-0a1b2c").size(), first.size());
    files->Inject(kFullDisk);
    ASSERT_TRUE(WriteNeverTornFile("adapter", "0a1b2c", second));
    EXPECT_EQ(ReadWholeFile("adapter/0a1b2c"), second);
    EXPECT_EQ(FilesIn("adapter"), std::vector<std::string>{"0a1b2c"});
}

TEST_F(NeverTornFileTest, TheSparesOfEveryTargetAreGoneAtTheEnd) {
    ReserveNeverTornRoom("adapter", "0a1b2c");
    ASSERT_TRUE(WriteNeverTornFile("status", "0a1b2c.rep", "line\r\n"));
    ASSERT_EQ(FilesIn("adapter"), std::vector<std::string>{".spare-0a1b2c"});
    ASSERT_EQ(FilesIn("status"), (std::vector<std::string>{".spare-0a1b2c.rep", "0a1b2c.rep"}));
    EXPECT_EXIT(EndProgram(), ::testing::ExitedWithCode(kExitCode), "");
    EXPECT_EQ(FilesIn("adapter"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn("status"), std::vector<std::string>{"0a1b2c.rep"});
}

}  // namespace
