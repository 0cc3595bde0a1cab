// The station's identity and file names on a fake network shell and the real file
// service in a temporary directory: BOARDNR, the connection number, the status file
// name as DOS formed it, tempPath and ampelPath, and FileExists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "station/station_identity.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/temp_directory.h"
#include "toolbox/toolbox.h"

namespace {

namespace fs = std::filesystem;

// The tests feed an address, a connection number and an extension through the fake shell and
// runState, then read back the names that the station code leaves in runState. ReadStationIdentity
// and ReadConnectionNumber take their values from the shell, while BuildFileNames works from
// runState and the current directory. Tests that touch files do so in a TempDirectory, which is
// also the current directory while it lives, so relative names land there. A test that changes
// directory has to go back before it ends.
class StationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        ResetToolbox();
        shell = &InstallFakeNetworkShell();
    }
    void TearDown() override { InstallNetworkShell(nullptr); }

    // Sets the inputs directly, so no identity has to be read first. All three are written on each
    // call, so a loop carries nothing over from the case before.
    void BuildWith(std::string endung, std::uint8_t connection = 5) {
        runState.BOARDNR = "010203";
        runState.ENDUNG = std::move(endung);
        runState.connectionNumber = connection;
        BuildFileNames();
    }

    // Valid only between SetUp and TearDown, which takes the fake out again.
    FakeNetworkShell* shell = nullptr;
};

struct Address {
    NodeAddress bytes;
    const char* boardNumber;
};

// The first three bytes are dropped and each of the others gives two digits, so 01 02 03 becomes
// 010203 with its zeros kept, and AB becomes ab.
TEST_F(StationIdentityTest, BoardNumberIsTheLastThreeAddressBytesInLowercaseHex) {
    for (const Address& a : std::vector<Address>{
             {{0x00, 0x00, 0x00, 0x01, 0x02, 0x03}, "010203"},
             {{0x02, 0xfc, 0x12, 0xab, 0x3c, 0xde}, "ab3cde"},
             {{0x00, 0x1b, 0x21, 0x12, 0xAB, 0x3C}, "12ab3c"},
             {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ffffff"},
             {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "000000"},
             // A fifth byte of EEh is an address like any other here.
             {{0x00, 0x11, 0x22, 0x33, 0xEE, 0x44}, "33ee44"},
         }) {
        shell->address = a.bytes;
        ReadStationIdentity();
        EXPECT_EQ(runState.BOARDNR, a.boardNumber);
    }
}

TEST_F(StationIdentityTest, TheConnectionNumberIsTheShells) {
    for (int number : {1, 12, 250}) {
        shell->connectionNumber = static_cast<std::uint8_t>(number);
        ReadConnectionNumber();
        EXPECT_EQ(runState.connectionNumber, number);
    }
}

// The second answer has to follow the changed flag, so the result may not be remembered between
// calls.
TEST_F(StationIdentityTest, IsLocalDriveAsksTheShell) {
    shell->localDrive = true;
    EXPECT_EQ(IsLocalDrive(), 1);
    shell->localDrive = false;
    EXPECT_EQ(IsLocalDrive(), 0);
}

struct DosName {
    std::string endung;  // code-page-437 bytes
    std::string statusPath;  // UTF-8, as the file system names it
};

// At most three characters count, and blanks at their end are dropped: "ab cd" gives "ab " and
// then "ab", while "a b" keeps its inner blank. If nothing is left, the dot goes too.
TEST_F(StationIdentityTest, TheStatusFileIsNamedAsDosNamedIt) {
    TempDirectory directory;
    for (const DosName& c : std::vector<DosName>{
             {"     ", "status/010203"},
             {"       ", "status/010203"},
             {"", "status/010203"},
             {"rep  ", "status/010203.rep"},
             {"REP  ", "status/010203.REP"},
             {"a  ", "status/010203.a"},
             {"abcd  ", "status/010203.abc"},
             {"abcdefghijklmnopqrs", "status/010203.abc"},
             {"ab cd  ", "status/010203.ab"},
             {"a b  ", "status/010203.a b"},
             {" ab  ", "status/010203. ab"},
             {"1  ", "status/010203.1"},
             {"\x84\x94\x81  ", "status/010203.\xC3\xA4\xC3\xB6\xC3\xBC"},  // äöü
             {"a.b  ", "status/010203.a.b"},
         }) {
        BuildWith(c.endung);
        EXPECT_EQ(runState.statusPath, c.statusPath) << "ENDUNG [" << c.endung << "]";
    }
}

// A refused extension still yields a name under status/, but one too long for the system to open,
// so callers meet an ordinary failed open. The slash in "rep/" is the fourth character, so the
// refusal also covers what the cut to three would remove.
TEST_F(StationIdentityTest, AnExtensionDosRefusedMakesEveryOpenFailAndNamesNothingOutsideStatus) {
    TempDirectory directory;
    fs::create_directory("status");
    // With this directory present, "x/y" would name a file that can really be created; without it,
    // the open would fail merely for want of a parent.
    fs::create_directory("status/010203.x");
    for (const char* endung : {"../x  ", "x/..  ", "/  ", "..\\..\\x", "x/y  ", "a:b  ", "r*  ", "?  ", "\"a\"",
                               "<  ", ">  ", "|  ", "\\  ", "\x01  ", "a\tb", "rep/", "rep\x7F/"}) {
        BuildWith(endung);
        const std::string& name = runState.statusPath;
        EXPECT_EQ(name.compare(0, 7, "status/"), 0) << endung;
        // PATH_MAX counts the closing null, so a name of that many characters is already too long.
        EXPECT_GE(name.size(), static_cast<std::size_t>(PATH_MAX)) << endung;
        EXPECT_EQ(FileOpen(name, kOpenWrite | kOpenCreate | kOpenTruncate), kNoFile) << endung;
        EXPECT_EQ(FileOpen(name, kOpenRead), kNoFile) << endung;
        EXPECT_EQ(FileExists(name), 0) << endung;
    }
    std::vector<std::string> left;
    // Lists the whole temporary directory, so a file created by any of the opens would show up;
    // sorting is needed because the iteration order is unspecified.
    for (auto& entry : fs::recursive_directory_iterator(directory.path())) left.push_back(entry.path().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{directory / "status", directory / "status/010203.x"}));
}

