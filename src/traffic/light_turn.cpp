// The turn file beside the traffic light: taken by an exclusive create, renewed while
// its holder measures, given back by it, cleared by a waiting station once the server's
// clock shows it stale.
#include "traffic/light_turn.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_service.h"
#include "platform/put_back.h"
#include "state/run_state.h"
#include "station/network_shell.h"

namespace {

constexpr std::size_t kTurnTextLimit = 256;

bool turnHeldHere = false;
// The file this station created for its turn, as the server names it, and the stamp
// of its last write there. A server may give a removed file's inode number to the next
// file made, but that file is made after this station's turn went stale: a stamp later
// than the last write here is another's.
std::uint64_t turnInode = 0;
std::timespec turnStamp{};

bool Later(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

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

// With `facts`, also what the server says of the file read, where it says it.
std::string ReadTurnText(const std::string& path, std::optional<FileFacts>* facts = nullptr) {
    FileHandle file = FileOpen(path, kOpenRead);
    if (file == kNoFile) return {};
    if (FileFacts read; facts && FileService().Facts(file, read)) *facts = read;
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

// What was moved aside goes back over whatever another station made under the turn's
// name meanwhile; that station finds the turn not its own before it measures. What cannot
// go back is dropped: its holder finds its turn gone at its next renewal.
void PutTurnBack(const std::string& aside) {
    const std::string path = TurnPath();
    const std::string folderPath = path.substr(0, path.rfind('/') + 1);
    const std::string asideName = aside.substr(aside.rfind('/') + 1);
    FileHandle folder = FileOpen(folderPath.empty() ? "." : folderPath, kOpenDirectory);
    bool back = false;
    if (folder != kNoFile) {
        back = PutBackOverGap(FileService(), folder, asideName, path.substr(path.rfind('/') + 1), asideName + ".gap");
        FileClose(folder);
    }
    if (!back) FileService().Delete(aside);
}

// A turn made here but not written is given back as any other: moved aside, and removed
// only while it is still the file made here, holding no more than a part of this
// station's own text. One that cannot be known as made here stays until it is stale.
void GiveUpUnwrittenTurn(std::uint64_t madeInode) {
    const std::string aside = AsidePath();
    if (!FileService().Rename(TurnPath(), aside)) return;
    std::optional<FileFacts> facts;
    const std::string text = ReadTurnText(aside, &facts);
    if (facts && facts->inode == madeInode && OwnTurnText().starts_with(text)) FileService().Delete(aside);
    else PutTurnBack(aside);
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
    FileFacts made;
    const bool madeKnown = FileService().Facts(file, made);
    FileFacts facts;
    bool written = madeKnown && FileWrite(file, text.data(), text.size()) == static_cast<long>(text.size()) &&
                   FileService().Sync(file) && FileService().Facts(file, facts);
    FileClose(file);
    turnInode = facts.inode;
    turnStamp = facts.modified;
    if (!written) {
        if (madeKnown) GiveUpUnwrittenTurn(made.inode);
        return TurnTaking::kUnavailable;
    }
    // A turn made while another station's was moved aside for a moment is not looked at
    // again here: a read by name right after the create disturbed the measurement on
    // smbnetfs. Its holder's put-back replaces it; a measurement that lasts to its first
    // renewal then finds the turn not its own, a shorter one is the race left open.
    turnHeldHere = true;
    return TurnTaking::kOwn;
}

void GiveTurnBack() {
    if (!turnHeldHere) return;
    turnHeldHere = false;
    // Moved aside first: between a look and a removal by name another station could
    // have cleared this turn as stale and taken a new one.
    const std::string aside = AsidePath();
    if (!FileService().Rename(TurnPath(), aside)) return;
    if (ReadTurnText(aside) == OwnTurnText()) FileService().Delete(aside);
    else PutTurnBack(aside);
}

TurnRenewal RenewTurn() {
    if (!turnHeldHere) return TurnRenewal::kNotHeld;
    FileHandle file = FileOpen(TurnPath(), kOpenRead | kOpenWrite);
    if (file == kNoFile) return FileService().LastError() == ENOENT ? TurnRenewal::kLost : TurnRenewal::kUnreached;
    // Known by its file and stamp, not read: renewals come from within the timed reads.
    // Compared and written through one open file, so a turn moved aside meanwhile takes
    // the write, never another station's new one.
    FileFacts facts;
    TurnRenewal result = TurnRenewal::kUnreached;
    if (FileService().Facts(file, facts)) {
        const std::string own = OwnTurnText();
        // Bytes written, not a time set: only a write makes the server stamp its own time.
        if (facts.inode != turnInode || Later(facts.modified, turnStamp)) {
            result = TurnRenewal::kLost;
        } else if (FileSeek(file, 0) && FileWrite(file, own.data(), own.size()) == static_cast<long>(own.size()) &&
                   FileService().Sync(file) && FileService().Facts(file, facts)) {
            turnStamp = facts.modified;
            result = TurnRenewal::kRenewed;
        }
    }
    FileClose(file);
    return result;
}

bool TurnStillOwn() { return !turnHeldHere || ReadTurnText(TurnPath()) == OwnTurnText(); }

bool TurnFileThere() { return FileService().Exists(TurnPath()); }

std::int64_t TurnAgeOnServer() { return AgeOnServer(TurnPath()); }

std::int64_t LiveTurnAge(std::int64_t seconds) {
    if (!TurnFileThere()) return -1;
    const std::int64_t age = TurnAgeOnServer();
    return age <= seconds ? age : -1;
}

int TurnHolderConnection() {
    const std::string text = ReadTurnText(TurnPath());
    constexpr std::string_view kField = "\nconnection ";
    const std::size_t at = text.find(kField);
    if (at == std::string::npos) return 0;
    int number = 0;
    const char* digits = text.data() + at + kField.size();
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(digits, end, number);
    // The whole line, or it is no number a station wrote.
    if (failure != std::errc() || stop == end || *stop != '\n' || number < 0 || number > 255) return 0;
    return number;
}

bool CaptureStaleTurn(std::int64_t seconds) {
    const std::string aside = AsidePath();
    if (!FileService().Rename(TurnPath(), aside)) return false;
    if (AgeOnServer(aside) > seconds) return true;
    // Renewed just now, or another station cleared the stale one first and a new holder
    // took the turn: it is theirs.
    PutTurnBack(aside);
    return false;
}

void DropCapturedTurn() { FileService().Delete(AsidePath()); }
