// Growth is counted reading by reading: a counter that went back (a 32-bit counter that
// wrapped, a driver reset to zero) counts on from its new value, so a reset never turns
// errors into a negative growth, nor hides the errors that came after it. The driver's
// counters are kept by name, as it may offer others later (queues added or taken away):
// one that is gone keeps its growth and reads "-", one that comes is added while there
// is room, with no start.
#include "results/adapter_watch.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/adapter_name.h"
#include "platform/file_service.h"
#include "platform/network_adapter.h"
#include "results/adapter_file.h"
#include "screen/adapter_line.h"
#include "state/run_state.h"
#include "station/network_shell.h"

namespace {

// The record is written at least this often, so its time says the station still watches.
constexpr std::int32_t kRewriteSeconds = 60;

// A word the record can hold, or "-".
std::string WordOrUnknown(const std::string& text) {
    bool plain = !text.empty() && text.size() <= kLongestAdapterText;
    for (char c : text) plain = plain && c > 0x20 && c < 0x7F;
    return plain ? text : "-";
}

void TakeIdentity(const AdapterIdentity& identity) {
    AdapterWatch& watch = runState.adapter;
    AdapterRecord& record = watch.record;
    watch.name = AdapterNameFrom(identity);
    record.adapter = watch.name.empty() ? "-" : watch.name;
    record.driver = WordOrUnknown(identity.driver);
    record.busKind = WordOrUnknown(identity.busKind);
    record.busAddress = WordOrUnknown(identity.busAddress);
    std::string ids = AdapterIdsText(identity);
    record.ids = ids.empty() ? "-" : ids;
    // A longer hardware address (InfiniBand) is no MAC the record can hold.
    record.mac = IsAdapterRecordMac(identity.mac) ? identity.mac : "-";
}

void CountOn(AdapterCounter& counter, std::optional<std::uint64_t>& last, const std::optional<std::uint64_t>& value) {
    counter.now = value;
    if (!value) return;
    if (last) counter.growth += *value >= *last ? *value - *last : *value;
    last = value;
}

void TakeReading(const AdapterReading& reading) {
    AdapterWatch& watch = runState.adapter;
    watch.record.linkNow = reading.link;
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i)
        CountOn(watch.record.counters[i], watch.lastKnown[i], reading.counters[i]);
    for (std::size_t i = 0; i < kAerCounterCount; ++i) CountOn(watch.record.aer[i], watch.aerLastKnown[i], reading.aer[i]);
}

void TakeDriverFacts(const DriverReading& reading) {
    DriverFacts& facts = runState.adapter.record.facts;
    if (reading.informed) {
        facts.driver = DriverTextFrom(reading.driver);
        facts.version = DriverTextFrom(reading.version);
        facts.firmware = DriverTextFrom(reading.firmware);
        facts.busInfo = DriverTextFrom(reading.busInfo);
    }
    if (reading.autoneg) facts.autoneg = *reading.autoneg ? AdapterAutoneg::kOn : AdapterAutoneg::kOff;
    if (reading.linkSettingsRead) {
        const std::size_t kept = std::min(reading.partnerModes.size(), kMostPartnerModes);
        facts.partnerModes.emplace(reading.partnerModes.begin(),
                                   reading.partnerModes.begin() + static_cast<std::ptrdiff_t>(kept));
    }
}

void TakeSelfTest(const SelfTestReading& reading) {
    DriverFacts& facts = runState.adapter.record.facts;
    facts.selfTest = reading.outcome;
    if (reading.outcome != AdapterSelfTest::kPassed && reading.outcome != AdapterSelfTest::kFailed) return;
    for (const auto& [given, value] : reading.results) {
        if (facts.selfTestResults.size() == kMostSelfTestResults) break;
        std::string name = DriverCounterNameFrom(given);
        if (name.empty()) name = "test" + std::to_string(facts.selfTestResults.size() + 1);
        facts.selfTestResults.push_back({name, value});
    }
}

