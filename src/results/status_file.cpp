// The station's status file: one line under status/ that tells station, server date
// and time, run time, last speed and outcome, rewritten after every complete endurance
// cycle, at a failure with an outcome code and at the orderly end. Also the line the
// previous run left, read once at start-up and shown on F4.
//
// A new line never truncates the old one in place: it is written whole to a hidden
// file beside it and renamed over it, so a reader, or a station that dies mid-write,
// always finds a complete line. The hidden file is the spare when there is one: made
// ahead and filled while the disk had room, so that on a full server disk the line
// only rewrites a block that the station already owns.
#include "results/status_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "control/fatal_error.h"
#include "control/program_exit.h"
#include "control/run_state.h"
#include "results/status_line.h"
#include "screen/toolbox/cp437.h"
#include "screen/toolbox/toolbox.h"
#include "station/file_service.h"
#include "station/server_clock.h"

namespace {

constexpr std::string_view kStatusDirectory = "status/";
constexpr std::size_t kOldLineLimit = 119;
constexpr std::size_t kSpareBytes = 256;  // more than any line, and one block on any disk

constexpr std::string_view kCannotOpenMessage = "Das Status-File konnte nicht geöffnet werden"_cp437;

constexpr int kOldStatusColumn = 0;
constexpr int kOldStatusRow = 22;
constexpr int kOldStatusWidth = 80;
constexpr int kOldStatusHeight = 3;
constexpr std::uint8_t kOldStatusColour = 0x1F;
constexpr std::uint8_t kOldStatusMonochrome = 0x07;
constexpr std::int32_t kOldStatusSeconds = 5;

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
    if (path.size() <= kStatusDirectory.size() || path.compare(0, kStatusDirectory.size(), kStatusDirectory) != 0)
        return false;
    std::string_view name = std::string_view(path).substr(kStatusDirectory.size());
    if (name.front() == '.') return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// A DOS name never begins with a dot, so no status file can have this name.
std::string TemporaryStatusPath() {
    return std::string(kStatusDirectory) + ".new-" + runState.BOARDNR + "-" + std::to_string(ProcessId());
}

// One spare per status file, hidden by its dot like the temporary. It takes this name
// only once filled, so a spare found here is always whole.
std::string SpareStatusPath() {
    return std::string(kStatusDirectory) + ".spare-" + runState.statusPath.substr(kStatusDirectory.size());
}

FileHandle CreateTemporary(const std::string& path) {
    constexpr unsigned kFlags = kOpenWrite | kOpenCreate | kOpenExclusive;
    FileHandle file = FileOpen(path, kFlags);
    if (file != kNoFile) return file;
    // Left by a run of this station that died mid-write with the same process id. Any
    // other failure stands: one answer to the dialog is enough.
    if (FileService().LastError() != EEXIST) return kNoFile;
    FileService().Delete(path);
    return FileOpen(path, kFlags);
}

bool WriteWhole(FileHandle file, std::string_view bytes) {
    while (!bytes.empty()) {
        long written = FileWrite(file, bytes.data(), bytes.size());
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A longer file is cut after the write, as that never needs a block. The length decides
// whether the cut took: smbnetfs reports a cut through a handle as failed though it did it.
bool CutTo(FileHandle file, long length) {
    if (FileService().Length(file) == length) return true;
    FileService().Truncate(file, length);
    return FileService().Length(file) == length;
}

// The bytes from the file's start and nothing after them, on the server.
bool FillFromStart(FileHandle file, std::string_view bytes) {
    return FileSeek(file, 0) && WriteWhole(file, bytes) && CutTo(file, static_cast<long>(bytes.size())) &&
           FileService().Sync(file);
}

// Anything less than a filled file closed cleanly leaves the name as it was.
bool CloseAndRename(FileHandle file, bool filled, const std::string& from, const std::string& to) {
    bool closed = FileClose(file);
    if (filled && closed && FileService().Rename(from, to)) return true;
    FileService().Delete(from);
    return false;
}

// The spare is first renamed to this process's own name: a second writer of the same
// status file cannot then write into it at the same time.
bool WriteThroughSpare(std::string_view line) {
    std::string temporary = TemporaryStatusPath();
    if (!FileService().Rename(SpareStatusPath(), temporary)) return false;
    FileHandle file = FileOpen(temporary, kOpenWrite);
    if (file == kNoFile) {
        FileService().Delete(temporary);
        return false;
    }
    return CloseAndRename(file, FillFromStart(file, line), temporary, runState.statusPath);
}

bool WriteThroughNewFile(std::string_view line) {
    std::string temporary = TemporaryStatusPath();
    FileHandle file = CreateTemporary(temporary);
    if (file == kNoFile) return false;
    return CloseAndRename(file, FillFromStart(file, line), temporary, runState.statusPath);
}

void RemoveSpareStatusFile() {
    if (!IsStatusFileName(runState.statusPath)) return;
    WithoutCriticalErrorDialog quiet;  // clean-up does not hold up an end
    FileService().Delete(SpareStatusPath());
}

// Made where the disk has room; without room the next line goes through a new file.
void MakeSpareStatusFile() {
    RegisterEndAction(RemoveSpareStatusFile);
    std::string temporary = TemporaryStatusPath();
    FileHandle file = CreateTemporary(temporary);
    if (file == kNoFile) return;
    CloseAndRename(file, FillFromStart(file, std::string(kSpareBytes, ' ')), temporary, SpareStatusPath());
}

// Asked with a read, which needs no room on the server's disk.
bool ServerAnswers() {
    FileHandle file = FileOpen(runState.statusPath, kOpenRead);
    if (file == kNoFile) return !IsDeviceOrNetworkError(FileService().LastError());
    char byte = 0;
    bool answered = FileRead(file, &byte, 1) >= 0 || !IsDeviceOrNetworkError(FileService().LastError());
    FileClose(file);
    return answered;
}

// The line reaches the server whole before it takes the status file's name; anything
// less leaves the old line as it was. The ways round a failure are tried without the
// critical-error dialog: only a server that does not answer is a question for the user.
bool ReplaceStatusFile(std::string_view line) {
    if (!IsStatusFileName(runState.statusPath)) return false;
    {
        WithoutCriticalErrorDialog quiet;
        if (WriteThroughSpare(line) || WriteThroughNewFile(line)) {
            MakeSpareStatusFile();
            return true;
        }
        // The server has refused the line itself (a full disk, no rights).
        if (ServerAnswers()) return false;
    }
    if (!WriteThroughNewFile(line)) return false;
    WithoutCriticalErrorDialog quiet;
    MakeSpareStatusFile();
    return true;
}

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
    if (!IsStatusFileName(runState.statusPath)) return;
    WithoutCriticalErrorDialog quiet;
    MakeSpareStatusFile();
}

void WriteStatusLine(StatusCode code) {
    std::string line = FormatStatusLine(StatusLineNow(code));
    if (!ReplaceStatusFile(line)) FatalError(kCannotOpenMessage);
}

int FailWithStatus(StatusCode code) {
    WriteStatusLine(code);
    if (code == 0) return 0;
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

void ShowOldStatus() {
    WindowHandle window = WinCreate(kOldStatusColumn, kOldStatusRow, kOldStatusWidth, kOldStatusHeight);
    WinSetTitle(window, " Altes Status File", 0);
    std::uint8_t colour = runState.videoMode == kMonochromeMode ? kOldStatusMonochrome : kOldStatusColour;
    WinSetColours(window, colour, colour, colour);
    WinAktivieren(window);
    WinPutText(0, 0, runState.oldStatusLine);

    ShowUntilKeyOrSecondsPassed(kOldStatusSeconds);
    WinClose(window);
}
