// A folder laid out as the kernel lays out sysfs for network interfaces, for the sysfs
// adapter layer to read: class/net/IFACE links into devices/, a device link from the
// interface to its PCI function or USB interface, subsystem and driver links into bus/,
// the link's attributes and the counters under statistics/. Also a small PCI ID list.
//
//   FakeSysfs sysfs(directory / "sys");
//   sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
//   sysfs.Set("eth0", "statistics/rx_crc_errors", "12\n");
//   InstallNetworkAdapter(sysfs.MakeLayer());
#pragma once

#include <memory>
#include <string>

#include "platform/network_adapter.h"

class FakeEthtool;

// Vendor 8086 with device 10d3, vendor 10ec with 8168, vendor 1af4 with 1041, as
// Debian's list writes them.
extern const char* const kSmallPciIdList;

class FakeSysfs {
public:
    explicit FakeSysfs(std::string root);

    const std::string& root() const { return root_; }
    const std::string& pciIdList() const { return pciIdList_; }

    void AddPciInterface(const std::string& name, const std::string& address, const std::string& vendor,
                         const std::string& device, const std::string& driver);
    // On interface 1.0 of USB device 1-1; empty strings are left out, as a device
    // without them shows none.
    void AddUsbInterface(const std::string& name, const std::string& vendor, const std::string& product,
                         const std::string& manufacturer, const std::string& productName, const std::string& driver);
    void AddVirtualInterface(const std::string& name);
    // On device virtio0 of PCI function `address` (bound to virtio-pci), as a virtual
    // machine's adapter is; virtio0 holds virtio's own IDs, which are no PCI IDs.
    void AddVirtioInterface(const std::string& name, const std::string& address, const std::string& vendor,
                            const std::string& device);
    // On a platform device with no PCI or USB device above it, as a SoC's adapter is.
    void AddPlatformInterface(const std::string& name, const std::string& device, const std::string& driver);
    // An attribute of the interface's folder, as the kernel shows it (with its line end).
    void Set(const std::string& interface, const std::string& attribute, const std::string& text);
    // The link the kernel shows for an adapter that is up at 1000 Mb/s full duplex, and
    // every counter at 0.
    void SetLinkUp(const std::string& interface);
    // The interface's own folder.
    std::string Folder(const std::string& interface) const;

    // The real sysfs layer over this folder and the small PCI ID list; virtual links
    // have `driver` as their driver; the driver's ethtool answers come from `ethtool`
    // (null: a driver that answers none).
    std::unique_ptr<NetworkAdapter> MakeLayer(const std::string& virtualDriver = "veth",
                                              FakeEthtool* ethtool = nullptr) const;

private:
    void AddInterfaceFolder(const std::string& name, const std::string& folder);
    // The device on its bus, bound to its driver, with the interface folder below it.
    void AddBoundInterface(const std::string& name, const std::string& device, const std::string& bus,
                           const std::string& driver);
    std::string root_;
    std::string pciIdList_;
};
