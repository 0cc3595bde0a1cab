// The turn file beside the traffic light: taken by an exclusive create, given back by
// its holder, cleared by a waiting station once the server's clock shows it stale.
#include "traffic/light_turn.h"

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/file_service.h"
#include "state/run_state.h"
#include "station/network_shell.h"

namespace {

constexpr std::size_t kTurnTextLimit = 256;

bool turnHeldHere = false;

std::string TurnPath() {
    const std::string& light = runState.ampelPath;
    return light.substr(0, light.rfind('/') + 1) + ".keldo-turn";
}

std::string AsidePath() { return TurnPath() + "." + runState.BOARDNR + "-" + std::to_string(ProcessId()); }

// Names its holder: the station number, the connection and the process.
std::string OwnTurnText() {
    return "keldo light turn\nstation " + runState.BOARDNR + "\nconnection " +
           std::to_string(runState.connectionNumber) + "\npid " + std::to_string(ProcessId()) + "\n";
}

std::string ReadTurnText() {
    FileHandle file = FileOpen(TurnPath(), kOpenRead);
    if (file == kNoFile) return {};
    std::string text(kTurnTextLimit, '\0');
    long got = FileRead(file, text.data(), text.size());
    FileClose(file);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::int64_t AgeOnServer(const std::string& path) {
    FileHandle file = FileOpen(path, kOpenRead);
    if (file == kNoFile) return -1;
    FileFacts facts;
    bool known = FileService().Facts(file, facts);
    FileClose(file);
    std::timespec now{};
    if (!known || !CurrentNetworkShell().ReadServerTime(now)) return -1;
    return static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(facts.modified.tv_sec);
}

}  // namespace

namespace {

constexpr FileHandle kTurnThere = -2;    // another's turn file stands there
constexpr FileHandle kTurnNotMade = -3;  // no file made, and none there

FileHandle CreateTurnFile(const std::string& path) {
    FileHandle file = FileOpen(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive);
    if (file != kNoFile) return file;
    // sftp has no status for "exists": a create that lost to another station's may
    // come back as a plain failure. A name that is there now is taken.
    if (FileService().LastError() == EEXIST || FileService().Exists(path)) return kTurnThere;
    return kTurnNotMade;
}

}  // namespace

TurnTaking TakeTurn() {
    const std::string path = TurnPath();
    FileHandle file = CreateTurnFile(path);
    // A failure with no name there may be a create that met another's being given
    // back: once more before the turn counts as not to be had.
    if (file == kTurnNotMade) file = CreateTurnFile(path);
    if (file == kTurnThere) return TurnTaking::kOther;
    if (file == kTurnNotMade) return TurnTaking::kUnavailable;
    const std::string text = OwnTurnText();
    bool written = FileWrite(file, text.data(), text.size()) == static_cast<long>(text.size()) &&
                   FileService().Sync(file);
    FileClose(file);
    if (!written) {
        FileService().Delete(path);
        return TurnTaking::kUnavailable;
    }
    turnHeldHere = true;
    return TurnTaking::kOwn;
}

void GiveTurnBack() {
    if (!turnHeldHere) return;
    turnHeldHere = false;
    // Cleared as stale and taken by another meanwhile: that one is not this station's.
    if (ReadTurnText() == OwnTurnText()) FileService().Delete(TurnPath());
}

bool TurnFileThere() { return FileService().Exists(TurnPath()); }

std::int64_t TurnAgeOnServer() { return AgeOnServer(TurnPath()); }

bool LiveTurnThere(std::int64_t seconds) {
    if (!TurnFileThere()) return false;
    const std::int64_t age = TurnAgeOnServer();
    return age >= 0 && age <= seconds;
}

bool CaptureStaleTurn(std::int64_t seconds) {
    const std::string aside = AsidePath();
    if (!FileService().Rename(TurnPath(), aside)) return false;
    if (AgeOnServer(aside) > seconds) return true;
    // Another station cleared the stale one first and a new holder took the turn.
    if (!FileService().Rename(aside, TurnPath())) FileService().Delete(aside);
    return false;
}

void DropCapturedTurn() { FileService().Delete(AsidePath()); }
