// The scripted driver: each command's structure read and written as the kernel does,
// through copies, and a failed test where the kernel would write past the room given.
#include "support/fake_ethtool.h"

#include <gtest/gtest.h>
#include <linux/ethtool.h>

#include <cerrno>
#include <cstring>

namespace {

// Answers ethtool requests out of a FakeDriver's fields. Calls() hands out a ScriptedCalls, which
// holds just a reference to its FakeEthtool and forwards each request to Answer; Answer records
// the command, finds the interface's driver and switches on the command number. A request is raw
// memory, so a case reads the header into a local, changes it and, where data follows the header,
// asks Fits for room before it writes anything back. Answer returns 0 or a positive errno; errno
// itself is not touched.
class ScriptedCalls final : public EthtoolCalls {
public:
    explicit ScriptedCalls(FakeEthtool& script) : script_(script) {}
    int Call(const std::string& interface, void* command, std::size_t size) override {
        return script_.Answer(interface, command, size);
    }

private:
    FakeEthtool& script_;
};

// Copies the header out with memcpy, since the request is a bare pointer with no promise of type
// or alignment. The request must hold at least sizeof(Header) bytes.
template <typename Header>
Header Read(const void* command) {
    Header h{};
    std::memcpy(&h, command, sizeof h);
    return h;
}

template <typename Header>
void Write(void* command, const Header& h) {
    std::memcpy(command, &h, sizeof h);
}

// Room after the header for `bytes`; a kernel would write them regardless.
bool Fits(std::size_t header, std::size_t bytes, std::size_t size) {
    // EXPECT_LE marks the test failed but lets it run on, so the result is returned too and the
    // caller can stop with EFAULT before it writes. Three counters behind the 8-byte ethtool_stats
    // header need 8 + 24 = 32 bytes.
    EXPECT_LE(header + bytes, size) << "the kernel would write past the request's room";
    return header + bytes <= size;
}

std::uint8_t* After(void* command, std::size_t header) { return static_cast<std::uint8_t*>(command) + header; }

// A 13-character name leaves 19 zero bytes; one of 32 or more fills the field and has no
// terminator.
void PutName(std::uint8_t* at, const std::string& name) {
    std::memset(at, 0, ETH_GSTRING_LEN);
    std::memcpy(at, name.data(), std::min<std::size_t>(name.size(), ETH_GSTRING_LEN));
}

}  // namespace

std::unique_ptr<EthtoolCalls> FakeEthtool::Calls() { return std::make_unique<ScriptedCalls>(*this); }

