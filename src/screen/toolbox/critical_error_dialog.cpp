// CriticalErrorDialog: from its installation on, a file operation that fails with an
// error of the device or network kind asks the user, in a window naming the server and
// share of the current directory, whether to try it again. The file service does the
// retrying; this file only asks. The share is looked up once at installation, while
// the server still answers, so the dialog itself touches no file.
#include "screen/toolbox/critical_error_dialog.h"

#include <string.h>

#include <vector>

#include "screen/toolbox/cp437.h"
#include "screen/toolbox/dialog_window.h"
#include "screen/toolbox/toolbox.h"
#include "station/file_service.h"

namespace {

ShareName currentShare;

// Mount points and sources in mountinfo write blanks, tabs, newlines and backslashes
// as three octal digits after a backslash.
std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char digit = field[i + k];
                octal = octal && digit >= '0' && digit <= '7';
                value = value * 8 + (digit - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool MountHolds(std::string_view mountPoint, std::string_view directory) {
    if (mountPoint == "/") return !directory.empty() && directory.front() == '/';
    if (directory.substr(0, mountPoint.size()) != mountPoint) return false;
    return directory.size() == mountPoint.size() || directory[mountPoint.size()] == '/';
}

ShareName NameFromSource(std::string_view fileSystem, std::string_view source, std::string_view mountPoint,
                         std::string_view below) {
    if (fileSystem == "fuse.smbnetfs") {
        // The whole network is one tree here: <mount>/host/share/...
        while (!below.empty() && below.front() == '/') below.remove_prefix(1);
        std::size_t slash = below.find('/');
        if (!below.empty() && slash != 0) {
            std::string_view host = below.substr(0, slash);
            std::string_view rest = slash == std::string_view::npos ? std::string_view() : below.substr(slash + 1);
            return {std::string(host), std::string(rest.substr(0, rest.find('/')))};
        }
    }
    if (source.substr(0, 2) == "//") {
        std::string_view rest = source.substr(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {std::string(rest), ""};
        return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
    }
    bool bracketed = !source.empty() && source.front() == '[';  // an IPv6 address
    std::size_t colon = bracketed ? source.find("]:") : source.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        std::string_view host = source.substr(bracketed ? 1 : 0, colon - (bracketed ? 1 : 0));
        std::string_view path = source.substr(colon + (bracketed ? 2 : 1));
        std::size_t at = host.rfind('@');
        if (at != std::string_view::npos) host.remove_prefix(at + 1);
        return {std::string(host), path.empty() ? "~" : std::string(path)};
    }
    return {std::string(source), std::string(mountPoint)};
}

std::string ReadMountInfo() {
    std::string text;
    FileHandle file = FileOpen("/proc/self/mountinfo", kOpenRead);
    if (file == kNoFile) return text;
    char buffer[4096];
    long got;
    while ((got = FileRead(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    FileClose(file);
    return text;
}

std::string ErrorText(int errorNumber) {
    const char* name = strerrorname_np(errorNumber);
    return (name != nullptr ? std::string(name) : std::string("Fehler")) + " (" + std::to_string(errorNumber) + ")";
}

}  // namespace

ShareName ShareOfDirectory(std::string_view directory, std::string_view mountInfo) {
    std::string bestMountPoint;
    std::string bestFileSystem;
    std::string bestSource;
    bool found = false;
    std::size_t start = 0;
    while (start < mountInfo.size()) {
        std::size_t end = mountInfo.find('\n', start);
        if (end == std::string_view::npos) end = mountInfo.size();
        std::vector<std::string_view> fields = Fields(mountInfo.substr(start, end - start));
        start = end + 1;

        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (separator + 2 >= fields.size()) continue;
        std::string mountPoint = Unescaped(fields[4]);
        // A later mount over the same place hides the earlier one.
        if (!MountHolds(mountPoint, directory) || (found && mountPoint.size() < bestMountPoint.size())) continue;
        found = true;
        bestMountPoint = mountPoint;
        bestFileSystem = std::string(fields[separator + 1]);
        bestSource = Unescaped(fields[separator + 2]);
    }
    if (!found) return {"?", std::string(directory)};
    std::string_view below = directory.substr(bestMountPoint == "/" ? 0 : bestMountPoint.size());
    return NameFromSource(bestFileSystem, bestSource, bestMountPoint, below);
}

bool AskRetryAfterCriticalError(int errorNumber) {
    // The dialog does no file work, but should anything under it fail the same way, it
    // fails rather than stacking dialogs.
    static bool asking = false;
    if (asking) return false;
    asking = true;

    constexpr int kWidth = 60;
    std::string server = cp437::FromUtf8(currentShare.server);
    std::string share = cp437::FromUtf8(currentShare.share);
    const std::vector<std::string> lines = {
        std::string("Der Zugriff auf das Netzlaufwerk ist gescheitert."_cp437),
        "",
        "Server:   " + server,
        "Freigabe: " + share,
        "Fehler:   " + ErrorText(errorNumber),
        "",
        std::string("Enter: Wiederholen                    Esc: Abbrechen"_cp437),
    };
    WindowHandle window = OpenDialogWindow(kWidth, static_cast<int>(lines.size()), "Netzwerkfehler"_cp437,
                                           AlarmDialogColours());
    int key = kKeyEsc;
    if (window != kNoWindow) {
        for (std::size_t row = 0; row < lines.size(); ++row)
            WinPutText(0, static_cast<int>(row), FittedText(" " + lines[row], kWidth));
        key = 0;
        while (key != kKeyEnter && key != kKeyEsc) key = WaitDialogKey();
        WinClose(window);
        ScreenFlush();
    }
    asking = false;
    return key == kKeyEnter;
}

void CriticalErrorDialog(int) {
    std::string directory;
    std::string mountInfo;
    if (FileService().CurrentDirectory(directory)) mountInfo = ReadMountInfo();
    currentShare = ShareOfDirectory(directory, mountInfo);
    InstallCriticalErrorHandler(AskRetryAfterCriticalError);
}
