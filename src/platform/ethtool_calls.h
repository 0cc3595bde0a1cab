// The kernel's ethtool interface as the adapter layer uses it: one request at a time,
// an ethtool command structure (its command number first) handed to the driver of an
// interface. The real calls go through the SIOCETHTOOL ioctl on a socket of the
// process's own network namespace, the one whose interfaces the station sees; tests
// install a scripted driver instead.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class EthtoolCalls {
public:
    virtual ~EthtoolCalls() = default;
    // Hands `command` (`size` bytes, the structure and the room after it) to the driver
    // of `interface`: 0, or the errno it answered (EOPNOTSUPP: the driver has no such
    // operation; ENODEV: no such interface).
    virtual int Call(const std::string& interface, void* command, std::size_t size) = 0;
};

// The real calls: a datagram socket opened at the first call and kept.
std::unique_ptr<EthtoolCalls> MakeSocketEthtoolCalls();
