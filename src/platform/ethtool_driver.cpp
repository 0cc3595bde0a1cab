// The ethtool requests, each a structure followed by room the kernel fills. The kernel
// writes as many strings or values as the driver has at that moment, whatever count the
// request names, so the room is the count learnt just before with some to spare, and an
// answer whose count differs from it is asked again once, then given up.
#include "platform/ethtool_driver.h"

#include <linux/ethtool.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Beyond any driver's counters: a count larger is no count to trust.
constexpr std::uint32_t kLargestStringSet = 16384;
// Counts whole rounds of the statistics request: a changed count sends the next round back to
// asking the size of the set.
constexpr int kAttempts = 2;
// The kernel's own limit for link mode masks (a signed byte of 32-bit words).
constexpr std::size_t kMostMaskWords = 127;

// ethtool's names of the link modes, by bit, as linux/ethtool.h numbers them.
constexpr auto kLinkModeNames = std::to_array<std::string_view>({
    "10baseT/Half", "10baseT/Full", "100baseT/Half", "100baseT/Full", "1000baseT/Half", "1000baseT/Full",
    "Autoneg", "TP", "AUI", "MII", "FIBRE", "BNC", "10000baseT/Full", "Pause", "Asym_Pause", "2500baseX/Full",
    "Backplane", "1000baseKX/Full", "10000baseKX4/Full", "10000baseKR/Full", "10000baseR_FEC",
    "20000baseMLD2/Full", "20000baseKR2/Full", "40000baseKR4/Full", "40000baseCR4/Full", "40000baseSR4/Full",
    "40000baseLR4/Full", "56000baseKR4/Full", "56000baseCR4/Full", "56000baseSR4/Full", "56000baseLR4/Full",
    "25000baseCR/Full", "25000baseKR/Full", "25000baseSR/Full", "50000baseCR2/Full", "50000baseKR2/Full",
    "100000baseKR4/Full", "100000baseSR4/Full", "100000baseCR4/Full", "100000baseLR4_ER4/Full",
    "50000baseSR2/Full", "1000baseX/Full", "10000baseCR/Full", "10000baseSR/Full", "10000baseLR/Full",
    "10000baseLRM/Full", "10000baseER/Full", "2500baseT/Full", "5000baseT/Full", "FEC_NONE", "FEC_RS", "FEC_BASER",
    "50000baseKR/Full", "50000baseSR/Full", "50000baseCR/Full", "50000baseLR_ER_FR/Full", "50000baseDR/Full",
    "100000baseKR2/Full", "100000baseSR2/Full", "100000baseCR2/Full", "100000baseLR2_ER2_FR2/Full",
    "100000baseDR2/Full", "200000baseKR4/Full", "200000baseSR4/Full", "200000baseLR4_ER4_FR4/Full",
    "200000baseDR4/Full", "200000baseCR4/Full", "100baseT1/Full", "1000baseT1/Full", "400000baseKR8/Full",
    "400000baseSR8/Full", "400000baseLR8_ER8_FR8/Full", "400000baseDR8/Full", "400000baseCR8/Full", "FEC_LLRS",
    "100000baseKR/Full", "100000baseSR/Full", "100000baseLR_ER_FR/Full", "100000baseCR/Full", "100000baseDR/Full",
    "200000baseKR2/Full", "200000baseSR2/Full", "200000baseLR2_ER2_FR2/Full", "200000baseDR2/Full",
    "200000baseCR2/Full", "400000baseKR4/Full", "400000baseSR4/Full", "400000baseLR4_ER4_FR4/Full",
    "400000baseDR4/Full", "400000baseCR4/Full", "100baseFX/Half", "100baseFX/Full", "10baseT1L/Full",
});

// Room for a request: its structure, then room of `extra` bytes, aligned for the
// 64-bit values that may follow.
class Request {
public:
    // The size is rounded up to whole 64-bit words, which the vector starts at zero, so room a
    // driver leaves unwritten reads as 0. For the set-size request, 16 bytes of structure and 4 of
    // room make (16 + 4 + 7) / 8 = 3 words, 24 bytes.
    Request(std::size_t header, std::size_t extra) : header_(header), words_((header + extra + 7) / 8) {}
    void* data() { return words_.data(); }
    std::size_t size() const { return words_.size() * 8; }
    template <typename Header>
    void Put(const Header& h) {
        std::memcpy(words_.data(), &h, sizeof h);
    }
    template <typename Header>
    Header Get() const {
        Header h{};
        std::memcpy(&h, words_.data(), sizeof h);
        return h;
    }
    // The offset need not be a multiple of 8 (it is 12 for the strings request), so readers take
    // single bytes or copy values out with memcpy.
    const std::uint8_t* After() const { return reinterpret_cast<const std::uint8_t*>(words_.data()) + header_; }

private:
    std::size_t header_;
    std::vector<std::uint64_t> words_;
};

