// The station's mount table as the network shell reads it: which mount holds a
// directory, whether its file system is a network one, and which host serves it.
// Part of the network-shell platform layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
    long id = -1;
    std::string mountPoint;
    std::string fileSystemType;  // "nfs4", "fuse.sshfs", ...
    std::string source;          // "server:/export", "//server/share", "user@host:path"
};

// One line of /proc/self/mountinfo; false when it is not one.
bool ParseMountInfoLine(std::string_view line, MountEntry& entry);
std::vector<MountEntry> ReadMountTable();
// The mount that holds the directory: by its mount id where the kernel tells it,
// else the last mount whose mount point is the longest prefix of the path.
bool FindMountOf(const std::string& directory, const std::vector<MountEntry>& table, MountEntry& mount);
bool IsNetworkFileSystemType(std::string_view type);
// The file server's host name or address from a mount source; empty when it names none.
std::string ServerHostOfMountSource(std::string_view source);
