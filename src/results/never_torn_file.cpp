// Replacing a small shared file whole: through its spare, through a new hidden file, or
// in place when the disk has no room left; see never_torn_file.h.
#include "results/never_torn_file.h"

#include <cerrno>
#include <vector>

#include "ground/program_exit.h"
#include "platform/file_service.h"

namespace {

struct Target {
    const std::string& folder;
    const std::string& name;

    std::string Path() const { return folder + "/" + name; }
    std::string TemporaryPath() const { return folder + "/.new-" + name + "-" + std::to_string(ProcessId()); }
    // The spare takes this name only once filled, so a spare found here is always whole.
    std::string SparePath() const { return folder + "/.spare-" + name; }
};

// The spares this process may have made, removed at every end.
std::vector<std::string>& SparesToRemove() {
    static std::vector<std::string> spares;
    return spares;
}

void RemoveSpares() {
    WithoutCriticalErrorDialog quiet;  // clean-up does not hold up an end
    for (const std::string& spare : SparesToRemove()) FileService().Delete(spare);
}

void NoteSpare(const Target& target) {
    RegisterEndAction(RemoveSpares);
    std::string spare = target.SparePath();
    for (const std::string& known : SparesToRemove())
        if (known == spare) return;
    SparesToRemove().push_back(spare);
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

// A longer file is cut after the write, as that never needs a block. The length decides
// whether the cut took: smbnetfs reports a cut through a handle as failed though it did it.
bool CutTo(FileHandle file, long length) {
    if (FileService().Length(file) == length) return true;
    FileService().Truncate(file, length);
    return FileService().Length(file) == length;
}

// The bytes from the file's start and nothing after them, on the server.
bool FillFromStart(FileHandle file, std::string_view bytes) {
    return FileSeek(file, 0) && FileWriteWhole(file, bytes) && CutTo(file, static_cast<long>(bytes.size())) &&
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
// target cannot then write into it at the same time.
// The rename is always the write's first word with the server, and needs no room: a
// device error there is a server that does not answer, left in `silence`.
bool WriteThroughSpare(const Target& target, std::string_view content, int& silence) {
    std::string temporary = target.TemporaryPath();
    if (!FileService().Rename(target.SparePath(), temporary)) {
        if (IsDeviceOrNetworkError(FileService().LastError())) silence = FileService().LastError();
        return false;
    }
    FileHandle file = FileOpen(temporary, kOpenWrite);
    if (file == kNoFile) {
        FileService().Delete(temporary);
        return false;
    }
    return CloseAndRename(file, FillFromStart(file, content), temporary, target.Path());
}

bool WriteThroughNewFile(const Target& target, std::string_view content) {
    std::string temporary = target.TemporaryPath();
    FileHandle file = CreateTemporary(temporary);
    if (file == kNoFile) return false;
    return CloseAndRename(file, FillFromStart(file, content), temporary, target.Path());
}

// The target's own blocks are all a full disk leaves. Written from the start before any
// cut, so the file is never shorter than the content, never empty.
bool RewriteInPlace(const Target& target, std::string_view content) {
    FileHandle file = FileOpen(target.Path(), kOpenWrite);
    if (file == kNoFile) return false;
    bool filled = FillFromStart(file, content);
    return FileClose(file) && filled;
}

// Made where the disk has room; without room the next content goes another way.
void MakeSpare(const Target& target, std::size_t bytes) {
    NoteSpare(target);
    std::string temporary = target.TemporaryPath();
    FileHandle file = CreateTemporary(temporary);
    if (file == kNoFile) return;
    CloseAndRename(file, FillFromStart(file, std::string(bytes, ' ')), temporary, target.SparePath());
}

// Asked with a read, which needs no room on the server's disk; when it does not answer,
// its error is left in `silence`.
bool ServerAnswers(const Target& target, int& silence) {
    FileHandle file = FileOpen(target.Path(), kOpenRead);
    bool answered = true;
    if (file == kNoFile) {
        answered = !IsDeviceOrNetworkError(FileService().LastError());
    } else {
        char byte = 0;
        answered = FileRead(file, &byte, 1) >= 0 || !IsDeviceOrNetworkError(FileService().LastError());
    }
    if (!answered) silence = FileService().LastError();
    if (file != kNoFile) FileClose(file);
    return answered;
}

std::size_t SpareBytesFor(std::string_view content) {
    return content.size() > kNeverTornSpareBytes ? content.size() : kNeverTornSpareBytes;
}

}  // namespace

bool IsNeverTornFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

void ReserveNeverTornRoom(const std::string& folder, const std::string& name, std::size_t bytes) {
    if (!IsNeverTornFileName(name)) return;
    WithoutCriticalErrorDialog quiet;
    MakeSpare({folder, name}, bytes);
}

bool WriteNeverTornFile(const std::string& folder, const std::string& name, std::string_view content,
                        bool keepSpare) {
    if (!IsNeverTornFileName(name)) return false;
    const Target target{folder, name};
    for (;;) {
        int silence = 0;  // the error of a server that did not answer
        {
            WithoutCriticalErrorDialog quiet;
            bool written = WriteThroughSpare(target, content, silence) ||
                           (silence == 0 && WriteThroughNewFile(target, content));
            if (written) {
                if (keepSpare) MakeSpare(target, SpareBytesFor(content));
                return true;
            }
            // The server answers and has refused a new file: a full disk, or no rights.
            if (silence == 0 && ServerAnswers(target, silence)) return RewriteInPlace(target, content);
        }
        // Asked at the first silence: each way round would wait out the share's keep-alive
        // again, and the user would see nothing for as long.
        if (!CriticalErrorAsksRetry(silence)) return false;
    }
}
