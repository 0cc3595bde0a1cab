// The adapter record's bytes from its fields and back. Parsing reads each line loosely
// and then demands that formatting the fields again gives the very same bytes, so a file
// with other spacing, other digits or lines in another order never passes as a station's.
#include "formats/adapter_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeading = "keldo-adapter 1";
constexpr std::string_view kUnknown = "-";
constexpr std::size_t kStationDigits = 6;
constexpr std::size_t kLongestInterfaceName = 15;  // the kernel's IFNAMSIZ less its NUL
constexpr std::int64_t kLargestLinkNumber = std::numeric_limits<std::int32_t>::max();
constexpr std::array<std::string_view, 8> kLinkStates = {
    "-", "up", "down", "unknown", "dormant", "lowerlayerdown", "notpresent", "testing",
};
constexpr std::size_t kLineCount = 10 + kAdapterCounterCount + 1;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Printable code page 437 with blanks inside: what a name from the ID lists becomes.
bool IsText(std::string_view text) {
    if (text.empty() || text.size() > kLongestAdapterText || text.front() == ' ' || text.back() == ' ') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b != 0x7F;
    });
}

// Printable ASCII without blanks: driver names, bus kinds and addresses.
bool IsWord(std::string_view word, std::size_t longest = kLongestAdapterText) {
    if (word.empty() || word.size() > longest) return false;
    return std::all_of(word.begin(), word.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool IsStation(std::string_view station) {
    return station.size() == kStationDigits && std::all_of(station.begin(), station.end(), IsHexDigit);
}

bool IsInterface(std::string_view name) {
    return IsWord(name, kLongestInterfaceName) && name.find('/') == std::string_view::npos;
}

bool IsIds(std::string_view ids) {
    if (ids == kUnknown) return true;
    if (ids.size() != 9 || ids[4] != ':') return false;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i != 4 && !IsHexDigit(ids[i])) return false;
    return true;
}

bool IsLinkNumber(const std::optional<std::int64_t>& value) {
    return !value || (*value >= 0 && *value <= kLargestLinkNumber);
}

bool IsLink(const AdapterLink& link) {
    return std::find(kLinkStates.begin(), kLinkStates.end(), link.state) != kLinkStates.end() &&
           IsLinkNumber(link.speed) && IsLinkNumber(link.mtu);
}

bool IsTime(const AdapterRecordTime& t) {
    auto within = [](int value, int highest) { return value >= 0 && value <= highest; };
    return within(t.year, 9999) && within(t.month, 99) && within(t.day, 99) && within(t.hour, 99) &&
           within(t.minute, 99) && within(t.second, 99);
}

bool CanFormat(const AdapterRecord& r) {
    return IsStation(r.station) && IsInterface(r.interface) && IsText(r.adapter) && IsWord(r.driver) &&
           IsWord(r.busKind) && IsWord(r.busAddress) && IsIds(r.ids) && IsAdapterRecordMac(r.mac) && IsLink(r.linkAtStart) &&
           IsLink(r.linkNow) && IsTime(r.written);
}

template <typename Number>
std::string NumberText(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : std::string(kUnknown);
}

std::string_view DuplexText(AdapterDuplex duplex) {
    switch (duplex) {
    case AdapterDuplex::kFull: return "full";
    case AdapterDuplex::kHalf: return "half";
    case AdapterDuplex::kUnknown: break;
    }
    return kUnknown;
}

std::string LinkLine(std::string_view key, const AdapterLink& link) {
    std::string line(key);
    line += " state=" + link.state;
    line += " carrier=" + (link.carrier ? std::string(*link.carrier ? "1" : "0") : std::string(kUnknown));
    line += " speed=" + NumberText(link.speed);
    line += " duplex=" + std::string(DuplexText(link.duplex));
    line += " mtu=" + NumberText(link.mtu);
    return line;
}

std::string TimeText(const AdapterRecordTime& t) {
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text.data();
}

// Reading back: every helper takes the text after its key and fills one field loosely;
// the byte-for-byte comparison afterwards settles what is exact.

bool TakePrefix(std::string_view& rest, std::string_view prefix) {
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    return true;
}

// The text up to the next blank (or the end), moving past the blank.
std::string_view TakeWord(std::string_view& rest) {
    std::size_t end = std::min(rest.find(' '), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return word;
}

template <typename Number>
bool ReadNumber(std::string_view text, std::optional<Number>& value) {
    if (text == kUnknown) {
        value.reset();
        return true;
    }
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    Number number{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    value = number;
    return true;
}

bool ReadField(std::string_view& rest, std::string_view name, std::string_view& value) {
    std::string_view field = TakeWord(rest);
    if (!TakePrefix(field, name) || !TakePrefix(field, "=")) return false;
    value = field;
    return true;
}

bool ReadLink(std::string_view rest, AdapterLink& link) {
    std::string_view state, carrier, speed, duplex, mtu;
    if (!ReadField(rest, "state", state) || !ReadField(rest, "carrier", carrier) || !ReadField(rest, "speed", speed) ||
        !ReadField(rest, "duplex", duplex) || !ReadField(rest, "mtu", mtu) || !rest.empty())
        return false;
    link.state = std::string(state);
    if (carrier == "1" || carrier == "0")
        link.carrier = carrier == "1";
    else if (carrier != kUnknown)
        return false;
    link.duplex = duplex == "full" ? AdapterDuplex::kFull : duplex == "half" ? AdapterDuplex::kHalf : AdapterDuplex::kUnknown;
    return ReadNumber(speed, link.speed) && ReadNumber(mtu, link.mtu);
}

bool ReadCounter(std::string_view rest, std::string_view name, AdapterCounter& counter) {
    std::string_view start, now, growth;
    if (TakeWord(rest) != name || !ReadField(rest, "start", start) || !ReadField(rest, "now", now) ||
        !ReadField(rest, "growth", growth) || !rest.empty())
        return false;
    std::optional<std::uint64_t> grown;
    if (!ReadNumber(start, counter.start) || !ReadNumber(now, counter.now) || !ReadNumber(growth, grown) || !grown)
        return false;
    counter.growth = *grown;
    return true;
}

bool ReadTime(std::string_view text, AdapterRecordTime& t) {
    std::array<int*, 6> parts = {&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second};
    constexpr std::array<char, 6> kAfter = {'-', '-', ' ', ':', ':', '\0'};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t end = kAfter[i] == '\0' ? text.size() : text.find(kAfter[i]);
        if (end == std::string_view::npos || end == 0 || end > 4) return false;
        std::optional<int> value;
        if (!ReadNumber(text.substr(0, end), value) || !value) return false;
        *parts[i] = *value;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return true;
}

bool ReadFields(const std::vector<std::string_view>& lines, AdapterRecord& r) {
    if (lines.size() != kLineCount || lines[0] != kHeading) return false;
    auto keyed = [&](std::size_t index, std::string_view key, std::string_view& value) {
        value = lines[index];
        return TakePrefix(value, key) && TakePrefix(value, " ");
    };
    std::string_view station, interface, adapter, driver, bus, ids, mac, linkAtStart, linkNow, written;
    if (!keyed(1, "station", station) || !keyed(2, "interface", interface) || !keyed(3, "adapter", adapter) ||
        !keyed(4, "driver", driver) || !keyed(5, "bus", bus) || !keyed(6, "ids", ids) || !keyed(7, "mac", mac) ||
        !keyed(8, "link-start", linkAtStart) || !keyed(9, "link-now", linkNow) ||
        !keyed(kLineCount - 1, "written", written))
        return false;
    r.station = std::string(station);
    r.interface = std::string(interface);
    r.adapter = std::string(adapter);
    r.driver = std::string(driver);
    r.busKind = std::string(TakeWord(bus));
    r.busAddress = std::string(bus);
    r.ids = std::string(ids);
    r.mac = std::string(mac);
    if (!ReadLink(linkAtStart, r.linkAtStart) || !ReadLink(linkNow, r.linkNow) || !ReadTime(written, r.written))
        return false;
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        std::string_view counter;
        if (!keyed(10 + i, "counter", counter) || !ReadCounter(counter, kAdapterCounterNames[i], r.counters[i]))
            return false;
    }
    return true;
}

}  // namespace

std::string FormatAdapterRecord(const AdapterRecord& r) {
    if (!CanFormat(r)) return "";
    std::vector<std::string> lines = {
        std::string(kHeading),
        "station " + r.station,
        "interface " + r.interface,
        "adapter " + r.adapter,
        "driver " + r.driver,
        "bus " + r.busKind + " " + r.busAddress,
        "ids " + r.ids,
        "mac " + r.mac,
        LinkLine("link-start", r.linkAtStart),
        LinkLine("link-now", r.linkNow),
    };
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        const AdapterCounter& c = r.counters[i];
        lines.push_back("counter " + std::string(kAdapterCounterNames[i]) + " start=" + NumberText(c.start) +
                        " now=" + NumberText(c.now) + " growth=" + std::to_string(c.growth));
    }
    lines.push_back("written " + TimeText(r.written));
    std::string text;
    for (const std::string& line : lines) text += line + std::string(kLineEnd);
    return text.size() <= kLongestAdapterRecord ? text : "";
}

