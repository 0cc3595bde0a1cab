// The mount table as the network shell reads it: mountinfo lines, the mount of a
// directory, network file-system types and the server named in a mount's source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mount_table.h"

namespace {

// Feeds literal text and a hand-built table to the mount functions and checks what they give back.
// ParseMountInfoLine fills a MountEntry, and FindMountOf picks one such entry out of a vector for
// a given path. The classifiers of types and sources take plain strings and need no table. Just
// the last test reads the live table of the machine, so it needs Linux with /proc mounted.
TEST(MountTableTest, ReadsMountInfoLinesWithOptionalFieldsAndEscapes) {
    MountEntry e;
    ASSERT_TRUE(ParseMountInfoLine("36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw", e));
    EXPECT_EQ(e.id, 36);
    EXPECT_EQ(e.mountPoint, "/mnt/parent");
    EXPECT_EQ(e.fileSystemType, "ext3");
    EXPECT_EQ(e.source, "/dev/root");

    // The doubled backslash puts the four characters \040 into the line, the octal form of a space
    // (32). Two optional fields stand before the lone dash here and none in the nfs4 line below,
    // so the type has to be found from the dash, not by counting columns.
    ASSERT_TRUE(ParseMountInfoLine("812 28 0:77 / /tmp/test\\040share/mnt rw,nosuid shared:4 master:2 - fuse.sshfs "
                                   "root@127.0.0.1:/srv/my\\040share rw,user_id=0",
                                   e));
    EXPECT_EQ(e.id, 812);
    EXPECT_EQ(e.mountPoint, "/tmp/test share/mnt");
    EXPECT_EQ(e.fileSystemType, "fuse.sshfs");
    EXPECT_EQ(e.source, "root@127.0.0.1:/srv/my share");

    ASSERT_TRUE(ParseMountInfoLine("90 28 0:50 / /net rw - nfs4 fileserver:/export rw,vers=4.2", e));
    EXPECT_EQ(e.fileSystemType, "nfs4");
    EXPECT_EQ(e.source, "fileserver:/export");

    // In order: nothing at all, a line that stops early, no separating dash, an id that is no
    // number, and a type with no source behind it.
    for (const char* broken : {"", "36 35 98:0 / /", "36 35 98:0 / / rw master:1 ext3 /dev/root rw",
                               "x 35 98:0 / / rw - ext3 /dev/root rw", "36 35 98:0 / / rw - ext3"})
        EXPECT_FALSE(ParseMountInfoLine(broken, e)) << broken;
}

TEST(MountTableTest, KnowsNetworkFileSystemsFromLocalOnes) {
    for (const char* network : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "lustre",
                                "9p", "fuse.sshfs", "fuse.smbnetfs", "fuse.rclone", "fuse.s3fs", "davfs"})
        EXPECT_TRUE(IsNetworkFileSystemType(network)) << network;
    // The near misses matter: "nfsd" begins with "nfs", and "fuse.portal" has the same prefix as
    // "fuse.sshfs", so comparing prefixes would give wrong answers.
    for (const char* local : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "fuse", "fuseblk", "fuse.portal", "proc",
                              "vfat", "nfsd", ""})
        EXPECT_FALSE(IsNetworkFileSystemType(local)) << local;
}

TEST(MountTableTest, FindsTheServerInTheMountSource) {
    struct Case {
        const char* source;
        const char* host;
    };
    for (const Case& c : std::vector<Case>{
             {"fileserver:/export/test", "fileserver"},
             {"10.0.0.5:/", "10.0.0.5"},
             {"[fd00::5]:/export", "fd00::5"},
             {"//fs1/share", "fs1"},
             {"\\\\fs1\\share", "fs1"},
             {"//guest@fs1/share", "fs1"},
             {"root@127.0.0.1:/tmp/keldo/server", "127.0.0.1"},
             {"tester@server.example:", "server.example"},
             {"tester@[fd00::5]:path", "fd00::5"},
             {"sshfs#tester@srv:/data", "srv"},
             {"mon1:6789,mon2:6789:/", "mon1"},
             {"smbnetfs", ""},
             {"/dev/sda1", ""},
             {"tmpfs", ""},
             {"/dev/disk/by-id/usb-x:0", ""},
             {":/nohost", ""},
         })
        EXPECT_EQ(ServerHostOfMountSource(c.source), c.host) << c.source;
}

TEST(MountTableTest, TheLongestMountPointHoldsAPathAndALaterMountCoversAnEarlier) {
    std::vector<MountEntry> table = {
        {1, "/", "ext4", "/dev/sda1"},
        {2, "/nonexistent-keldo", "tmpfs", "tmpfs"},
        {3, "/nonexistent-keldo/mnt", "nfs", "a:/x"},
        {4, "/nonexistent-keldo/mnt", "fuse.sshfs", "b:/y"},
    };
    MountEntry m;
    ASSERT_TRUE(FindMountOf("/nonexistent-keldo/mnt/sub", table, m));
    EXPECT_EQ(m.id, 4);
    // "/mnt" is a prefix of "/mntx" as text but not as a folder, so the match has to end at a
    // slash and falls back to mount 2.
    ASSERT_TRUE(FindMountOf("/nonexistent-keldo/mntx", table, m));
    EXPECT_EQ(m.id, 2);
    ASSERT_TRUE(FindMountOf("/elsewhere", table, m));
    EXPECT_EQ(m.id, 1);
}

TEST(MountTableTest, FindsTheMountOfARealDirectoryByItsId) {
    MountEntry m;
    ASSERT_TRUE(FindMountOf("/proc/self", ReadMountTable(), m));
    EXPECT_EQ(m.fileSystemType, "proc");
}

}  // namespace
