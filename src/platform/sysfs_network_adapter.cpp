// The network adapter layer over sysfs: class/net/IFACE under a root that tests choose,
// its device link for the bus and address, device/driver for the driver, the PCI IDs
// named through libpci from the PCI ID list, a USB device by the strings it gives the
// kernel, and the link and counters from the interface's own files. A virtual link has
// no device in sysfs; its driver comes from the kernel's driver information instead.
// What the driver says of itself, its counters and its self-test come through ethtool;
// a PCI Express device's AER totals lie in sysfs beside its IDs.
#include <dirent.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

#include "platform/ethtool_driver.h"
#include "platform/network_adapter.h"

namespace {

constexpr std::size_t kLongestSysfsValue = 4096;
// Far more devices than any bus stacks between an interface and its PCI or USB device.
constexpr int kLongestDeviceChain = 16;

// A sysfs attribute's text without its line end; nothing when it cannot be read (an
// attribute of a link that is down answers EINVAL).
std::optional<std::string> ReadAttribute(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::array<char, kLongestSysfsValue> buffer{};
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got < 0) return std::nullopt;
    std::string text(buffer.data(), static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

template <typename Number>
std::optional<Number> NumberIn(const std::optional<std::string>& text, int base = 10) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    if (base == 16 && digits.substr(0, 2) == "0x") digits.remove_prefix(2);
    Number value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

bool IsDirectory(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Where a link leads, fully resolved; empty when it leads nowhere.
std::string Resolved(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return "";
    std::string text = resolved;
    std::free(resolved);
    return text;
}

std::string LastPart(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptors open now, by number.
std::vector<int> OpenDescriptors() {
    std::vector<int> descriptors;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return descriptors;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        std::optional<int> descriptor = NumberIn<int>(std::string(entry->d_name));
        if (descriptor && *descriptor != own) descriptors.push_back(*descriptor);
    }
    ::closedir(folder);
    return descriptors;
}

// A jump out of libpci's reading of the list skips the close of its stream wherever the
// library calls its error handler with the list still open. Only a descriptor made
// during the lookup and open on the list itself is closed: never one the library may
// still hold.
void CloseListLeftOpen(const char* list, const std::vector<int>& before) {
    struct stat listFacts {};
    if (list == nullptr || ::stat(list, &listFacts) != 0) return;
    for (int descriptor : OpenDescriptors()) {
        if (std::find(before.begin(), before.end(), descriptor) != before.end()) continue;
        struct stat facts {};
        if (::fstat(descriptor, &facts) == 0 && facts.st_dev == listFacts.st_dev && facts.st_ino == listFacts.st_ino)
            ::close(descriptor);
    }
}

// libpci ends the process on a malformed ID list; here that only means no names.
std::jmp_buf* pciEscape = nullptr;
[[noreturn]] void PciListFailed(char*, ...) { std::longjmp(*pciEscape, 1); }
void PciQuiet(char*, ...) {}

class PciNames {
public:
    explicit PciNames(const std::string& list) : list_(list) {}
    ~PciNames() {
        if (access_) pci_cleanup(access_);
    }
    PciNames(const PciNames&) = delete;
    PciNames& operator=(const PciNames&) = delete;

    std::string Vendor(std::uint16_t vendor) { return LookUp(PCI_LOOKUP_VENDOR, vendor, 0); }
    std::string Device(std::uint16_t vendor, std::uint16_t device) { return LookUp(PCI_LOOKUP_DEVICE, vendor, device); }

private:
    std::string LookUp(int what, std::uint16_t vendor, std::uint16_t device) {
        if (failed_) return "";
        if (!access_) {
            access_ = pci_alloc();
            access_->error = PciListFailed;
            access_->warning = PciQuiet;
            access_->debug = PciQuiet;
            if (!list_.empty()) pci_set_name_list_path(access_, list_.data(), 0);
        }
        // The list is read at the first lookup; only that one can leave it open.
        std::vector<int> before;
        if (!listRead_) before = OpenDescriptors();
        const char* name = Guarded(what, vendor, device);
        if (failed_ && !listRead_) CloseListLeftOpen(access_->id_file_name, before);
        listRead_ = true;
        return name ? name : "";
    }

    // Kept apart so that nothing with a destructor lies between setjmp and longjmp.
    const char* Guarded(int what, std::uint16_t vendor, std::uint16_t device) {
        std::jmp_buf escape;
        pciEscape = &escape;
        if (setjmp(escape) != 0) {
            pciEscape = nullptr;
            failed_ = true;
            return nullptr;
        }
        // The ID list alone: neither udev's database nor the network may answer instead.
        const int flags = what | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB;
        const char* name = pci_lookup_name(access_, buffer_.data(), static_cast<int>(buffer_.size()), flags,
                                           static_cast<int>(vendor), static_cast<int>(device));
        pciEscape = nullptr;
        return name;
    }

    std::string list_;
    pci_access* access_ = nullptr;
    bool failed_ = false;
    bool listRead_ = false;
    std::array<char, 256> buffer_{};
};

class SysfsNetworkAdapter final : public NetworkAdapter {
public:
    SysfsNetworkAdapter(std::string root, std::string pciIdList, DriverQuery driverOf,
                        std::unique_ptr<EthtoolCalls> ethtool)
        : root_(std::move(root)), pciNames_(pciIdList), driverOf_(std::move(driverOf)), ethtool_(std::move(ethtool)) {}

    bool ReadIdentity(const std::string& interface, AdapterIdentity& identity) override {
        const std::string folder = InterfaceFolder(interface);
        if (folder.empty()) return false;
        identity = {};
        identity.mac = ReadAttribute(folder + "/address").value_or("");
        const std::string device = Resolved(folder + "/device");
        if (device.empty() || !IsDirectory(device)) {
            identity.busKind = "virtual";
        } else {
            identity.driver = LastPart(Resolved(device + "/driver"));
            const std::string named = NamedDevice(device);
            identity.busAddress = LastPart(named);
            identity.busKind = LastPart(Resolved(named + "/subsystem"));
            if (identity.busKind == "pci") NamePciDevice(named, identity);
            if (identity.busKind == "usb") NameUsbDevice(named, identity);
            if (identity.busKind.empty()) identity.busKind = "-";
        }
        if (identity.driver.empty() && driverOf_) identity.driver = driverOf_(interface);
        return true;
    }

    bool ReadLink(const std::string& interface, AdapterReading& reading) override {
        const std::string folder = InterfaceFolder(interface);
        if (folder.empty()) return false;
        reading = {};
        AdapterLink& link = reading.link;
        link.state = ReadAttribute(folder + "/operstate").value_or("-");
        if (auto carrier = NumberIn<int>(ReadAttribute(folder + "/carrier")); carrier && (*carrier == 0 || *carrier == 1))
            link.carrier = *carrier == 1;
        // The kernel says -1 (or refuses) where it knows no speed: a virtual link, no link.
        if (auto speed = NumberIn<std::int64_t>(ReadAttribute(folder + "/speed")); speed && *speed >= 0 && *speed <= INT_MAX)
            link.speed = speed;
        std::string duplex = ReadAttribute(folder + "/duplex").value_or("");
        link.duplex = duplex == "full" ? AdapterDuplex::kFull : duplex == "half" ? AdapterDuplex::kHalf : AdapterDuplex::kUnknown;
        if (auto mtu = NumberIn<std::int64_t>(ReadAttribute(folder + "/mtu")); mtu && *mtu >= 0 && *mtu <= INT_MAX)
            link.mtu = mtu;
        for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
            std::string name(kAdapterCounterNames[i]);
            std::string path = i == kCounterCarrierChanges ? folder + "/" + name : folder + "/statistics/" + name;
            reading.counters[i] = NumberIn<std::uint64_t>(ReadAttribute(path));
        }
        ReadAer(folder, reading);
        return true;
    }

    bool ReadDriver(const std::string& interface, DriverReading& reading) override {
        reading = {};
        return ethtool_ && !InterfaceFolder(interface).empty() && ReadDriverThrough(*ethtool_, interface, reading);
    }

    bool ReadDriverStatistics(const std::string& interface, DriverStatistics& statistics) override {
        statistics = {};
        return ethtool_ && !InterfaceFolder(interface).empty() &&
               ReadDriverStatisticsThrough(*ethtool_, interface, statistics);
    }

    SelfTestReading RunOnlineSelfTest(const std::string& interface) override {
        if (!ethtool_ || InterfaceFolder(interface).empty()) return {};
        return RunOnlineSelfTestThrough(*ethtool_, interface);
    }

private:
    // The device that names the adapter: the interface's own when it is on PCI or USB,
    // else the nearest PCI or USB device above it (a virtio device sits on a PCI
    // function, which the ID list names); the interface's own when there is none.
    std::string NamedDevice(const std::string& device) const {
        const std::string devices = Resolved(root_ + "/devices");
        std::string at = device;
        for (int step = 0; step < kLongestDeviceChain; ++step) {
            std::string bus = LastPart(Resolved(at + "/subsystem"));
            if (bus == "pci" || bus == "usb") return at;
            std::size_t slash = at.find_last_of('/');
            if (devices.empty() || slash == std::string::npos || slash <= devices.size() ||
                at.compare(0, devices.size() + 1, devices + "/") != 0)
                break;
            at.resize(slash);
        }
        return device;
    }

    // The interface's folder; empty when there is none. A name that could lead out of
    // class/net is no interface.
    std::string InterfaceFolder(const std::string& interface) const {
        if (interface.empty() || interface.size() >= IFNAMSIZ || interface.find('/') != std::string::npos ||
            interface == "." || interface == "..")
            return "";
        std::string folder = root_ + "/class/net/" + interface;
        return IsDirectory(folder) ? folder : "";
    }

    void NamePciDevice(const std::string& device, AdapterIdentity& identity) {
        identity.vendorId = NumberIn<std::uint16_t>(ReadAttribute(device + "/vendor"), 16);
        identity.deviceId = NumberIn<std::uint16_t>(ReadAttribute(device + "/device"), 16);
        if (!identity.vendorId) return;
        identity.vendorName = pciNames_.Vendor(*identity.vendorId);
        if (identity.deviceId) identity.deviceName = pciNames_.Device(*identity.vendorId, *identity.deviceId);
    }

    // The device's totals: the kernel counts each error report once in its TOTAL_ line,
    // where the lines above it count the error bits, several of which one report may set.
    void ReadAer(const std::string& folder, AdapterReading& reading) const {
        const std::string device = Resolved(folder + "/device");
        if (device.empty() || !IsDirectory(device)) return;
        const std::string named = NamedDevice(device);
        if (LastPart(Resolved(named + "/subsystem")) != "pci") return;
        constexpr std::array<std::pair<std::string_view, std::string_view>, kAerCounterCount> kFiles = {{
            {"aer_dev_correctable", "TOTAL_ERR_COR"},
            {"aer_dev_nonfatal", "TOTAL_ERR_NONFATAL"},
            {"aer_dev_fatal", "TOTAL_ERR_FATAL"},
        }};
        for (std::size_t i = 0; i < kAerCounterCount; ++i) {
            std::optional<std::string> text = ReadAttribute(named + "/" + std::string(kFiles[i].first));
            if (!text) continue;
            const std::string key = std::string(kFiles[i].second) + " ";
            std::size_t at = 0;
            while (at < text->size()) {
                std::size_t end = std::min(text->find('\n', at), text->size());
                std::string line = text->substr(at, end - at);
                if (line.compare(0, key.size(), key) == 0) reading.aer[i] = NumberIn<std::uint64_t>(line.substr(key.size()));
                at = end + 1;
            }
        }
    }

    // The network interface sits on an interface of the USB device; the device, one
    // folder up, holds the IDs and the strings it gave the kernel.
    static void NameUsbDevice(const std::string& device, AdapterIdentity& identity) {
        std::string usbDevice = device;
        if (!ReadAttribute(usbDevice + "/idVendor")) usbDevice = Resolved(device + "/..");
        identity.vendorId = NumberIn<std::uint16_t>(ReadAttribute(usbDevice + "/idVendor"), 16);
        identity.deviceId = NumberIn<std::uint16_t>(ReadAttribute(usbDevice + "/idProduct"), 16);
        identity.vendorName = ReadAttribute(usbDevice + "/manufacturer").value_or("");
        identity.deviceName = ReadAttribute(usbDevice + "/product").value_or("");
    }

    std::string root_;
    PciNames pciNames_;
    DriverQuery driverOf_;
    std::unique_ptr<EthtoolCalls> ethtool_;
};

std::unique_ptr<NetworkAdapter>& Installed() {
    static std::unique_ptr<NetworkAdapter> adapter;
    return adapter;
}

}  // namespace

std::string KernelDriverOf(const std::string& interface) {
    std::unique_ptr<EthtoolCalls> calls = MakeSocketEthtoolCalls();
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    if (calls->Call(interface, &info, sizeof info) != 0) return "";
    return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

std::unique_ptr<NetworkAdapter> MakeSysfsNetworkAdapter(std::string sysfsRoot, std::string pciIdList,
                                                        DriverQuery driverOf, std::unique_ptr<EthtoolCalls> ethtool) {
    return std::make_unique<SysfsNetworkAdapter>(std::move(sysfsRoot), std::move(pciIdList), std::move(driverOf),
                                                 std::move(ethtool));
}

NetworkAdapter& CurrentNetworkAdapter() {
    if (!Installed()) Installed() = MakeSysfsNetworkAdapter("/sys", "", KernelDriverOf, MakeSocketEthtoolCalls());
    return *Installed();
}

void InstallNetworkAdapter(std::unique_ptr<NetworkAdapter> adapter) { Installed() = std::move(adapter); }
