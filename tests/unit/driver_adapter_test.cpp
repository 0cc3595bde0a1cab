// The adapter layer asking the driver through ethtool, over a scripted driver that
// answers as the kernel does, and reading a PCI Express device's AER totals in sysfs.
#include <gtest/gtest.h>
#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/network_adapter.h"
#include "support/fake_ethtool.h"
#include "support/fake_sysfs.h"
#include "support/temp_directory.h"

namespace {

class DriverAdapterTest : public ::testing::Test {
protected:
    // The order of the members matters: sysfs is built from directory and eth0 refers into
    // ethtool. Members are destroyed in reverse, so the layer goes before the ethtool object it
    // was given a pointer to.
    TempDirectory directory;
    FakeSysfs sysfs{directory / "sys"};
    FakeEthtool ethtool;
    FakeDriver& eth0 = ethtool.Driver("eth0");
    std::unique_ptr<NetworkAdapter> layer;

    void SetUp() override {
        sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
        sysfs.SetLinkUp("eth0");
        layer = sysfs.MakeLayer("veth", &ethtool);
    }
    // Keeps the order of the counters, so a test can ask which one came last.
    std::vector<std::string> Names(const DriverStatistics& statistics) {
        std::vector<std::string> names;
        for (const auto& counter : statistics.counters) names.push_back(counter.first);
        return names;
    }
};

}  // namespace

TEST_F(DriverAdapterTest, DriverTellsItsInformationAndItsLinkPartnersModes) {
    // The reader has to stop at the field's length, as a search for the terminator would run on
    // into the next field.
    eth0.firmware = std::string(32, 'f');  // the whole field, no terminator
    // Bits 3, 5 and 13 come out under their link mode names. Bit 93 gets no name from the layer
    // and is shown by its number, so an unknown mode is not lost.
    eth0.partnerBits = {3, 5, 13, 93};
    eth0.testNames = {"Register test  (offline)", "Link test   (on/offline)"};
    DriverReading reading;
    ASSERT_TRUE(layer->ReadDriver("eth0", reading));
    EXPECT_TRUE(reading.informed);
    EXPECT_EQ(reading.driver, "e1000e");
    EXPECT_EQ(reading.version, "3.2.6-k");
    EXPECT_EQ(reading.firmware, std::string(32, 'f'));
    EXPECT_EQ(reading.busInfo, "0000:00:19.0");
    EXPECT_TRUE(reading.linkSettingsRead);
    EXPECT_EQ(reading.autoneg, true);
    EXPECT_EQ(reading.partnerModes, (std::vector<std::string>{"100baseT/Full", "1000baseT/Full", "Pause", "bit93"}));
    // The count of the test names given above.
    EXPECT_EQ(reading.selfTests, 2u);

    // A virtual link's driver: its information, no link settings, no partner.
    FakeDriver& veth = ethtool.Driver("eth0");
    // Clears what the first half set, including the partner's bits and the test names; only what
    // follows is then answered.
    veth = {};
    veth.driver = "veth";
    veth.version = "1.0";
    veth.firmware = "";
    veth.busInfo = "";
    veth.hasLinkSettings = false;
    // The same reading is filled again, so the 32-character firmware and the two self-tests from
    // before must be overwritten, not left standing.
    ASSERT_TRUE(layer->ReadDriver("eth0", reading));
    EXPECT_EQ(reading.firmware, "");
    EXPECT_FALSE(reading.linkSettingsRead);
    EXPECT_FALSE(reading.autoneg);
    EXPECT_EQ(reading.selfTests, 0u);

    // A driver that answers nothing (the loopback), and an interface that is not there.
    veth.informs = false;
    EXPECT_FALSE(layer->ReadDriver("eth0", reading));
    EXPECT_FALSE(layer->ReadDriver("eth9", reading));
}

TEST_F(DriverAdapterTest, CountersComeInTheDriversOrderAndAreAskedAgainWhenTheyChangeMeanwhile) {
    // The values reach from 0 to the largest unsigned 64-bit number, which would turn negative in
    // a signed type, and one name fills its 32 bytes with no terminator.
    eth0.counters = {{"rx_drops", 0}, {"rx_kicks", 1280}, {std::string(32, 'n'), 7}, {"tx_tx_timeouts", 18446744073709551615u}};
    DriverStatistics statistics;
    ASSERT_TRUE(layer->ReadDriverStatistics("eth0", statistics));
    EXPECT_EQ(statistics.counters,
              (std::vector<std::pair<std::string, std::uint64_t>>{
                  {"rx_drops", 0}, {"rx_kicks", 1280}, {std::string(32, 'n'), 7}, {"tx_tx_timeouts", 18446744073709551615u}}));

    // A queue added between the names and the values: the values no longer match the
    // names, so the layer asks again and takes the new set whole.
    int changes = 1;
    // Only the first call adds a counter, since changes then goes from 1 to 0. The first attempt
    // therefore has four names against five values, and the second finds five of both.
    eth0.betweenNamesAndValues = [&changes](FakeDriver& d) {
        if (changes-- > 0) d.counters.push_back({"rx1_drops", 5});
    };
    ASSERT_TRUE(layer->ReadDriverStatistics("eth0", statistics));
    EXPECT_EQ(Names(statistics).back(), "rx1_drops");
    EXPECT_EQ(statistics.counters.size(), 5u);

    // A set that never holds still is given up, never read half.
    eth0.betweenNamesAndValues = [](FakeDriver& d) { d.counters.push_back({"more", 1}); };
    EXPECT_FALSE(layer->ReadDriverStatistics("eth0", statistics));
    // The five counters of the last success were still in this object; a failed read must clear
    // them so that old values do not pass for new ones.
    EXPECT_TRUE(statistics.counters.empty());

    // The hook is taken away so that the next failure can only come from a driver without
    // counters.
    eth0.betweenNamesAndValues = nullptr;
    eth0.hasCounters = false;
    EXPECT_FALSE(layer->ReadDriverStatistics("eth0", statistics));
}

