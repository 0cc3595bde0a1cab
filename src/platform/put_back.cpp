// The put-back over a gap: a rename that replaces, or where renames cannot replace, the
// gap's file moved away first.
#include "platform/put_back.h"

namespace {

// Each round past the first means a station made the name anew in the moment before.
constexpr int kPutBackRounds = 3;

}  // namespace

bool PutBackOverGap(FileServiceBackend& files, FileHandle folder, const std::string& aside,
                    const std::string& name, const std::string& spare) {
    FileFacts original;
    const bool originalKnown = files.FactsAt(folder, aside, original);
    for (int round = 0; round < kPutBackRounds; ++round) {
        if (files.RenameAt(folder, aside, name)) return true;
        // Without its facts the file going back cannot be told from the gap's.
        if (!originalKnown || !files.RenameAt(folder, name, spare)) continue;
        FileFacts moved;
        if (files.FactsAt(folder, spare, moved) && moved.inode != original.inode) {
            files.DeleteAt(folder, spare);
        } else {
            // Not to be told from the file going back: it stays where it stood.
            files.RenameAt(folder, spare, name);
            return false;
        }
    }
    return false;
}
