// The sysfs adapter layer over a folder laid out as the kernel lays out sysfs, with a
// small PCI ID list of its own, and the names made from what it reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/adapter_name.h"
#include "platform/network_adapter.h"
#include "support/fake_sysfs.h"
#include "support/temp_directory.h"

namespace {

// Builds a small sysfs tree in a temporary folder and reads it back through the adapter layer. A
// test first adds interfaces and changes single files, then has an identity or a link reading
// made, and often turns the identity into a display name with AdapterNameFrom. The helpers create
// a new layer for each call, so they read the tree as it stands at that moment.
class SysfsAdapterTest : public ::testing::Test {
protected:
    // Has to stay above sysfs: members are initialised in the order of declaration, and the tree
    // is laid out inside this folder.
    TempDirectory directory;
    FakeSysfs sysfs{directory / "sys"};

    // virtualDriver is the driver name the layer gives to a link without a device. A missing
    // interface is reported with EXPECT, since ASSERT can't be used in a function that returns a
    // value, and the test goes on with a default identity.
    AdapterIdentity Identity(const std::string& interface, const std::string& virtualDriver = "veth") {
        AdapterIdentity identity;
        EXPECT_TRUE(sysfs.MakeLayer(virtualDriver)->ReadIdentity(interface, identity)) << interface;
        return identity;
    }
    AdapterReading Reading(const std::string& interface) {
        AdapterReading reading;
        EXPECT_TRUE(sysfs.MakeLayer()->ReadLink(interface, reading)) << interface;
        return reading;
    }
};

}  // namespace

TEST_F(SysfsAdapterTest, PciAdapterIsNamedByVendorDeviceAndDriver) {
    sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
    sysfs.SetLinkUp("eth0");
    AdapterIdentity identity = Identity("eth0");
    EXPECT_EQ(identity.busKind, "pci");
    EXPECT_EQ(identity.busAddress, "0000:00:19.0");
    EXPECT_EQ(identity.driver, "e1000e");
    EXPECT_EQ(identity.vendorId, 0x8086);
    EXPECT_EQ(identity.deviceId, 0x10d3);
    EXPECT_EQ(identity.vendorName, "Intel Corporation");
    EXPECT_EQ(identity.deviceName, "82574L Gigabit Network Connection");
    EXPECT_EQ(identity.mac, "00:1b:21:0a:1b:2c");
    // The name leaves out "Corporation" from the vendor, while the identity above keeps the full
    // text of the list.
    EXPECT_EQ(AdapterNameFrom(identity), "Intel 82574L Gigabit Network Connection (e1000e)");
}

TEST_F(SysfsAdapterTest, PciNamesThatDoNotFitLoseTheirLastWordsButKeepTheDriver) {
    sysfs.AddPciInterface("enp3s0", "0000:03:00.0", "0x10ec", "0x8168", "r8169");
    std::string name = AdapterNameFrom(Identity("enp3s0"));
    // The cut falls between words and before the driver, which stays whole in its brackets; the
    // result is 67 characters long.
    EXPECT_EQ(name, "Realtek RTL8111/8168/8211/8411 PCI Express Gigabit Ethernet (r8169)");
    EXPECT_LE(name.size(), kLongestAdapterName);
}

TEST_F(SysfsAdapterTest, PciAdapterMissingFromTheListIsNamedByItsIds) {
    sysfs.AddPciInterface("eth1", "0000:02:00.0", "0x8086", "0x1533", "igb");      // vendor known, device not
    sysfs.AddPciInterface("eth2", "0000:04:00.0", "0x1d6a", "0x07b1", "atlantic");  // neither
    // A known vendor is enough for a name without any ids. The ids appear, with the bus in front,
    // only when the vendor is unknown too.
    EXPECT_EQ(AdapterNameFrom(Identity("eth1")), "Intel (igb)");
    EXPECT_EQ(AdapterNameFrom(Identity("eth2")), "PCI 1d6a:07b1 (atlantic)");
}

TEST_F(SysfsAdapterTest, UsbAdapterIsNamedByTheStringsItGivesOrByItsIds) {
    sysfs.AddUsbInterface("usb0", "0bda", "8153", "Realtek", "USB 10/100/1000 LAN", "r8152");
    AdapterIdentity identity = Identity("usb0");
    EXPECT_EQ(identity.busKind, "usb");
    // The address is that of the USB interface, 1.0 on device 1-1, while the vendor and product
    // ids describe the device as a whole.
    EXPECT_EQ(identity.busAddress, "1-1:1.0");
    EXPECT_EQ(identity.vendorId, 0x0bda);
    EXPECT_EQ(identity.deviceId, 0x8153);
    EXPECT_EQ(AdapterNameFrom(identity), "Realtek USB 10/100/1000 LAN (r8152)");

    // A second tree with its own folder, so that another "usb0" can be set up with empty strings
    // for maker and product.
    TempDirectory other;
    FakeSysfs bare(other / "sys");
    bare.AddUsbInterface("usb0", "0bda", "8153", "", "", "r8152");
    AdapterIdentity unnamed;
    ASSERT_TRUE(bare.MakeLayer()->ReadIdentity("usb0", unnamed));
    EXPECT_EQ(AdapterNameFrom(unnamed), "USB 0bda:8153 (r8152)");
}