// Half the count again plus 64: 100 counters get room for 214, and an empty set still gets 64.
// With SetSize's limit of 16384 the largest result is 24640.
std::size_t RoomFor(std::uint32_t count) { return std::size_t{count} + count / 2 + 64; }

// A text that fills its whole field may have no terminating zero, so the search for one stops at
// the field's end.
std::string TextOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The number of strings in a set; nothing where the driver has no such set.
std::optional<std::uint32_t> SetSize(EthtoolCalls& calls, const std::string& interface, std::uint32_t set) {
    Request request(sizeof(ethtool_sset_info), sizeof(std::uint32_t));
    ethtool_sset_info info{};
    info.cmd = ETHTOOL_GSSET_INFO;
    info.sset_mask = std::uint64_t{1} << set;
    request.Put(info);
    if (calls.Call(interface, request.data(), request.size()) != 0) return std::nullopt;
    info = request.Get<ethtool_sset_info>();
    // The kernel leaves in the mask just the sets the driver has, so a call that succeeds can
    // still mean there is no such set.
    if ((info.sset_mask & (std::uint64_t{1} << set)) == 0) return std::nullopt;
    std::uint32_t size = 0;
    std::memcpy(&size, request.After(), sizeof size);
    // Callers size their buffers by this count, so an absurd one is refused before anything is
    // allocated. A count of 0 passes and stays distinct from nothing.
    if (size > kLargestStringSet) return std::nullopt;
    return size;
}

// The set's strings, when the driver gives exactly `count` of them.
bool ReadStrings(EthtoolCalls& calls, const std::string& interface, std::uint32_t set, std::uint32_t count,
                 std::vector<std::string>& strings) {
    Request request(sizeof(ethtool_gstrings), RoomFor(count) * ETH_GSTRING_LEN);
    ethtool_gstrings header{};
    header.cmd = ETHTOOL_GSTRINGS;
    header.string_set = set;
    header.len = count;
    request.Put(header);
    if (calls.Call(interface, request.data(), request.size()) != 0) return false;
    if (request.Get<ethtool_gstrings>().len != count) return false;
    // Cleared only once the answer is accepted, so a failure leaves the caller's vector as it was.
    strings.clear();
    // Each name has a slot of ETH_GSTRING_LEN = 32 bytes however short it is: name 3 begins 96
    // bytes behind the header.
    for (std::uint32_t i = 0; i < count; ++i)
        strings.push_back(TextOf(reinterpret_cast<const char*>(request.After()) + std::size_t{i} * ETH_GSTRING_LEN,
                                 ETH_GSTRING_LEN));
    return true;
}

// The caller must first have checked that the answer's count equals `count`; that keeps the copy
// within the room made for it.
std::vector<std::uint64_t> ValuesAfter(const Request& request, std::uint32_t count) {
    std::vector<std::uint64_t> values(count);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (count > 0) std::memcpy(values.data(), request.After(), values.size() * sizeof(std::uint64_t));
    return values;
}

// Sends the same command twice: the first call learns how many words a mask has, the second names
// that number and brings the masks. A refusal or mismatch returns early, before anything in the
// reading is touched.
void ReadLinkSettings(EthtoolCalls& calls, const std::string& interface, DriverReading& reading) {
    // Three masks at the kernel's limit take 3 * 127 * 4 = 1524 bytes, so one buffer serves both
    // calls.
    Request request(sizeof(ethtool_link_settings), 3 * kMostMaskWords * sizeof(std::uint32_t));
    ethtool_link_settings settings{};
    settings.cmd = ETHTOOL_GLINKSETTINGS;
    request.Put(settings);
    // The first answer only names the size of the masks, as a negative count of words.
    if (calls.Call(interface, request.data(), request.size()) != 0) return;
    settings = request.Get<ethtool_link_settings>();
    if (settings.link_mode_masks_nwords >= 0) return;
    const auto words = static_cast<std::size_t>(-settings.link_mode_masks_nwords);
    // The negation above is done in int, so -128 becomes 128 without overflow and is refused here;
    // 127 is the most the signed byte sent back can hold.
    if (words > kMostMaskWords) return;
    settings.cmd = ETHTOOL_GLINKSETTINGS;
    settings.link_mode_masks_nwords = static_cast<std::int8_t>(words);
    request.Put(settings);
    if (calls.Call(interface, request.data(), request.size()) != 0) return;
    settings = request.Get<ethtool_link_settings>();
    // The place of each mask depends on the word count, so an answer with another count would be
    // cut at the wrong offsets.
    if (settings.link_mode_masks_nwords != static_cast<std::int8_t>(words)) return;
    reading.linkSettingsRead = true;
    // A value that is neither of the two is not taken for off: autoneg then keeps what the reset
    // reading holds.
    if (settings.autoneg == AUTONEG_ENABLE || settings.autoneg == AUTONEG_DISABLE)
        reading.autoneg = settings.autoneg == AUTONEG_ENABLE;
    // The masks: supported, advertised, then the link partner's.
    std::vector<std::uint32_t> partner(words);
    // With 3 words to a mask, the partner's begins 2 * 3 * 4 = 24 bytes behind the structure.
    std::memcpy(partner.data(), request.After() + 2 * words * sizeof(std::uint32_t), words * sizeof(std::uint32_t));
    for (std::size_t bit = 0; bit < words * 32; ++bit) {
        // Bit 47, for example, is bit 15 of word 1 and is named 2500baseT/Full.
        if ((partner[bit / 32] & (std::uint32_t{1} << (bit % 32))) == 0) continue;
        // The table ends at bit 92, so a mode beyond it is still reported, by number: bit 93
        // becomes "bit93".
        reading.partnerModes.push_back(bit < kLinkModeNames.size() ? std::string(kLinkModeNames[bit])
                                                                   : "bit" + std::to_string(bit));
    }
}

}  // namespace