int FakeEthtool::Answer(const std::string& interface, void* command, std::size_t size) {
    // Each ethtool structure begins with its 32-bit command number, so this much can be read
    // before the structure's type is known.
    const auto cmd = Read<std::uint32_t>(command);
    Command seen{interface, cmd, 0};
    if (cmd == ETHTOOL_TEST) seen.testFlags = Read<ethtool_test>(command).flags;
    // Recorded before the lookup, so a command to an unknown interface shows up in commands() as
    // well.
    commands_.push_back(seen);
    // find, not Driver(), which would create a default driver for a name the test never scripted.
    auto found = drivers_.find(interface);
    if (found == drivers_.end()) return ENODEV;
    FakeDriver& d = found->second;
    switch (cmd) {
    case ETHTOOL_GDRVINFO: {
        if (!d.informs) return EOPNOTSUPP;
        auto info = Read<ethtool_drvinfo>(command);
        auto put = [](char* field, std::size_t room, const std::string& text) {
            std::memset(field, 0, room);
            std::memcpy(field, text.data(), std::min(room, text.size()));
        };
        put(info.driver, sizeof info.driver, d.driver);
        put(info.version, sizeof info.version, d.version);
        put(info.fw_version, sizeof info.fw_version, d.firmware);
        put(info.bus_info, sizeof info.bus_info, d.busInfo);
        info.n_stats = static_cast<std::uint32_t>(d.counters.size());
        info.testinfo_len = static_cast<std::uint32_t>(d.testNames.size());
        Write(command, info);
        return 0;
    }
    case ETHTOOL_GLINKSETTINGS: {
        if (!d.hasLinkSettings) return EOPNOTSUPP;
        auto settings = Read<ethtool_link_settings>(command);
        // The kernel's handshake on the mask size: with maskWords at 3, a request that names 0
        // words gets back -3 and no settings, and the caller asks again with 3.
        if (settings.link_mode_masks_nwords != d.maskWords) {
            ethtool_link_settings handshake{};
            handshake.cmd = cmd;
            handshake.link_mode_masks_nwords = static_cast<std::int8_t>(-d.maskWords);
            Write(command, handshake);
            return 0;
        }
        const std::size_t words = static_cast<std::size_t>(d.maskWords);
        if (!Fits(sizeof settings, 3 * words * 4, size)) return EFAULT;
        settings.autoneg = d.autoneg;
        settings.speed = 1000;
        std::vector<std::uint32_t> masks(3 * words, 0);
        // The third mask is the partner's. With 3 words per mask, bit 37 lands in masks[2 * 3 + 1]
        // as bit 5. A partner bit must stay below 32 * maskWords.
        for (unsigned bit : d.partnerBits) masks[2 * words + bit / 32] |= 1u << (bit % 32);
        masks[0] = 0x2f;  // supported and advertised, which the layer does not read
        masks[words] = 0x2f;
        Write(command, settings);
        std::memcpy(After(command, sizeof settings), masks.data(), masks.size() * 4);
        return 0;
    }
    case ETHTOOL_GSSET_INFO: {
        auto info = Read<ethtool_sset_info>(command);
        std::uint64_t answered = 0;
        std::vector<std::uint32_t> sizes;
        // Sizes are packed in ascending order of set number with no gaps for sets left out; the
        // answered mask tells the caller which size belongs to which set.
        for (unsigned set = 0; set < 64; ++set) {
            if ((info.sset_mask & (std::uint64_t{1} << set)) == 0) continue;
            if (set == ETH_SS_STATS && d.hasCounters) sizes.push_back(static_cast<std::uint32_t>(d.counters.size()));
            else if (set == ETH_SS_TEST && !d.testNames.empty())
                sizes.push_back(static_cast<std::uint32_t>(d.testNames.size()));
            else
                continue;
            answered |= std::uint64_t{1} << set;
        }
        // Unsupported only for a driver with neither set. One that has just counters, asked for
        // tests, succeeds with an empty mask.
        if (answered == 0 && !d.hasCounters && d.testNames.empty()) return EOPNOTSUPP;
        if (!Fits(sizeof info, sizes.size() * 4, size)) return EFAULT;
        info.sset_mask = answered;
        Write(command, info);
        if (!sizes.empty()) std::memcpy(After(command, sizeof info), sizes.data(), sizes.size() * 4);
        return 0;
    }
    case ETHTOOL_GSTRINGS: {
        auto strings = Read<ethtool_gstrings>(command);
        std::vector<std::string> names;
        if (strings.string_set == ETH_SS_STATS && d.hasCounters)
            for (const auto& counter : d.counters) names.push_back(counter.first);
        else if (strings.string_set == ETH_SS_TEST && !d.testNames.empty())
            names = d.testNames;
        else
            return EOPNOTSUPP;
        if (!Fits(sizeof strings, names.size() * ETH_GSTRING_LEN, size)) return EFAULT;
        strings.len = static_cast<std::uint32_t>(names.size());
        Write(command, strings);
        for (std::size_t i = 0; i < names.size(); ++i)
            PutName(After(command, sizeof strings) + i * ETH_GSTRING_LEN, names[i]);
        // Runs after the names are written, so a counter added here is missing from them but
        // counted by the next ETHTOOL_GSTATS, which then needs 8 bytes more.
        if (strings.string_set == ETH_SS_STATS && d.betweenNamesAndValues) d.betweenNamesAndValues(d);
        return 0;
    }
    case ETHTOOL_GSTATS: {
        if (!d.hasCounters) return EOPNOTSUPP;
        auto stats = Read<ethtool_stats>(command);
        if (!Fits(sizeof stats, d.counters.size() * 8, size)) return EFAULT;
        stats.n_stats = static_cast<std::uint32_t>(d.counters.size());
        Write(command, stats);
        for (std::size_t i = 0; i < d.counters.size(); ++i)
            std::memcpy(After(command, sizeof stats) + i * 8, &d.counters[i].second, 8);
        return 0;
    }
    case ETHTOOL_TEST: {
        if (d.testNames.empty()) return EOPNOTSUPP;
        // A scripted errno means the command itself failed: no flags and no values are written.
        if (d.testAnswer != 0) return d.testAnswer;
        auto test = Read<ethtool_test>(command);
        if (!Fits(sizeof test, d.testNames.size() * 8, size)) return EFAULT;
        test.len = static_cast<std::uint32_t>(d.testNames.size());
        // A failed self-test is still an answered command: the flag is added to the request's own
        // flags and the call returns 0.
        if (d.testFails) test.flags |= ETH_TEST_FL_FAILED;
        Write(command, test);
        for (std::size_t i = 0; i < d.testNames.size(); ++i) {
            // Tests without a scripted value report 0, so testValues may be shorter than
            // testNames.
            std::uint64_t value = i < d.testValues.size() ? d.testValues[i] : 0;
            std::memcpy(After(command, sizeof test) + i * 8, &value, 8);
        }
        return 0;
    }
    default:
        return EOPNOTSUPP;
    }
}
