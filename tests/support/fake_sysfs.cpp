// The fake sysfs tree: real folders, files and relative links in a test's folder.
#include "support/fake_sysfs.h"

#include <filesystem>

#include "formats/adapter_record.h"
#include "support/fake_ethtool.h"
#include "support/temp_directory.h"

namespace fs = std::filesystem;

// Leading tabs carry the structure: none starts a vendor, one a device of it, two a subsystem of
// that device. The C line opens a device class, so the 00 entry below it is a subclass and no
// device of vendor 1af4.
const char* const kSmallPciIdList =
    "# A few lines of the PCI ID list\n"
    "8086  Intel Corporation\n"
    "\t10d3  82574L Gigabit Network Connection\n"
    "\t\t8086 a01f  Gigabit CT Desktop Adapter\n"
    "10ec  Realtek Semiconductor Co., Ltd.\n"
    "\t8168  RTL8111/8168/8211/8411 PCI Express Gigabit Ethernet Controller\n"
    "1af4  Red Hat, Inc.\n"
    "\t1041  Virtio 1.0 network device\n"
    "\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n";

namespace {

// A link at `at` to `target`, written relative to the link's folder as the kernel does.
void RelativeLink(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    // Throws if something already stands at the link's place, so a name or device can't be added
    // twice.
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
}

}  // namespace

// The list's path is built from root_, not from the moved-out parameter; this relies on root_
// being declared before pciIdList_.
FakeSysfs::FakeSysfs(std::string root) : root_(std::move(root)), pciIdList_(root_ + "/pci.ids") {
    fs::create_directories(root_ + "/class/net");
    WriteWholeFile(pciIdList_, kSmallPciIdList);
}

std::string FakeSysfs::Folder(const std::string& interface) const {
    // Follows the class/net link to the real folder, such as
    // devices/pci0000:00/0000:00:19.0/net/eth0 under the root. Throws for an interface not yet
    // added.
    return fs::canonical(root_ + "/class/net/" + interface).string();
}

void FakeSysfs::AddInterfaceFolder(const std::string& name, const std::string& folder) {
    fs::create_directories(folder + "/statistics");
    RelativeLink(folder, root_ + "/class/net/" + name);
}

void FakeSysfs::AddBoundInterface(const std::string& name, const std::string& device, const std::string& bus,
                                  const std::string& driver) {
    // Making the driver's folder makes the bus folder above it too, so both links below have a
    // target.
    fs::create_directories(root_ + "/bus/" + bus + "/drivers/" + driver);
    RelativeLink(root_ + "/bus/" + bus, device + "/subsystem");
    RelativeLink(root_ + "/bus/" + bus + "/drivers/" + driver, device + "/driver");
    const std::string folder = device + "/net/" + name;
    AddInterfaceFolder(name, folder);
    // From DEVICE/net/NAME this link reads "../..", leading back up to the device.
    RelativeLink(device, folder + "/device");
}

void FakeSysfs::AddPciInterface(const std::string& name, const std::string& address, const std::string& vendor,
                                const std::string& device, const std::string& driver) {
    const std::string function = root_ + "/devices/pci0000:00/" + address;
    fs::create_directories(function);
    WriteWholeFile(function + "/vendor", vendor + "\n");
    WriteWholeFile(function + "/device", device + "\n");
    AddBoundInterface(name, function, "pci", driver);
}

// The device path is fixed, so one tree holds at most one USB interface: a second call would meet
// the first one's subsystem link and throw.
void FakeSysfs::AddUsbInterface(const std::string& name, const std::string& vendor, const std::string& product,
                                const std::string& manufacturer, const std::string& productName,
                                const std::string& driver) {
    const std::string usbDevice = root_ + "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    // The IDs and names go on the USB device, while the network interface is bound to this folder
    // one level below. A reader following its device link must climb one step to find them.
    const std::string usbInterface = usbDevice + "/1-1:1.0";
    fs::create_directories(usbInterface);
    WriteWholeFile(usbDevice + "/idVendor", vendor + "\n");
    WriteWholeFile(usbDevice + "/idProduct", product + "\n");
    if (!manufacturer.empty()) WriteWholeFile(usbDevice + "/manufacturer", manufacturer + "\n");
    if (!productName.empty()) WriteWholeFile(usbDevice + "/product", productName + "\n");
    AddBoundInterface(name, usbInterface, "usb", driver);
}

void FakeSysfs::AddVirtioInterface(const std::string& name, const std::string& address, const std::string& vendor,
                                   const std::string& device) {
    const std::string function = root_ + "/devices/pci0000:00/" + address;
    fs::create_directories(function);
    WriteWholeFile(function + "/vendor", vendor + "\n");
    WriteWholeFile(function + "/device", device + "\n");
    fs::create_directories(root_ + "/bus/pci/drivers/virtio-pci");
    // The PCI function gets its bus and driver links here by hand, since AddBoundInterface would
    // also hang a network interface on it; that belongs below virtio0.
    RelativeLink(root_ + "/bus/pci", function + "/subsystem");
    RelativeLink(root_ + "/bus/pci/drivers/virtio-pci", function + "/driver");
    const std::string virtio = function + "/virtio0";
    fs::create_directories(virtio);
    WriteWholeFile(virtio + "/vendor", "0x1af4\n");
    WriteWholeFile(virtio + "/device", "0x0001\n");
    AddBoundInterface(name, virtio, "virtio", "virtio_net");
}

void FakeSysfs::AddPlatformInterface(const std::string& name, const std::string& device, const std::string& driver) {
    const std::string folder = root_ + "/devices/platform/" + device;
    fs::create_directories(folder);
    AddBoundInterface(name, folder, "platform", driver);
}

void FakeSysfs::AddVirtualInterface(const std::string& name) {
    // With no device behind it, the interface gets no device, subsystem or driver link.
    AddInterfaceFolder(name, root_ + "/devices/virtual/net/" + name);
}

void FakeSysfs::Set(const std::string& interface, const std::string& attribute, const std::string& text) {
    // The text is passed on as given, so the caller supplies the line end. The attribute may name
    // a file under statistics/, which exists from the time the interface was added.
    WriteWholeFile(Folder(interface) + "/" + attribute, text);
}

// Writes every counter, so a test that wants a nonzero one sets it after this call.
void FakeSysfs::SetLinkUp(const std::string& interface) {
    Set(interface, "address", "00:1b:21:0a:1b:2c\n");
    Set(interface, "operstate", "up\n");
    Set(interface, "carrier", "1\n");
    Set(interface, "speed", "1000\n");
    Set(interface, "duplex", "full\n");
    Set(interface, "mtu", "1500\n");
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        std::string name(kAdapterCounterNames[i]);
        // The carrier-change count lies in the interface's own folder, the other counters under
        // statistics/.
        Set(interface, i == kCounterCarrierChanges ? name : "statistics/" + name, "0\n");
    }
}

std::unique_ptr<NetworkAdapter> FakeSysfs::MakeLayer(const std::string& virtualDriver, FakeEthtool* ethtool) const {
    // The driver name is captured by value because the layer outlives this call's arguments; the
    // callback ignores which interface is asked about.
    return MakeSysfsNetworkAdapter(root_, pciIdList_, [virtualDriver](const std::string&) { return virtualDriver; },
                                   ethtool ? ethtool->Calls() : nullptr);
}