bool ReadDriverThrough(EthtoolCalls& calls, const std::string& interface, DriverReading& reading) {
    reading = {};
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    if (calls.Call(interface, &info, sizeof info) == 0) {
        reading.informed = true;
        reading.driver = TextOf(info.driver, sizeof info.driver);
        reading.version = TextOf(info.version, sizeof info.version);
        reading.firmware = TextOf(info.fw_version, sizeof info.fw_version);
        reading.busInfo = TextOf(info.bus_info, sizeof info.bus_info);
    }
    // Asked even when the driver information was refused, since either of the two is enough for
    // success. The self-test count below has no say in the result.
    ReadLinkSettings(calls, interface, reading);
    reading.selfTests = SetSize(calls, interface, ETH_SS_TEST).value_or(0);
    return reading.informed || reading.linkSettingsRead;
}

bool ReadDriverStatisticsThrough(EthtoolCalls& calls, const std::string& interface, DriverStatistics& statistics) {
    statistics = {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::optional<std::uint32_t> count = SetSize(calls, interface, ETH_SS_STATS);
        if (!count) return false;
        std::vector<std::string> names;
        // A failed names request uses up a round, while a refused values request below ends the
        // reading at once.
        if (!ReadStrings(calls, interface, ETH_SS_STATS, *count, names)) continue;
        Request request(sizeof(ethtool_stats), RoomFor(*count) * sizeof(std::uint64_t));
        ethtool_stats header{};
        header.cmd = ETHTOOL_GSTATS;
        header.n_stats = *count;
        request.Put(header);
        if (calls.Call(interface, request.data(), request.size()) != 0) return false;
        // Names and values are paired by index, so a count that moved between the requests could
        // put values under the wrong names. No counter has been stored yet, so the next round
        // starts clean.
        if (request.Get<ethtool_stats>().n_stats != *count) continue;
        std::vector<std::uint64_t> values = ValuesAfter(request, *count);
        for (std::uint32_t i = 0; i < *count; ++i) statistics.counters.emplace_back(names[i], values[i]);
        return true;
    }
    return false;
}

SelfTestReading RunOnlineSelfTestThrough(EthtoolCalls& calls, const std::string& interface) {
    SelfTestReading reading;
    std::optional<std::uint32_t> count = SetSize(calls, interface, ETH_SS_TEST);
    // A missing set and an empty one both return the reading as constructed, not as an error.
    if (!count || *count == 0) return reading;
    std::vector<std::string> names;
    // Unlike the statistics, the self-test gets no second round: a changed count is an error
    // straight away.
    if (!ReadStrings(calls, interface, ETH_SS_TEST, *count, names)) {
        reading.outcome = AdapterSelfTest::kError;
        return reading;
    }
    Request request(sizeof(ethtool_test), RoomFor(*count) * sizeof(std::uint64_t));
    ethtool_test header{};
    header.cmd = ETHTOOL_TEST;
    header.flags = 0;  // online only: the offline test takes the link down
    header.len = *count;
    request.Put(header);
    const int answer = calls.Call(interface, request.data(), request.size());
    // A driver that names tests but cannot run them gives the same untouched reading as one
    // without tests.
    if (answer == EOPNOTSUPP) return reading;
    header = request.Get<ethtool_test>();
    if (answer != 0 || header.len != *count) {
        reading.outcome = AdapterSelfTest::kError;
        return reading;
    }
    // An answer of 0 says only that the test ran; the verdict is a flag the driver sets in the
    // field that carried the request's flags.
    reading.outcome = (header.flags & ETH_TEST_FL_FAILED) != 0 ? AdapterSelfTest::kFailed : AdapterSelfTest::kPassed;
    std::vector<std::uint64_t> values = ValuesAfter(request, *count);
    for (std::uint32_t i = 0; i < *count; ++i) reading.results.emplace_back(names[i], values[i]);
    return reading;
}