AdapterRecordProblem ParseAdapterRecord(std::string_view contents, AdapterRecord& record) {
    if (contents.empty()) return AdapterRecordProblem::kEmpty;
    if (contents.size() > kLongestAdapterRecord) return AdapterRecordProblem::kTooLong;
    std::vector<std::string_view> lines;
    std::string_view rest = contents;
    while (!rest.empty()) {
        std::size_t end = rest.find(kLineEnd);
        if (end == std::string_view::npos) return AdapterRecordProblem::kWrongFormat;
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + kLineEnd.size());
    }
    AdapterRecord parsed;
    if (!ReadFields(lines, parsed) || FormatAdapterRecord(parsed) != contents) return AdapterRecordProblem::kWrongFormat;
    record = parsed;
    return AdapterRecordProblem::kNone;
}

std::string_view DescribeAdapterRecordProblem(AdapterRecordProblem problem) {
    switch (problem) {
    case AdapterRecordProblem::kNone: return "an adapter record";
    case AdapterRecordProblem::kEmpty: return "empty";
    case AdapterRecordProblem::kTooLong: return "too long";
    case AdapterRecordProblem::kWrongFormat: return "not an adapter record";
    }
    return "not an adapter record";
}

bool IsAdapterRecordMac(std::string_view mac) {
    if (mac == kUnknown) return true;
    if (mac.size() != 17) return false;
    for (std::size_t i = 0; i < mac.size(); ++i)
        if (i % 3 == 2 ? mac[i] != ':' : !IsHexDigit(mac[i])) return false;
    return true;
}

std::uint64_t AdapterErrorGrowth(const std::array<AdapterCounter, kAdapterCounterCount>& counters) {
    return counters[kCounterRxErrors].growth + counters[kCounterTxErrors].growth + counters[kCounterRxMissed].growth;
}
