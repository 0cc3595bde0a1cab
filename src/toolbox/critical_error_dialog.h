// The toolbox's critical-error dialog: what it shows and how it finds the server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_table.h"

struct ShareName {
    std::string server;
    std::string share;
};

// The server and share that hold the directory, from the station's mount table (NFS
// host:/path, SMB //host/share, sshfs user@host:path, the smbnetfs tree
// <mount>/host/share). A mount whose source names no server gives the source and the
// mount point; a directory of no mount gives "?" and the directory.
ShareName ShareOfDirectory(const std::string& directory, const std::vector<MountEntry>& table);

// The dialog for one failed file operation: true when the user asks for it to be tried
// again (Enter), false when it is to fail as it failed (Esc).
bool AskRetryAfterCriticalError(int errorNumber);
// While the dialog is up the server is failing: a request to it from a wait would only
// hang there, and hold up the key that answers the dialog.
bool CriticalErrorDialogUp();
// Told when Enter answered the dialog, before the operation is tried again: while the
// server was away another machine may have taken what the station writes (a clone of its
// node address its number and files), and the retry would write them. The start-up
// installs the station's look at its claim here, a floor above.
using ServerReturnLook = void (*)();
void SetServerReturnLook(ServerReturnLook look);