TEST_F(DriverAdapterTest, SelfTestRunsOnlineOnlyAndGivesEachTestsValue) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool fails;
        // The error number with which the driver answers the test command; 0 means that the
        // command itself succeeded.
        int answer;
        AdapterSelfTest outcome;
    };
    const Case cases[] = {
        {"passed", {"Register test  (offline)", "Link test   (on/offline)"}, false, 0, AdapterSelfTest::kPassed},
        {"failed", {"Register test  (offline)", "Link test   (on/offline)"}, true, 0, AdapterSelfTest::kFailed},
        {"busy", {"Link test   (on/offline)"}, false, EBUSY, AdapterSelfTest::kError},
        {"no test offered", {}, false, 0, AdapterSelfTest::kNone},
    };
    for (const Case& c : cases) {
        eth0.testNames = c.names;
        // The second value is 3 in the passed case as well, so the outcome has to come from the
        // driver's fail flag and not from values other than zero. The busy case shows that these
        // values are not passed on when the command fails.
        eth0.testValues = {0, 3};
        eth0.testFails = c.fails;
        eth0.testAnswer = c.answer;
        SelfTestReading reading = layer->RunOnlineSelfTest("eth0");
        EXPECT_EQ(reading.outcome, c.outcome) << c.what;
        if (c.outcome == AdapterSelfTest::kPassed || c.outcome == AdapterSelfTest::kFailed) {
            EXPECT_EQ(reading.results, (std::vector<std::pair<std::string, std::uint64_t>>{
                                           {"Register test  (offline)", 0}, {"Link test   (on/offline)", 3}}))
                << c.what;
        } else {
            EXPECT_TRUE(reading.results.empty()) << c.what;
        }
    }
    std::size_t tests = 0;
    // The log covers all four cases together: passed, failed and busy each send one test command,
    // and the driver without tests gets none, which makes three.
    for (const FakeEthtool::Command& command : ethtool.commands()) {
        if (command.cmd != ETHTOOL_TEST) continue;
        ++tests;
        // With no flag set the offline test is not requested; that one may interrupt the
        // interface's traffic.
        EXPECT_EQ(command.testFlags, 0u) << "only the online test, never the offline one";
    }
    EXPECT_EQ(tests, 3u) << "no test asked of a driver that offers none";
}

TEST_F(DriverAdapterTest, AerTotalsOfThePciExpressDevice) {
    // The single counts add up to 3 while the total says 2, because one report can set more than
    // one bit. The total line is what must be read.
    sysfs.Set("eth0", "device/aer_dev_correctable",
              "RxErr 2\nBadTLP 1\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\nHeaderOF 0\n"
              "TOTAL_ERR_COR 2\n");
    sysfs.Set("eth0", "device/aer_dev_nonfatal", "Undefined 0\nDLP 0\nTLP 0\nTOTAL_ERR_NONFATAL 0\n");
    // The DLP count of 5 must not stand in for the unreadable total.
    sysfs.Set("eth0", "device/aer_dev_fatal", "Undefined 0\nDLP 5\nTOTAL_ERR_FATAL lots\n");
    AdapterReading reading;
    ASSERT_TRUE(layer->ReadLink("eth0", reading));
    EXPECT_EQ(reading.aer[0], 2u) << "the reports, not the bits they set";
    // Zero is a value that was read, unlike the missing one in the next check.
    EXPECT_EQ(reading.aer[1], 0u);
    EXPECT_FALSE(reading.aer[2]) << "a total that is no number is none";

    // A virtio adapter's AER lies on the PCI function above it; a virtual link has none.
    sysfs.AddVirtioInterface("ens3", "0000:00:03.0", "0x1af4", "0x1041");
    sysfs.Set("ens3", "device/../aer_dev_fatal", "TOTAL_ERR_FATAL 1\n");
    ASSERT_TRUE(layer->ReadLink("ens3", reading));
    EXPECT_EQ(reading.aer[2], 1u);
    // The reading still held 2 here from eth0, so a file that is absent has to clear the old
    // value.
    EXPECT_FALSE(reading.aer[0]);
    sysfs.AddVirtualInterface("veth0");
    ASSERT_TRUE(layer->ReadLink("veth0", reading));
    EXPECT_TRUE(std::none_of(reading.aer.begin(), reading.aer.end(), [](const auto& v) { return v.has_value(); }));
}
