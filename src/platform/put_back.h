// Putting back a file that a station moved aside to a name of its own to compare it, and
// found not to be the file it looked for. While the name was away, another station may
// have found it free and made a file there: anything standing under the name now was
// made inside that gap, so the file moved aside goes back over it. A station that made
// a file under a shared name therefore looks whether it still stands before it relies
// on it.
#pragma once

#include <string>

#include "platform/file_service.h"

// Renames `aside` back to `name` within `folder`, replacing what stands there. Where the
// rename cannot replace (an sftp server without POSIX rename), what stands there is moved
// to `spare`, another name of the caller's own, and removed only once its inode shows it
// is not the file going back; then the rename is tried again, a few times. False when the
// file stays at `aside`.
bool PutBackOverGap(FileServiceBackend& files, FileHandle folder, const std::string& aside,
                    const std::string& name, const std::string& spare);
