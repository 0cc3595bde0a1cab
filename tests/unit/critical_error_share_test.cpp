// The server and share that the critical-error dialog names, found from mountinfo for
// each kind of network mount, nested and hidden mounts, and names written with escapes.
#include <gtest/gtest.h>

#include <string>

#include "screen/toolbox/critical_error_dialog.h"

namespace {

const char* const kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:35 / /mnt/nfs rw,relatime shared:20 - nfs4 fileserver:/export/test rw,vers=4.2\n"
    "41 22 0:36 / /mnt/smb rw,relatime shared:21 - cifs //nas01/keldo rw\n"
    "42 22 0:37 / /mnt/ssh rw,nosuid,nodev,relatime shared:22 - fuse.sshfs keldo@127.0.0.1:/srv/share rw\n"
    "43 22 0:38 / /mnt/smbnet rw - fuse.smbnetfs smbnetfs rw\n"
    "44 22 0:39 / /mnt/with\\040blank rw - nfs [fe80::1]:/data rw\n"
    "45 22 0:40 / /mnt/home rw - fuse.sshfs tester@host: rw\n"
    "46 40 0:41 / /mnt/nfs/inner rw master:3 propagate_from:2 - nfs other:/inner rw\n";

struct ShareCase {
    std::string directory;
    std::string server;
    std::string share;
};

class ShareOfDirectoryTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareOfDirectoryTest, NamesServerAndShare) {
    const ShareCase& c = GetParam();
    ShareName name = ShareOfDirectory(c.directory, kMountInfo);
    EXPECT_EQ(name.server, c.server);
    EXPECT_EQ(name.share, c.share);
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, ShareOfDirectoryTest,
    ::testing::Values(ShareCase{"/mnt/nfs", "fileserver", "/export/test"},
                      ShareCase{"/mnt/nfs/work/keldo", "fileserver", "/export/test"},
                      ShareCase{"/mnt/nfsx", "/dev/sda1", "/"},
                      ShareCase{"/mnt/nfs/inner/deep", "other", "/inner"},
                      ShareCase{"/mnt/smb/sub", "nas01", "keldo"},
                      ShareCase{"/mnt/ssh/a/b", "127.0.0.1", "/srv/share"},
                      ShareCase{"/mnt/smbnet/127.0.0.1/public/dir", "127.0.0.1", "public"},
                      ShareCase{"/mnt/with blank/d", "fe80::1", "/data"},
                      ShareCase{"/mnt/home", "host", "~"},
                      ShareCase{"/home/user", "/dev/sda1", "/"}));

TEST(ShareOfDirectory, LaterMountOverTheSamePlaceWins) {
    std::string mountInfo = std::string(kMountInfo) + "47 22 0:42 / /mnt/nfs rw - nfs over:/top rw\n";
    ShareName name = ShareOfDirectory("/mnt/nfs/x", mountInfo);
    EXPECT_EQ(name.server, "over");
    EXPECT_EQ(name.share, "/top");
}

TEST(ShareOfDirectory, UnknownWithoutMountInformation) {
    ShareName name = ShareOfDirectory("/somewhere", "");
    EXPECT_EQ(name.server, "?");
    EXPECT_EQ(name.share, "/somewhere");
    name = ShareOfDirectory("/x", "garbage line\n\n1 2 3\n");
    EXPECT_EQ(name.server, "?");
}

}  // namespace
