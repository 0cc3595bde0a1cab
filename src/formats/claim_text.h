// The identity a connection claim in .keldo-stations/ names, as the report reads it: a
// claim file's text is what the station's ClaimText writes, line by line, and nothing
// else. The report compares it with a history's run id to tell which run holds a claim.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ClaimIdentity {
    std::string nodeAddress;  // aa:bb:cc:dd:ee:ff
    std::string hostName;
    std::string bootId;
    std::string pidNamespace;
    long pid = 0;
    unsigned long long startTime = 0;
};

// A claim is a few short lines; a reader takes no more of a file.
inline constexpr std::size_t kLongestClaimText = 1024;

// False for anything but a whole claim: its heading, the six fields in the order the
// station writes them, each value printable ASCII without blanks, and its closing line.
bool ReadClaimIdentity(std::string_view text, ClaimIdentity& identity);
// The six hexadecimal digits a station names itself by: the last three bytes of the node
// address, lower case; empty when the address is none.
std::string StationOfNodeAddress(std::string_view nodeAddress);
