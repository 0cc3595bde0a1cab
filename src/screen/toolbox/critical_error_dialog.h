// The toolbox's critical-error dialog: what it shows and how it finds the server.
#pragma once

#include <string>
#include <string_view>

struct ShareName {
    std::string server;
    std::string share;
};

// The server and share that hold the directory, read from the text of
// /proc/self/mountinfo (NFS host:/path, SMB //host/share, sshfs user@host:path, the
// smbnetfs tree <mount>/host/share). A directory on no network mount gives the
// mount's source and mount point.
ShareName ShareOfDirectory(std::string_view directory, std::string_view mountInfo);

// The dialog for one failed file operation: true when the user asks for it to be tried
// again (Enter), false when it is to fail as it failed (Esc).
bool AskRetryAfterCriticalError(int errorNumber);
