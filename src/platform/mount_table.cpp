// Reading /proc/self/mountinfo: the mount of a directory, the network file systems,
// and the file server named in a mount's source.
#include "platform/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>

namespace {

// Mount points and sources carry blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        // A backslash without three octal digits behind it is kept as an ordinary character.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The index then moves on by 3, and the
            // loop adds the fourth step.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool IsPrefixDirectory(const std::string& prefix, const std::string& path) {
    // The root needs its own case: it already ends in a slash, so the test below would look for a
    // second one and refuse "/home".
    if (prefix == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    // The match must end at a whole name: "/mnt/a" covers "/mnt/a/b" but not "/mnt/ab".
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// Types are compared whole, so a FUSE file system is matched by its subtype; plain "fuse" is not
// in the list.
constexpr std::string_view kNetworkTypes[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "ncp", "afs", "coda", "ceph", "glusterfs", "lustre",
    "9p", "virtiofs", "orangefs", "pvfs2", "beegfs", "gpfs", "davfs", "fuse.sshfs", "fuse.smbnetfs",
    "fuse.rclone", "fuse.s3fs", "fuse.davfs", "fuse.davfs2", "fuse.glusterfs", "fuse.ceph", "fuse.ceph-fuse",
    "fuse.cephfs", "fuse.curlftpfs", "fuse.gcsfuse", "fuse.juicefs", "fuse.moosefs", "fuse.mfs",
};

}  // namespace

bool ParseMountInfoLine(std::string_view line, MountEntry& entry) {
    std::vector<std::string_view> fields = SplitBlanks(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // The search for the dash starts at field 6 because the six before it are required and the
    // optional ones vary in number. Passing this test also proves that the fields read below
    // exist.
    if (dash + 2 >= fields.size()) return false;
    MountEntry parsed;
    std::string id(fields[0]);
    char* end = nullptr;
    parsed.id = std::strtol(id.c_str(), &end, 10);
    if (id.empty() || *end != '\0') return false;
    parsed.mountPoint = Unescape(fields[4]);
    parsed.fileSystemType = Unescape(fields[dash + 1]);
    parsed.source = Unescape(fields[dash + 2]);
    // Assigned only after every check, so a refused line leaves the caller's entry unchanged.
    entry = parsed;
    return true;
}

// A table that cannot be opened gives an empty result, and lines that do not parse are skipped.
std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> table;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    MountEntry entry;
    while (std::getline(in, line))
        if (ParseMountInfoLine(line, entry)) table.push_back(entry);
    return table;
}

bool FindMountOf(const std::string& directory, const std::vector<MountEntry>& table, MountEntry& mount) {
    struct statx sx {};
    // The kernel's mount id settles the question exactly, with links in the path followed. The
    // mask is checked because a kernel that does not know this field succeeds without filling it
    // in.
    if (::statx(AT_FDCWD, directory.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
        for (const MountEntry& entry : table) {
            if (entry.id == static_cast<long>(sx.stx_mnt_id)) {
                mount = entry;
                return true;
            }
        }
    }
    // Without an id found in the table, the path's text decides, which needs an absolute path and
    // does not resolve links.
    if (directory.empty() || directory[0] != '/') return false;
    const MountEntry* best = nullptr;
    // The longest mount point wins, so "/mnt/a" beats "/" for "/mnt/a/b". On equal length the
    // later entry wins, as a later mount on the same point covers the earlier one.
    for (const MountEntry& entry : table)
        if (IsPrefixDirectory(entry.mountPoint, directory) && (!best || entry.mountPoint.size() >= best->mountPoint.size()))
            best = &entry;
    if (!best) return false;
    mount = *best;
    return true;
}

bool IsNetworkFileSystemType(std::string_view type) {
    for (std::string_view network : kNetworkTypes)
        if (type == network) return true;
    return false;
}

// Takes the host from forms such as "//user@srv/share", "user@srv:/dir" and "[::1]:/dir"; a source
// in none of the known forms gives "".
std::string ServerHostOfMountSource(std::string_view source) {
    std::string_view s = source;
    // Drops a leading program name, as in "sshfs#user@srv:/dir".
    if (std::size_t hash = s.rfind('#'); hash != std::string_view::npos) s.remove_prefix(hash + 1);
    auto unbracket = [](std::string_view host) -> std::string {
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        return std::string(host);
    };
    if (s.starts_with("//") || s.starts_with("\\\\")) {
        s.remove_prefix(2);
        s = s.substr(0, s.find_first_of("/\\"));
        if (std::size_t at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
        return unbracket(s);
    }
    std::size_t at = s.find('@');
    std::size_t colon = s.find(':');
    // An @ counts as the end of a user name only before the first colon; in "srv:/a@b" it belongs
    // to the path.
    if (at != std::string_view::npos && (colon == std::string_view::npos || at < colon)) s.remove_prefix(at + 1);
    if (s.starts_with('[')) {
        std::size_t close = s.find(']');
        // Colons inside the brackets are part of the address, so the one that ends the host must
        // stand right after the closing bracket.
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return "";
        return std::string(s.substr(1, close - 1));
    }
    colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return "";
    std::string_view host = s.substr(0, colon);
    // Of several hosts the first is taken: "mon1,mon2:/" gives "mon1".
    host = host.substr(0, host.find(','));
    // A slash before the colon means a local path, such as "/dev/x:1", which names no server.
    if (host.find('/') != std::string_view::npos) return "";
    return std::string(host);
}
