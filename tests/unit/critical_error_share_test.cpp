// The server and share that the critical-error dialog names, found from mountinfo for
// each kind of network mount, nested and hidden mounts, and names written with escapes.
#include <gtest/gtest.h>

#include <string>

#include "platform/mount_table.h"
#include "toolbox/critical_error_dialog.h"

namespace {

// Each line gives the mount point in its fifth field and, after the lone hyphen, the file system
// type and the source. The fields before the hyphen vary in number: the smbnetfs line has none,
// the last line has two, so type and source can only be found from the hyphen.
const char* const kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:35 / /nonexistent-keldo/nfs rw,relatime shared:20 - nfs4 fileserver:/export/test rw,vers=4.2\n"
    "41 22 0:36 / /nonexistent-keldo/smb rw,relatime shared:21 - cifs //nas01/keldo rw\n"
    "42 22 0:37 / /nonexistent-keldo/ssh rw,nosuid,nodev,relatime shared:22 - fuse.sshfs keldo@127.0.0.1:/srv/share rw\n"
    "43 22 0:38 / /nonexistent-keldo/smbnet rw - fuse.smbnetfs smbnetfs rw\n"
    "44 22 0:39 / /nonexistent-keldo/with\\040blank rw - nfs [fe80::1]:/data rw\n"
    "45 22 0:40 / /nonexistent-keldo/home rw - fuse.sshfs tester@host: rw\n"
    "46 40 0:41 / /nonexistent-keldo/nfs/inner rw master:3 propagate_from:2 - nfs other:/inner rw\n";

// Paths that exist nowhere on the machine, so the mount is found by its mount point.
std::vector<MountEntry> Table(const std::string& text) {
    std::vector<MountEntry> table;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its newline: find then gives npos, the oversized length is
        // clamped by substr, and start is set to the end of the text so that the loop stops.
        std::size_t end = text.find('\n', start);
        MountEntry entry;
        // Lines that the parser refuses are dropped, so a text made only of such lines gives an
        // empty table.
        if (ParseMountInfoLine(text.substr(start, end - start), entry)) table.push_back(entry);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return table;
}

struct ShareCase {
    std::string directory;
    std::string server;
    std::string share;
};

void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.directory; }

class ShareOfDirectoryTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareOfDirectoryTest, NamesServerAndShare) {
    const ShareCase& c = GetParam();
    ShareName name = ShareOfDirectory(c.directory, Table(kMountInfo));
    EXPECT_EQ(name.server, c.server);
    EXPECT_EQ(name.share, c.share);
}

// The nfsx case starts with the same letters as the nfs mount but is not below it, so it falls to
// the root mount. Under smbnetfs the server and share are the first two path parts below the mount
// point; with none there, the mount's source and the directory itself stand in. The escape \040 is
// read as a blank, the brackets of an IPv6 address go, and an sshfs source with nothing after its
// colon means the home directory, shown as a tilde.
INSTANTIATE_TEST_SUITE_P(
    Mounts, ShareOfDirectoryTest,
    ::testing::Values(ShareCase{"/nonexistent-keldo/nfs", "fileserver", "/export/test"},
                      ShareCase{"/nonexistent-keldo/nfs/work/keldo", "fileserver", "/export/test"},
                      ShareCase{"/nonexistent-keldo/nfsx", "/dev/sda1", "/"},
                      ShareCase{"/nonexistent-keldo/nfs/inner/deep", "other", "/inner"},
                      ShareCase{"/nonexistent-keldo/smb/sub", "nas01", "keldo"},
                      ShareCase{"/nonexistent-keldo/ssh/a/b", "127.0.0.1", "/srv/share"},
                      ShareCase{"/nonexistent-keldo/smbnet/127.0.0.1/public/dir", "127.0.0.1", "public"},
                      ShareCase{"/nonexistent-keldo/with blank/d", "fe80::1", "/data"},
                      ShareCase{"/nonexistent-keldo/home", "host", "~"},
                      ShareCase{"/nonexistent-keldo/smbnet", "smbnetfs", "/nonexistent-keldo/smbnet"},
                      ShareCase{"/nonexistent-keldo-elsewhere/user", "/dev/sda1", "/"}));

TEST(ShareOfDirectory, LaterMountOverTheSamePlaceWins) {
    // The added line has the same mount point as the first nfs line, so the length of the match
    // cannot decide between them; the order in the table must.
    std::string mountInfo = std::string(kMountInfo) + "47 22 0:42 / /nonexistent-keldo/nfs rw - nfs over:/top rw\n";
    ShareName name = ShareOfDirectory("/nonexistent-keldo/nfs/x", Table(mountInfo));
    EXPECT_EQ(name.server, "over");
    EXPECT_EQ(name.share, "/top");
}

TEST(ShareOfDirectory, UnknownWithoutMountInformation) {
    ShareName name = ShareOfDirectory("/nonexistent-keldo/somewhere", {});
    EXPECT_EQ(name.server, "?");
    EXPECT_EQ(name.share, "/nonexistent-keldo/somewhere");
    // None of these is a usable mountinfo line, so the answer is the same unknown server as with
    // no table.
    name = ShareOfDirectory("/nonexistent-keldo/x", Table("garbage line\n\n1 2 3\n"));
    EXPECT_EQ(name.server, "?");
}

}  // namespace