// `statistics` null: the driver gave none this time.
void TakeDriverStatistics(const DriverStatistics* statistics, bool atStart) {
    AdapterWatch& watch = runState.adapter;
    std::vector<DriverCounter>& kept = watch.record.driverCounters;
    std::unordered_map<std::string, std::size_t> keptAt;
    for (std::size_t i = 0; i < kept.size(); ++i) keptAt.emplace(kept[i].name, i);
    std::vector<bool> seen(kept.size(), false);
    if (statistics) {
        watch.record.driverCountersOffered = statistics->counters.size();
        std::unordered_set<std::string> named;
        for (const auto& [given, value] : statistics->counters) {
            std::string name = DriverCounterNameFrom(given);
            // Two names that are made the same keep the first.
            if (name.empty() || !named.insert(name).second) continue;
            auto at = keptAt.find(name);
            if (at == keptAt.end()) {
                if (kept.size() == kMostDriverCounters) continue;
                kept.push_back({name, {atStart ? std::optional<std::uint64_t>(value) : std::nullopt, value, 0}});
                watch.driverLastKnown.push_back(value);
                seen.push_back(true);
                continue;
            }
            CountOn(kept[at->second].counter, watch.driverLastKnown[at->second], value);
            seen[at->second] = true;
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!seen[i]) kept[i].counter.now.reset();
}

// The record as it counts for a change: the driver's counters of traffic move with
// every cycle and are brought up to date with the minute's writing only.
std::string RecordForChange(AdapterRecord record) {
    const std::string& driver = record.facts.driver != "-" ? record.facts.driver : record.driver;
    for (DriverCounter& c : record.driverCounters) {
        if (IsDriverErrorCounter(driver, c.name)) continue;
        c.counter.now = c.counter.start;
        c.counter.growth = 0;
    }
    return FormatAdapterRecord(record);
}

// At start-up the operational state lags the carrier by up to a second: a link that
// has its carrier is up, as the adapter line on the screen already takes it.
void TakeStateFromCarrier(AdapterLink& link) {
    if (link.carrier) link.state = *link.carrier ? "up" : "down";
}

AdapterRecordTime ServerTimeNow() {
    const ServerDateTime& now = runState.serverNow;
    return {now.century * 100 + now.year, now.month, now.day, now.hour, now.minute, now.second};
}

// Written when it changed, and at least once a minute; the time alone is no change.
void RecordIfDue(bool force) {
    AdapterWatch& watch = runState.adapter;
    watch.record.written = {};
    std::string content = RecordForChange(watch.record);
    std::int32_t now = StationSeconds();
    auto since = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                           static_cast<std::uint32_t>(watch.lastWriteSeconds));
    if (!force && content == watch.lastWritten && since >= 0 && since < kRewriteSeconds) return;
    watch.record.written = ServerTimeNow();
    if (!WriteAdapterFile(watch.record)) return;
    watch.lastWritten = content;
    watch.lastWriteSeconds = now;
}

}  // namespace

void StartAdapterWatch() {
    AdapterWatch& watch = runState.adapter;
    watch.interface = CurrentNetworkShell().TrafficInterface();
    if (watch.interface.empty()) return;
    AdapterRecord& record = watch.record;
    record.station = runState.BOARDNR;
    record.interface = watch.interface;
    AdapterIdentity identity;
    if (CurrentNetworkAdapter().ReadIdentity(watch.interface, identity)) TakeIdentity(identity);
    DriverReading driver;
    if (CurrentNetworkAdapter().ReadDriver(watch.interface, driver)) TakeDriverFacts(driver);
    if (runState.SELFTEST) TakeSelfTest(CurrentNetworkAdapter().RunOnlineSelfTest(watch.interface));
    AdapterReading reading;
    if (CurrentNetworkAdapter().ReadLink(watch.interface, reading)) {
        TakeStateFromCarrier(reading.link);
        TakeReading(reading);
        record.linkAtStart = reading.link;
        for (std::size_t i = 0; i < kAdapterCounterCount; ++i) record.counters[i].start = reading.counters[i];
        for (std::size_t i = 0; i < kAerCounterCount; ++i) record.aer[i].start = reading.aer[i];
    }
    DriverStatistics statistics;
    const bool counted = CurrentNetworkAdapter().ReadDriverStatistics(watch.interface, statistics);
    TakeDriverStatistics(counted ? &statistics : nullptr, true);
    ShowAdapterLine();
    // Room for twice the first record, as its numbers grow: the bound of a record with
    // hundreds of counters would be a needless write for the many that have a few.
    ReserveAdapterFileRoom(2 * FormatAdapterRecord(record).size());
    RecordIfDue(true);
}

void WatchAdapter() {
    AdapterWatch& watch = runState.adapter;
    if (watch.interface.empty()) return;
    // An adapter that went away (a USB adapter pulled) keeps its growth and shows no link.
    AdapterReading reading;
    if (!CurrentNetworkAdapter().ReadLink(watch.interface, reading)) reading = {};
    TakeReading(reading);
    DriverStatistics statistics;
    const bool counted = CurrentNetworkAdapter().ReadDriverStatistics(watch.interface, statistics);
    TakeDriverStatistics(counted ? &statistics : nullptr, false);
    ShowAdapterLine();
    RecordIfDue(false);
}