TEST_F(StationIdentityTest, AGoodStatusNameOpensInsideStatus) {
    TempDirectory directory;
    fs::create_directory("status");
    // Byte 84h is one character in code page 437 but two in UTF-8. The cut to three comes out as
    // "äre", so it has to count characters before the conversion.
    BuildWith("\x84rep  ");
    FileHandle file = FileOpen(runState.statusPath, kOpenWrite | kOpenCreate | kOpenTruncate);
    ASSERT_NE(file, kNoFile);
    FileClose(file);
    EXPECT_TRUE(fs::is_regular_file(directory / "status/010203.\xC3\xA4re"));
}

TEST_F(StationIdentityTest, TheEnduranceFileIsTempAndTheConnectionNumber) {
    TempDirectory directory;
    // The number is written without padding, and the name has no directory in front.
    for (auto [number, name] : std::vector<std::pair<int, const char*>>{{0, "temp0"}, {1, "temp1"}, {12, "temp12"},
                                                                         {250, "temp250"}}) {
        BuildWith("     ", static_cast<std::uint8_t>(number));
        EXPECT_EQ(runState.tempPath, name);
    }
}

TEST_F(StationIdentityTest, TheTrafficLightLiesInTheStartDirectory) {
    TempDirectory directory;
    fs::create_directories("test/sub");
    ASSERT_EQ(chdir("test/sub"), 0);
    BuildWith("     ");
    EXPECT_EQ(runState.ampelPath, directory / "test/sub/ampel");
    // The working directory belongs to the whole process, so it is put back before the
    // TempDirectory is destroyed.
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
}

// The root already ends in a slash, so simply appending "/ampel" would give "//ampel".
TEST_F(StationIdentityTest, TheTrafficLightOfTheRootIsSlashAmpel) {
    TempDirectory directory;
    ASSERT_EQ(chdir("/"), 0);
    BuildWith("     ");
    EXPECT_EQ(runState.ampelPath, "/ampel");
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
}

TEST_F(StationIdentityTest, ALongStartDirectoryIsUsedWhole) {
    TempDirectory directory;
    std::string relative;
    // Twelve parts of 30 letters and 11 slashes make 371 characters, each part short enough for a
    // file system.
    for (int i = 0; i < 12; ++i) relative += (i ? "/" : "") + std::string(30, static_cast<char>('a' + i));
    fs::create_directories(relative);
    ASSERT_EQ(chdir(relative.c_str()), 0);
    BuildWith("     ");
    EXPECT_EQ(runState.ampelPath, directory / relative + "/ampel");
    // With "/ampel" the relative part alone gives 377, so the bound holds wherever the temporary
    // directory lies.
    EXPECT_GT(runState.ampelPath.size(), 360u);
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
}

// A directory counts as existing just as a file does, and relative and absolute names are both
// accepted.
TEST_F(StationIdentityTest, FileExistsForFilesAndDirectories) {
    TempDirectory directory;
    WriteWholeFile("ampel", "gruen");
    fs::create_directory("status");
    EXPECT_EQ(FileExists("ampel"), 1);
    EXPECT_EQ(FileExists(directory / "ampel"), 1);
    EXPECT_EQ(FileExists("status"), 1);
    EXPECT_EQ(FileExists("nothing"), 0);
}

}  // namespace
