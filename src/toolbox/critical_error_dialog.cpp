// CriticalErrorDialog: from its installation on, a file operation that fails with an
// error of the device or network kind asks the user, in a window naming the server and
// share of the current directory, whether to try it again. The file service does the
// retrying; this file only asks. The share is looked up once at installation, in the
// station's mount table, while the server still answers, so the dialog itself touches
// no file.
#include "toolbox/critical_error_dialog.h"

#include <cstddef>
#include <cstdint>

#include "ground/cp437.h"
#include "platform/file_service.h"
#include "state/run_state.h"
#include "state/station_stops.h"
#include "toolbox/dialog_window.h"
#include "toolbox/toolbox.h"

namespace {

ShareName currentShare;

// The path of a host:path source (user@host:path, [v6]:path, an old fuse "type#" prefix).
std::string_view PathOfSource(std::string_view source) {
    if (std::size_t hash = source.rfind('#'); hash != std::string_view::npos) source.remove_prefix(hash + 1);
    std::size_t at = source.find('@');
    std::size_t colon = source.find(':');
    if (at != std::string_view::npos && (colon == std::string_view::npos || at < colon)) source.remove_prefix(at + 1);
    if (source.starts_with('[')) {
        std::size_t close = source.find("]:");
        return close == std::string_view::npos ? std::string_view() : source.substr(close + 2);
    }
    colon = source.find(':');
    return colon == std::string_view::npos ? std::string_view() : source.substr(colon + 1);
}

// What the mount serves: the share of an SMB source, the path of a host:path source,
// or for smbnetfs, whose whole network is one tree, the share under <mount>/host/.
ShareName ShareOfMount(const MountEntry& mount, std::string_view below) {
    if (mount.fileSystemType == "fuse.smbnetfs") {
        while (!below.empty() && below.front() == '/') below.remove_prefix(1);
        if (below.empty()) return {mount.source, mount.mountPoint};
        std::size_t slash = below.find('/');
        std::string_view rest = slash == std::string_view::npos ? std::string_view() : below.substr(slash + 1);
        return {std::string(below.substr(0, slash)), std::string(rest.substr(0, rest.find('/')))};
    }
    std::string server = ServerHostOfMountSource(mount.source);
    if (server.empty()) return {mount.source, mount.mountPoint};
    std::string_view source = mount.source;
    if (source.starts_with("//") || source.starts_with("\\\\")) {
        std::string_view rest = source.substr(2);
        std::size_t slash = rest.find_first_of("/\\");
        return {server, slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1))};
    }
    std::string_view path = PathOfSource(source);
    return {server, path.empty() ? "~" : std::string(path)};  // sshfs host: is the home directory
}

}  // namespace

ShareName ShareOfDirectory(const std::string& directory, const std::vector<MountEntry>& table) {
    MountEntry mount;
    if (!FindMountOf(directory, table, mount)) return {"?", directory};
    std::string_view below = std::string_view(directory).substr(mount.mountPoint == "/" ? 0 : mount.mountPoint.size());
    return ShareOfMount(mount, below);
}

namespace {
bool asking = false;
ServerReturnLook serverReturnLook = nullptr;
}  // namespace

bool CriticalErrorDialogUp() { return asking; }

void SetServerReturnLook(ServerReturnLook look) { serverReturnLook = look; }

bool AskRetryAfterCriticalError(int errorNumber) {
    // The dialog does no file work, but should anything under it fail the same way, it
    // fails rather than stacking dialogs.
    if (asking) return false;
    asking = true;

    constexpr int kWidth = 60;
    const std::vector<std::string> lines = {
        std::string("Der Zugriff auf das Netzlaufwerk ist gescheitert."_cp437),
        "",
        "Server:   " + cp437::FromUtf8(currentShare.server),
        "Freigabe: " + cp437::FromUtf8(currentShare.share),
        "Fehler:   " + ErrorName(errorNumber),
        "",
        std::string("Enter: Wiederholen                    Esc: Abbrechen"_cp437),
    };
    WindowHandle window = OpenDialogWindow(kWidth, static_cast<int>(lines.size()), "Netzwerkfehler"_cp437,
                                           AlarmDialogColours());
    int key = kKeyEsc;
    if (window != kNoWindow) {
        const std::int32_t shown = StopwatchClock().seconds;
        for (std::size_t row = 0; row < lines.size(); ++row)
            WinPutText(0, static_cast<int>(row), FittedText(" " + lines[row], kWidth));
        key = 0;
        while (key != kKeyEnter && key != kKeyEsc) key = WaitDialogKey();
        // Esc lets the operation fail as it failed: that failure is the user's to keep.
        if (key == kKeyEnter) ++runState.serverComebacks;
        WinClose(window);
        ScreenFlush();
        // The station stood still while the dialog was up; its history is told once it is
        // down, and writes the line when the server takes it.
        NoteStationStop({.cause = StopCause::kDialog,
                         .error = ErrorSymbol(errorNumber),
                         .server = currentShare.server + ":" + currentShare.share},
                        shown, StopwatchClock().seconds);
    }
    asking = false;
    if (key == kKeyEnter && serverReturnLook != nullptr) serverReturnLook();
    return key == kKeyEnter;
}

void CriticalErrorDialog(int) {
    std::string directory;
    currentShare = FileService().CurrentDirectory(directory) ? ShareOfDirectory(directory, ReadMountTable())
                                                             : ShareName{"?", "?"};
    InstallCriticalErrorHandler(AskRetryAfterCriticalError);
}
