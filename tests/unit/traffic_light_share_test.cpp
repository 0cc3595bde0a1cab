// The traffic light between two stations on a real share: one process writes the light
// through one mount while another reads it through a second mount of the same server
// directory, in lockstep, and the reader must see every state as written. Runs only
// when KELDO_AMPEL_SHARES names the two directories ("writer:reader"), as the
// end-to-end test of the traffic light does; elsewhere it is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "state/run_state.h"
#include "support/fake_terminal.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"
#include "traffic/traffic_light.h"

namespace {

using namespace std::string_literals;

constexpr int kRounds = 30;
const std::string_view kStates[3] = {kLampYellow, kLampRed, kLampGreen};

bool SendByte(int fd, char value) { return write(fd, &value, 1) == 1; }
bool ReceiveByte(int fd, char& value) { return read(fd, &value, 1) == 1; }

// The lamp's pauses end at once: a key is always waiting.
void InstallImpatientTerminal() {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.onPoll = [&terminal] {
        if (terminal.keys.empty()) terminal.keys.push_back(kKeyOther);
    };
}

[[noreturn]] void RunWriter(const std::string& directory, int fromReader, int toReader) {
    ResetRunState();
    ResetToolbox();
    InstallImpatientTerminal();
    runState.ampelPath = directory + "/ampel";
    char go = 0;
    if (!ReceiveByte(fromReader, go)) _exit(2);
    for (int round = 0; round < kRounds; ++round) {
        if (WriteAmpel(kStates[round % 3]) != 1) _exit(3);
        if (!SendByte(toReader, static_cast<char>(round)) || !ReceiveByte(fromReader, go)) _exit(4);
    }
    _exit(0);
}

// What a 6-byte file holds after the state was written over it.
std::string Expected(std::string_view state) {
    std::string bytes(state);
    bytes.resize(kAmpelBufferBytes, '\0');
    return bytes;
}

TEST(AmpelOnShareTest, AReaderOnAnotherMountSeesEveryState) {
    const char* shares = std::getenv("KELDO_AMPEL_SHARES");
    if (shares == nullptr || *shares == '\0') GTEST_SKIP() << "KELDO_AMPEL_SHARES names no share";
    std::string both = shares;
    std::size_t colon = both.find(':');
    ASSERT_NE(colon, std::string::npos) << "KELDO_AMPEL_SHARES is writer:reader";
    std::string writerDirectory = both.substr(0, colon);
    std::string readerDirectory = both.substr(colon + 1);
    unlink((readerDirectory + "/ampel").c_str());

    int toWriter[2], toReader[2];
    ASSERT_EQ(pipe(toWriter), 0);
    ASSERT_EQ(pipe(toReader), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(toWriter[1]);
        close(toReader[0]);
        RunWriter(writerDirectory, toWriter[0], toReader[1]);
    }
    close(toWriter[0]);
    close(toReader[1]);

    ResetRunState();
    ResetToolbox();
    InstallImpatientTerminal();
    runState.ampelPath = readerDirectory + "/ampel";
    AmpelBuffer buffer;
    // The reader finds no light and makes it green; the writer then finds it there.
    EXPECT_EQ(ReadAmpel(buffer), 1);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), Expected("gruen"));

    std::vector<std::string> seen;
    bool talking = SendByte(toWriter[1], 'g');
    for (int round = 0; talking && round < kRounds; ++round) {
        char written = 0;
        if (!ReceiveByte(toReader[0], written)) break;
        EXPECT_EQ(written, static_cast<char>(round));
        EXPECT_EQ(ReadAmpel(buffer), 1);
        seen.push_back(std::string(buffer.data(), buffer.size()));
        EXPECT_EQ(seen.back(), Expected(kStates[round % 3])) << "round " << round;
        talking = SendByte(toWriter[1], 'n');
    }
    close(toWriter[1]);
    close(toReader[0]);

    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
