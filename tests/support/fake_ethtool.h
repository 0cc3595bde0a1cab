// A scripted driver behind the ethtool calls: per interface its information, link
// settings, counters and self-test, answered as the kernel answers them (its own count
// of strings and values, whatever the request names), "not supported" where the script
// says so, and every command it was handed recorded in order.
//
//   FakeEthtool ethtool;
//   FakeDriver& eth0 = ethtool.Driver("eth0");
//   eth0.counters = {{"rx_crc_errors", 0}, {"tx_packets", 10}};
//   InstallNetworkAdapter(sysfs.MakeLayer("veth", &ethtool));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ethtool_calls.h"

struct FakeDriver {
    bool informs = true;  // answers ETHTOOL_GDRVINFO
    std::string driver = "e1000e";
    std::string version = "3.2.6-k";
    std::string firmware = "0.13-4";
    std::string busInfo = "0000:00:19.0";
    bool hasLinkSettings = true;
    std::uint8_t autoneg = 1;
    std::vector<unsigned> partnerBits;  // link mode bits the partner advertised
    int maskWords = 3;
    bool hasCounters = true;
    // Names as raw bytes: the kernel pads each to 32, with no terminator at full length.
    std::vector<std::pair<std::string, std::uint64_t>> counters;
    std::vector<std::string> testNames;  // empty: no self-test
    std::vector<std::uint64_t> testValues;
    bool testFails = false;
    int testAnswer = 0;  // the errno ETHTOOL_TEST answers
    // Run once each time the counters' names have been given and before their values
    // are: where a test changes the driver's counters in between.
    std::function<void(FakeDriver&)> betweenNamesAndValues;
};

class FakeEthtool {
public:
    FakeDriver& Driver(const std::string& interface) { return drivers_[interface]; }
    // Calls over this script, for the adapter layer; the script outlives them.
    std::unique_ptr<EthtoolCalls> Calls();

    struct Command {
        std::string interface;
        std::uint32_t cmd = 0;
        std::uint32_t testFlags = 0;  // for ETHTOOL_TEST
    };
    const std::vector<Command>& commands() const { return commands_; }

    int Answer(const std::string& interface, void* command, std::size_t size);

private:
    std::map<std::string, FakeDriver> drivers_;
    std::vector<Command> commands_;
};
