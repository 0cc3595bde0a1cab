// Growth is counted reading by reading: a counter that went back (a 32-bit counter that
// wrapped, a driver reset to zero) counts on from its new value, so a reset never turns
// errors into a negative growth, nor hides the errors that came after it.
#include "results/adapter_watch.h"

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

void TakeReading(const AdapterReading& reading) {
    AdapterWatch& watch = runState.adapter;
    watch.record.linkNow = reading.link;
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        AdapterCounter& counter = watch.record.counters[i];
        const std::optional<std::uint64_t>& value = reading.counters[i];
        counter.now = value;
        if (!value) continue;
        if (std::optional<std::uint64_t>& last = watch.lastKnown[i]; last)
            counter.growth += *value >= *last ? *value - *last : *value;
        watch.lastKnown[i] = value;
    }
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
    std::string content = FormatAdapterRecord(watch.record);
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
    AdapterReading reading;
    if (CurrentNetworkAdapter().ReadLink(watch.interface, reading)) {
        TakeStateFromCarrier(reading.link);
        TakeReading(reading);
        record.linkAtStart = reading.link;
        for (std::size_t i = 0; i < kAdapterCounterCount; ++i) record.counters[i].start = reading.counters[i];
    }
    ShowAdapterLine();
    ReserveAdapterFileRoom();
    RecordIfDue(true);
}

void WatchAdapter() {
    AdapterWatch& watch = runState.adapter;
    if (watch.interface.empty()) return;
    // An adapter that went away (a USB adapter pulled) keeps its growth and shows no link.
    AdapterReading reading;
    if (!CurrentNetworkAdapter().ReadLink(watch.interface, reading)) reading = {};
    TakeReading(reading);
    ShowAdapterLine();
    RecordIfDue(false);
}