// An adapter whose own device is on no PCI or USB bus is named by the nearest such device
// above it, with its own driver; with none above it, by its driver alone.
TEST_F(SysfsAdapterTest, AdapterOnAnotherBusIsNamedByThePciOrUsbDeviceAboveIt) {
    sysfs.AddVirtioInterface("ens3", "0000:00:03.0", "0x1af4", "0x1041");
    AdapterIdentity identity = Identity("ens3");
    EXPECT_EQ(identity.busKind, "pci");
    EXPECT_EQ(identity.busAddress, "0000:00:03.0");
    // The two sources are mixed on purpose: the driver comes from the virtio device itself, while
    // bus, address and ids come from the PCI device above it.
    EXPECT_EQ(identity.driver, "virtio_net");
    EXPECT_EQ(AdapterIdsText(identity), "1af4:1041");
    EXPECT_EQ(AdapterNameFrom(identity), "Red Hat Virtio 1.0 network device (virtio_net)");

    sysfs.AddPlatformInterface("end0", "fe300000.ethernet", "rk_gmac-dwmac");
    AdapterIdentity platform = Identity("end0");
    EXPECT_EQ(platform.busKind, "platform");
    EXPECT_EQ(platform.busAddress, "fe300000.ethernet");
    // No PCI or USB device stands above this one, so the vendor id stays empty instead of becoming
    // 0, and the name is the driver without brackets.
    EXPECT_FALSE(platform.vendorId);
    EXPECT_EQ(AdapterNameFrom(platform), "rk_gmac-dwmac");
}

TEST_F(SysfsAdapterTest, VirtualLinkIsNamedByItsDriver) {
    sysfs.AddVirtualInterface("veth0");
    AdapterIdentity identity = Identity("veth0");
    EXPECT_EQ(identity.busKind, "virtual");
    EXPECT_EQ(identity.busAddress, "");
    EXPECT_FALSE(identity.vendorId);
    EXPECT_EQ(AdapterNameFrom(identity), "veth");
    // Nothing names a virtual link whose driver the kernel does not tell.
    EXPECT_EQ(AdapterNameFrom(Identity("veth0", "")), "");
}

TEST_F(SysfsAdapterTest, DeviceLinkLeadingNowhereCountsAsNoDevice) {
    sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
    std::filesystem::remove_all(directory / "sys/devices/pci0000:00/0000:00:19.0/vendor");
    // remove takes away the link itself, not the folder it leads to. The new link has a target
    // that doesn't exist.
    std::filesystem::remove(sysfs.Folder("eth0") + "/device");
    std::filesystem::create_directory_symlink("../../../gone", sysfs.Folder("eth0") + "/device");
    AdapterIdentity identity = Identity("eth0", "e1000e");
    // A dangling link is handled like a missing one: the bus becomes "virtual" and the driver is
    // the one handed to the layer.
    EXPECT_EQ(identity.busKind, "virtual");
    EXPECT_EQ(AdapterNameFrom(identity), "e1000e");
}

TEST_F(SysfsAdapterTest, MissingInterfaceAndNamesThatLeadOutOfTheFolderAreNotThere) {
    sysfs.AddVirtualInterface("veth0");
    auto layer = sysfs.MakeLayer();
    // "../net/veth0" leads back to an interface that exists, so it has to be refused for its form
    // and not because nothing is found. The last name has 21 characters, more than the 15 Linux
    // allows for an interface.
    for (const std::string name : {"eth9", "", "..", ".", "../net/veth0", "averyveryverylongname"}) {
        AdapterIdentity identity;
        AdapterReading reading;
        EXPECT_FALSE(layer->ReadIdentity(name, identity)) << name;
        EXPECT_FALSE(layer->ReadLink(name, reading)) << name;
    }
}

TEST_F(SysfsAdapterTest, ReadsLinkAndCounters) {
    sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
    sysfs.SetLinkUp("eth0");
    sysfs.Set("eth0", "statistics/rx_crc_errors", "12\n");
    // The largest 64-bit value, 2^64 - 1; reading it through a signed type would fail or change
    // it.
    sysfs.Set("eth0", "statistics/tx_dropped", "18446744073709551615\n");
    sysfs.Set("eth0", "carrier_changes", "3\n");
    AdapterReading reading = Reading("eth0");
    EXPECT_EQ(reading.link, (AdapterLink{"up", true, 1000, AdapterDuplex::kFull, 1500}));
    // Counters are kept by position: index 2 is rx_crc_errors and index 6 is tx_dropped, the two
    // files set above.
    EXPECT_EQ(reading.counters[2], 12u);
    EXPECT_EQ(reading.counters[6], 18446744073709551615u);
    EXPECT_EQ(reading.counters[kCounterCarrierChanges], 3u);
    EXPECT_EQ(reading.counters[kCounterRxErrors], 0u);
}

