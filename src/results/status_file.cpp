// The station's status file: one line under status/ that tells station, server date
// and time, run time, last speed and outcome, rewritten after every complete endurance
// cycle, at a failure with an outcome code and at the orderly end. Also the line the
// previous run left, read once at start-up (screen/old_status.h shows it on F4).
//
// A new line replaces the old one whole (never_torn_file.h), so a reader, or a station
// that dies mid-write, always finds a complete line, also on a full server disk.
#include "results/status_file.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "ends/fatal_error.h"
#include "formats/status_line.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "results/claim_defence.h"
#include "results/history_file.h"
#include "results/never_torn_file.h"
#include "state/run_state.h"
#include "station/server_clock.h"

namespace {

constexpr std::string_view kStatusDirectory = "status/";
const std::string kStatusFolder = "status";
constexpr std::size_t kOldLineLimit = 119;

constexpr std::string_view kCannotOpenMessage = "Das Status-File konnte nicht geöffnet werden"_cp437;

// Date and time come from serverNow as the last reading left it; only the duration
// asks the server anew, after they are taken.
StatusLine StatusLineNow(StatusCode code) {
    const ServerDateTime& now = runState.serverNow;
    StatusLine line;
    line.station = runState.BOARDNR;
    line.day = now.day;
    line.month = now.month;
    line.year = now.year;
    line.hour = now.hour;
    line.minute = now.minute;
    line.second = now.second;
    std::int16_t elapsed = ElapsedMinutes();
    line.runHours = elapsed / 60;
    line.runMinutes = elapsed % 60;
    line.speed = runState.lastSpeed;
    line.outcome = code;
    return line;
}

// Only a plain DOS name inside status/ is a status file; any other fails as a bad DOS
// name failed to open. The rename would not refuse such a name, so this check does.
bool IsStatusFileName(const std::string& path) {
    if (path.compare(0, kStatusDirectory.size(), kStatusDirectory) != 0) return false;
    std::string_view name = std::string_view(path).substr(kStatusDirectory.size());
    return IsNeverTornFileName(name) && name.find_first_of("\\:*?\"<>|") == std::string_view::npos;
}

std::string StatusFileName() { return runState.statusPath.substr(kStatusDirectory.size()); }

// Text mode as DOS reads it: CR LF arrives as LF. Reads at most the first 119 characters,
// up to and including the first line feed; false when nothing could be read.
bool ReadFirstLine(FileHandle file, std::string& line) {
    // Each character takes at most two bytes, plus one to see past a final CR.
    std::array<char, 2 * kOldLineLimit + 1> raw{};
    std::size_t have = 0;
    while (have < raw.size()) {
        long got = FileRead(file, raw.data() + have, raw.size() - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    line.clear();
    for (std::size_t i = 0; i < have && line.size() < kOldLineLimit; ++i) {
        char c = raw[i];
        if (c == '\r' && i + 1 < have && raw[i + 1] == '\n') continue;
        line.push_back(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

}  // namespace

void ReserveStatusLineRoom() {
    if (IsStatusFileName(runState.statusPath)) ReserveNeverTornRoom(kStatusFolder, StatusFileName());
}

void WriteStatusLine(StatusCode code) {
    // A failure of the station's own files while another machine holds its number (and
    // so writes the same endurance file) is that conflict's doing, not the board's.
    if (code != kStatusCycleComplete && code != kStatusTestEnd && code != kStatusDuplicateAddress)
        EndIfClaimIsNotOwn();
    std::string line = FormatStatusLine(StatusLineNow(code));
    if (!IsStatusFileName(runState.statusPath) || !WriteNeverTornFile(kStatusFolder, StatusFileName(), line))
        FatalError(kCannotOpenMessage);
}

int FailWithStatus(StatusCode code) {
    WriteStatusLine(code);
    if (code == 0) return 0;
    EndHistory(code);
    FatalError(FailureMessage(code));
}

void ReadOldStatusLine() {
    FileHandle file = IsStatusFileName(runState.statusPath) ? FileOpen(runState.statusPath, kOpenRead) : kNoFile;
    if (file == kNoFile) {
        runState.oldStatusLine = " ";
        return;
    }
    std::string line;
    if (!ReadFirstLine(file, line)) line = " ";
    // The line ends at its line feed, or where a NUL would end it as a C string.
    std::size_t end = line.find_first_of(std::string_view("\n\0", 2));
    if (end != std::string::npos) line.resize(end);
    runState.oldStatusLine = line;
    FileClose(file);
}
