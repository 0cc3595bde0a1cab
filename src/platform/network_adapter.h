// The network adapter as the kernel knows it: what sits behind a network interface (its
// driver, its bus and address on it, its vendor and device with their names) and how
// its link and error counters stand at one reading. The real layer reads sysfs under a
// root of its choice and names PCI devices from Debian's PCI ID list through libpci;
// tests point it at a folder of their own and a small ID list of their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "formats/adapter_record.h"

struct AdapterIdentity {
    std::string driver;      // empty when the kernel names none
    std::string busKind;     // "pci", "usb", another bus's name, or "virtual" without a device
    std::string busAddress;  // the device's name on its bus ("0000:00:19.0", "1-1:1.0"); empty when virtual
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> deviceId;
    // From the PCI ID list for a PCI device, from the device's own strings for a USB one;
    // UTF-8, empty where nothing names them.
    std::string vendorName;
    std::string deviceName;
    std::string mac;  // as the kernel writes it: lower-case, colon-separated
};

struct AdapterReading {
    AdapterLink link;
    // In the order of kAdapterCounterNames; empty where a counter could not be read.
    std::array<std::optional<std::uint64_t>, kAdapterCounterCount> counters{};
};

class NetworkAdapter {
public:
    virtual ~NetworkAdapter() = default;
    // False when the interface is not there at all.
    virtual bool ReadIdentity(const std::string& interface, AdapterIdentity& identity) = 0;
    // A few small reads: the link and the counters. False when the interface is not there.
    virtual bool ReadLink(const std::string& interface, AdapterReading& reading) = 0;
};

// The layer in use; the real one over /sys unless a test installed another.
NetworkAdapter& CurrentNetworkAdapter();
// Installs a layer (tests); null puts the real one back.
void InstallNetworkAdapter(std::unique_ptr<NetworkAdapter> adapter);

// The driver of an interface that has no device behind it in sysfs (a virtual link):
// the real one asks the kernel's driver information, as ethtool does.
using DriverQuery = std::function<std::string(const std::string& interface)>;
std::string KernelDriverOf(const std::string& interface);

// The sysfs layer over a root ("/sys" on a real station) and a PCI ID list (empty: the
// library's own, Debian's pci.ids).
std::unique_ptr<NetworkAdapter> MakeSysfsNetworkAdapter(std::string sysfsRoot, std::string pciIdList,
                                                        DriverQuery driverOf);
