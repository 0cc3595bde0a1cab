// The corruption report: where the first difference lies, which bits differ, the dump
// around it, the second read's verdict, and the file that never overwrites another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "results/verify_report.h"
#include "state/run_state.h"
#include "support/fake_file_service.h"
#include "support/temp_directory.h"

namespace {

// Builds a block with two known wrong bytes and checks the report on it, first as text and then as
// files on disk. Blocks supplies the evidence and SetStation fixes the station and clock values
// that the expected lines and file names are derived from. The text tests pass the second read in
// as an argument, while the file tests let the reporting call obtain it through the file handle in
// the evidence. SetStation has to run before a report is made, as the report takes its station and
// time from runState.
constexpr std::size_t kBlock = 3584;

struct Blocks {
    std::vector<std::uint8_t> expected = std::vector<std::uint8_t>(kBlock);
    std::vector<std::uint8_t> received;
    Blocks() {
        // Multiplying by 7 makes neighbouring bytes differ and repeats only after 256, so a dump
        // starting at a wrong offset nearby shows other values.
        for (std::size_t i = 0; i < kBlock; ++i) expected[i] = static_cast<std::uint8_t>(i * 7 + 3);
        received = expected;
        // Offset 1234 is the first difference; 2000 lies outside the dumped rows and shows only in
        // the count of 2. Both flip the same bit, so the mask stays 0x04.
        received[1234] ^= 0x04;
        received[2000] ^= 0x04;
    }
    // The evidence only points into the two vectors, so the Blocks object must outlive it.
    VerifyEvidence Evidence(FileHandle file = kNoFile) const {
        return {.test = "endurance", .file = file, .expected = expected.data(), .received = received.data(),
                .blockSize = kBlock, .cycle = 12, .pass = 33};
    }
};

void SetStation() {
    ResetRunState();
    runState.BOARDNR = "0a1b2c";
    runState.connectionNumber = 5;
    runState.totalBytes = 1234567;
    // The clock stands still, so two reports in one test carry the same second and compete for one
    // file name. Year 26 appears as 26 in the text and as 2026 in the name.
    runState.serverNow = {.year = 26, .month = 12, .day = 22, .hour = 14, .minute = 5, .second = 9};
}

// A file that cannot be opened yields an empty string, so a missing report fails the search for
// its text.
std::string ReadWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VerifyReportText, NamesOffsetBitsAndTheDumpAroundTheDifference) {
    SetStation();
    Blocks b;
    std::string text = VerifyReportText(b.Evidence(), b.received.data(), kBlock);
    EXPECT_NE(text.find("station:           0a1b2c (connection 5)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("server time:       22.12.26 14:05:09\n"), std::string::npos) << text;
    EXPECT_NE(text.find("test:              endurance, cycle 12, pass 33\n"), std::string::npos) << text;
    EXPECT_NE(text.find("block size:        3584 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes counted:     1.234.567\n"), std::string::npos) << text;
    EXPECT_NE(text.find("first difference:  offset 1234 (0x4d2)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("differing bytes:   2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("differing bits:    0x04 "), std::string::npos) << text;
    // 32 bytes from the 16-byte row at or below offset 1234 - 16: rows 0x4c0 and 0x4d0.
    char expectedRow[80], receivedRow[80];
    // Byte 0x4c0 is 1216 * 7 + 3 = 8515, which leaves 0x43 in eight bits.
    std::snprintf(expectedRow, sizeof expectedRow, "expected:\n  0004c0  %02x", b.expected[0x4c0]);
    // The row reads b3 ba c5. The expected block has c1 at 0x4d2, so the flipped bit tells the
    // received row from the expected one.
    std::snprintf(receivedRow, sizeof receivedRow, "  0004d0  %02x %02x %02x", b.received[0x4d0], b.received[0x4d1],
                  b.received[0x4d2]);
    EXPECT_NE(text.find(expectedRow), std::string::npos) << text;
    EXPECT_NE(text.find(receivedRow), std::string::npos) << text;
    // A third row would mean that the dump runs past its 32 bytes.
    EXPECT_EQ(text.find("  0004e0"), std::string::npos) << text;
}

TEST(VerifyReportText, JudgesTheSecondRead) {
    SetStation();
    Blocks b;
    std::vector<std::uint8_t> other = b.received;
    // One more wrong byte makes this read differ from both the expected block and the first read.
    other[7] ^= 0x80;
    struct Case {
        const std::uint8_t* second;
        long bytes;
        const char* verdict;
    } cases[] = {
        {b.received.data(), static_cast<long>(kBlock), "same wrong data again (the server holds bad data: the write path)"},
        {b.expected.data(), static_cast<long>(kBlock), "correct on second read"},
        {other.data(), static_cast<long>(kBlock), "different wrong data (unstable)"},
        {b.expected.data(), 100, "the second read failed"},
    };
    // The last case holds correct data but only 100 bytes of it: a short count decides the
    // verdict, whatever the bytes say.
    for (const Case& c : cases) {
        std::string text = VerifyReportText(b.Evidence(), c.second, c.bytes);
        EXPECT_NE(text.find(std::string("second read:       ") + c.verdict), std::string::npos) << text;
    }
}

TEST(ReportVerifyFailure, WritesANewReportEveryTimeFromTheSecondRead) {
    TempDirectory dir;
    ScopedFakeFileService fake;
    SetStation();
    Blocks b;
    // The server holds the bad block: the second read brings the same wrong data.
    {
        std::ofstream out(dir / "temp5", std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.received.data()), kBlock);
    }
    FileHandle file = FileOpen("temp5", kOpenRead | kOpenWrite | kOpenDirect);
    ASSERT_NE(file, kNoFile);
    // Both calls share one open handle and the same evidence, so the second must find the first
    // name taken and add -2.
    ReportVerifyFailure(b.Evidence(file));
    ReportVerifyFailure(b.Evidence(file));
    FileClose(file);

    std::string first = ReadWhole(dir / "verify/0a1b2c-20261222-140509.txt");
    std::string second = ReadWhole(dir / "verify/0a1b2c-20261222-140509-2.txt");
    EXPECT_NE(first.find("second read:       same wrong data again"), std::string::npos) << first;
    // Equal texts also show that the first report's read does not disturb the second's. The search
    // above rules out two empty strings passing as equal.
    EXPECT_EQ(first, second);
}

TEST(ReportVerifyFailure, DropsTheReportWhenItCannotBeWritten) {
    TempDirectory dir;
    ScopedFakeFileService fake;
    SetStation();
    Blocks b;
    { std::ofstream planted(dir / "verify"); }  // a file where the folder should be
    // No folder can be made under this name, so the call has to return without a report and leave
    // the planted file a regular file.
    ReportVerifyFailure(b.Evidence(kNoFile));
    struct stat st {};
    ASSERT_EQ(stat((dir / "verify").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