TEST_F(SysfsAdapterTest, GarbageAndUnreadableValuesAreUnknownAndTheRestIsRead) {
    sysfs.AddVirtualInterface("veth0");
    sysfs.SetLinkUp("veth0");
    struct Case {
        const char* file;
        const char* text;
    };
    // Each text has to be rejected whole: "12x" must not pass as 12, "-4" must not wrap to a huge
    // number, and the value one above 2^64 - 1 must not become 0 or stick at the maximum.
    const Case garbage[] = {
        {"statistics/rx_errors", "lots\n"},  {"statistics/tx_errors", "-4\n"},
        {"statistics/rx_crc_errors", "12x\n"}, {"statistics/rx_frame_errors", "\n"},
        {"statistics/rx_missed_errors", "18446744073709551616\n"},  // past 64 bits
        {"speed", "-1\n"},                    // what a virtual link says
        {"duplex", "unknown\n"},  {"carrier", "7\n"}, {"mtu", "big\n"},
    };
    for (const Case& c : garbage) sysfs.Set("veth0", c.file, c.text);
    // A value the kernel refuses to give (EINVAL for a link that is down) cannot be read.
    std::filesystem::remove(sysfs.Folder("veth0") + "/statistics/rx_dropped");
    // A directory can be opened for reading, but reading its bytes fails. Unlike a file without
    // read permission, this also works when the tests run as root.
    std::filesystem::create_directory(sysfs.Folder("veth0") + "/statistics/rx_dropped");

    AdapterReading reading = Reading("veth0");
    EXPECT_EQ(reading.link, (AdapterLink{"up", std::nullopt, std::nullopt, AdapterDuplex::kUnknown, std::nullopt}));
    // The first six counters are the five garbage ones and rx_dropped. tx_dropped and the carrier
    // changes still read 0, so one bad file doesn't spoil its neighbours.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(reading.counters[i]) << kAdapterCounterNames[i];
    EXPECT_EQ(reading.counters[6], 0u);
    EXPECT_EQ(reading.counters[kCounterCarrierChanges], 0u);
}

TEST_F(SysfsAdapterTest, MalformedPciIdListGivesNoNamesInsteadOfEndingTheProgram) {
    sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
    WriteWholeFile(sysfs.pciIdList(), "8086  Intel Corporation\nthis is no line of the list\n");
    // One bad line discards the whole list. Intel stands correctly in the line before it, yet the
    // name falls back to the ids instead of "Intel (e1000e)".
    EXPECT_EQ(AdapterNameFrom(Identity("eth0")), "PCI 8086:10d3 (e1000e)");
}

// Descriptors of this process open on the file at `path`.
int DescriptorsOpenOn(const std::filesystem::path& path) {
    // The links in /proc/self/fd show resolved paths, so the path has to be resolved too before
    // the two are compared.
    const std::filesystem::path file = std::filesystem::canonical(path);
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor may be gone by the time its link is read; the error form then returns an
        // empty path, which doesn't match, instead of throwing.
        if (std::filesystem::read_symlink(entry.path(), error) == file) ++open;
    }
    return open;
}

TEST_F(SysfsAdapterTest, IdListIsClosedAfterEveryLookupAlsoWhenItIsMalformed) {
    sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
    // The second list makes the lookup stop in the middle, the way on which a file could most
    // easily stay open.
    for (const char* list : {kSmallPciIdList, "8086  Intel Corporation\nthis is no line of the list\n"}) {
        WriteWholeFile(sysfs.pciIdList(), list);
        for (int layer = 0; layer < 3; ++layer) {
            auto adapter = sysfs.MakeLayer();
            AdapterIdentity identity;
            ASSERT_TRUE(adapter->ReadIdentity("eth0", identity));
            // Counted while the layer is still alive, so the list has to be closed by the lookup
            // itself and not just when the layer is destroyed.
            EXPECT_EQ(DescriptorsOpenOn(sysfs.pciIdList()), 0) << list;
        }
    }
}

TEST(AdapterNameTest, NamesThatArriveAsUtf8WithControlCharactersAreCleanCodePage437) {
    AdapterIdentity identity;
    identity.busKind = "usb";
    identity.vendorId = 0x1234;
    identity.deviceId = 0x5678;
    identity.vendorName = "M\xc3\xbcller  GmbH";
    identity.deviceName = "Netz\tKarte\x1b[2J";
    identity.driver = "cdc_ether";
    // The two UTF-8 bytes of "ü" become the single byte 0x81, and "GmbH" is dropped with the
    // double space before it. Tab and escape each turn into a space, so "[2J" remains as harmless
    // text.
    EXPECT_EQ(AdapterNameFrom(identity), "M\x81ller Netz Karte [2J (cdc_ether)");
}
