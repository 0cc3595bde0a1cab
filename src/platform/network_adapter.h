// The network adapter as the kernel knows it: what sits behind a network interface (its
// driver, its bus and address on it, its vendor and device with their names) and how
// its link and error counters stand at one reading; and as its driver sees it through
// ethtool: what the driver says of itself, its own counters, its self-test. The real
// layer reads sysfs under a root of its choice, names PCI devices from Debian's PCI ID
// list through libpci and asks the driver through ethtool calls (ethtool_calls.h); tests
// point it at a folder of their own, a small ID list and a scripted driver.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/adapter_record.h"
#include "platform/ethtool_calls.h"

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
    // A PCI Express device's AER totals, in the order of kAerCounterNames; empty
    // without AER.
    std::array<std::optional<std::uint64_t>, kAerCounterCount> aer{};
};

// What the driver says of itself. Its texts are as it gave them, up to their first NUL:
// outside input, which the record makes safe (DriverTextFrom).
struct DriverReading {
    bool informed = false;  // it answered ETHTOOL_GDRVINFO
    std::string driver;
    std::string version;
    std::string firmware;
    std::string busInfo;
    bool linkSettingsRead = false;  // it answered ETHTOOL_GLINKSETTINGS
    std::optional<bool> autoneg;
    std::vector<std::string> partnerModes;  // ethtool's names ("1000baseT/Full"), "bitN" past them
    std::size_t selfTests = 0;              // the tests it offers
};

// The driver's counters at one reading: names as it gave them (outside input) and
// values, in its order.
struct DriverStatistics {
    std::vector<std::pair<std::string, std::uint64_t>> counters;
};

struct SelfTestReading {
    AdapterSelfTest outcome = AdapterSelfTest::kNone;
    std::vector<std::pair<std::string, std::uint64_t>> results;  // names as the driver gave them
};

class NetworkAdapter {
public:
    virtual ~NetworkAdapter() = default;
    // False when the interface is not there at all.
    virtual bool ReadIdentity(const std::string& interface, AdapterIdentity& identity) = 0;
    // A few small reads: the link and the counters. False when the interface is not there.
    virtual bool ReadLink(const std::string& interface, AdapterReading& reading) = 0;
    // The driver's facts; false when it answers none of the calls.
    virtual bool ReadDriver(const std::string& interface, DriverReading& reading) = 0;
    // The driver's counters; false when it offers none or they could not be read whole.
    virtual bool ReadDriverStatistics(const std::string& interface, DriverStatistics& statistics) = 0;
    // The driver's online self-test, never the offline one, which takes the link down;
    // kNone where the driver offers no test, kError where it refused to run it.
    virtual SelfTestReading RunOnlineSelfTest(const std::string& interface) = 0;
};

// The layer in use; the real one over /sys unless a test installed another.
NetworkAdapter& CurrentNetworkAdapter();
// Installs a layer (tests); null puts the real one back.
void InstallNetworkAdapter(std::unique_ptr<NetworkAdapter> adapter);

// The driver of an interface that has no device behind it in sysfs (a virtual link):
// the real one asks the kernel's driver information, as ethtool does.
using DriverQuery = std::function<std::string(const std::string& interface)>;
std::string KernelDriverOf(const std::string& interface);

// The sysfs layer over a root ("/sys" on a real station), a PCI ID list (empty: the
// library's own, Debian's pci.ids) and the driver's ethtool calls (null: a driver that
// answers none).
std::unique_ptr<NetworkAdapter> MakeSysfsNetworkAdapter(std::string sysfsRoot, std::string pciIdList,
                                                        DriverQuery driverOf,
                                                        std::unique_ptr<EthtoolCalls> ethtool = nullptr);
