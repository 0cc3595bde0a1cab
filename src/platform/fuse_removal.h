// Removing files on FUSE file systems. sshfs, like other FUSE clients, hides a file that
// is removed while it still counts as open as .fuse_hidden*, and it learns of a close
// only a moment after the close returned; a file removed in that moment stays on the
// server for good under its hidden name. A removal there therefore waits that moment
// after the last close and clears a hidden copy that appears anyway.
#pragma once

#include <sys/types.h>

#include <string>

// How long after a close the file system may not yet have seen it.
inline constexpr long long kCloseSettleNanoseconds = 20'000'000;

// Every close of a file that may be removed soon notes its moment here.
void NoteFileClosed();
bool IsOnFuse(int fd);
// Waits until the last close is far enough back for the file system to have seen it.
void WaitForClosesToSettle();
// The name of the hidden copy of the file with that inode in the folder, or "".
std::string FindHiddenCopy(int folder, ino_t inode);
// Removes the hidden copies of that inode in the folder, waiting a little for each.
void ClearHiddenCopies(int folder, ino_t inode);

// For a removal by path: what must be known before it, and the sweep after it.
struct PendingRemoval {
    int folder = -1;  // the path's folder, open, when it is on FUSE
    ino_t inode = 0;
};
PendingRemoval PrepareRemoval(const std::string& path);
void FinishRemoval(PendingRemoval& removal, bool removed);
