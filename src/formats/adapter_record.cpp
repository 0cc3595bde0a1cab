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

// Turns an AdapterRecord into lines ended by CR LF and back. FormatAdapterRecord checks the fields
// first, then joins the lines, and gives an empty text for a record it cannot write.
// ParseAdapterRecord splits the text into lines, lets ReadFields fill a fresh record, and hands
// that to FormatAdapterRecord again. The field rules therefore stand in one place, the checks
// before formatting, and the readers may be loose. A line added or moved on the writing side needs
// the same change on the reading side, or no written record would parse.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadingOne = "keldo-adapter 1";
constexpr std::string_view kHeadingTwo = "keldo-adapter 2";
constexpr std::string_view kUnknown = "-";
constexpr std::size_t kStationDigits = 6;
constexpr std::size_t kLongestInterfaceName = 15;  // the kernel's IFNAMSIZ less its NUL
constexpr std::int64_t kLargestLinkNumber = std::numeric_limits<std::int32_t>::max();
// "-" stands among the states, so an unknown state passes IsLink as it is.
constexpr std::array<std::string_view, 8> kLinkStates = {
    "-", "up", "down", "unknown", "dormant", "lowerlayerdown", "notpresent", "testing",
};
constexpr std::size_t kFirstCounterLine = 10;
// The 1 at the end is the "written" line, which closes a record of either version.
constexpr std::size_t kLineCountOne = kFirstCounterLine + kAdapterCounterCount + 1;
constexpr std::size_t kLongestPartnerMode = 32;
// The position of a word is the number of its AdapterSelfTest value: reading and writing both cast
// between the two, so the order here must follow the enum.
constexpr auto kSelfTestWords = std::to_array<std::string_view>({"not-run", "none", "passed", "failed", "error"});

// The longest record there can be: version 1's lines, the driver's texts, its partner
// modes, its tests and its counters at their longest.
constexpr std::size_t kLongestNumber = 20;
// The text holds the fixed parts with the line end; the name and three numbers of up to 20 digits
// come on top.
constexpr std::size_t kLongestCounterLine =
    std::string_view("driver-counter  start= now= growth=\r\n").size() + kLongestDriverName + 3 * kLongestNumber;
static_assert(2048 + 4 * (20 + kLongestDriverText) + (20 + kMostPartnerModes * (kLongestPartnerMode + 1)) +
                      kMostSelfTestResults * (20 + kLongestDriverName + kLongestNumber) + kAerCounterCount * 80 +
                      kMostDriverCounters * kLongestCounterLine <=
                  kLongestAdapterRecord,
              "a record at its longest must fit");
// "partner-modes" takes 13 characters, and each mode adds a blank and its own length. A line over
// the limit would make FormatAdapterRecord give up the whole record.
static_assert(16 + kMostPartnerModes * (kLongestPartnerMode + 1) <= kLongestAdapterLine);

// Capital A to F are refused, so an ID or address has a single spelling in the file.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Printable code page 437 with blanks inside: what a name from the ID lists becomes.
bool IsText(std::string_view text) {
    // A blank at either end is refused, because in the file it could hardly be told from the
    // separator after the key.
    if (text.empty() || text.size() > kLongestAdapterText || text.front() == ' ' || text.back() == ' ') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        // As a signed char, bytes from 0x80 up would be negative and fail the comparison below;
        // the cast lets the upper half of the code page through.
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

// Either "-" or four hex digits, a colon and four more, as in "12ab:34cd": nine characters with
// the colon at index 4.
bool IsIds(std::string_view ids) {
    if (ids == kUnknown) return true;
    if (ids.size() != 9 || ids[4] != ':') return false;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i != 4 && !IsHexDigit(ids[i])) return false;
    return true;
}

// An absent number passes and is written as "-". A negative one must not, since ReadNumber takes
// digits alone and could not read it back.
bool IsLinkNumber(const std::optional<std::int64_t>& value) {
    return !value || (*value >= 0 && *value <= kLargestLinkNumber);
}

bool IsLink(const AdapterLink& link) {
    return std::find(kLinkStates.begin(), kLinkStates.end(), link.state) != kLinkStates.end() &&
           IsLinkNumber(link.speed) && IsLinkNumber(link.mtu);
}

// Keeps the width of the printed text, not the calendar: month 99 passes, but 100 would need a
// third digit and break the fixed layout.
bool IsTime(const AdapterRecordTime& t) {
    auto within = [](int value, int highest) { return value >= 0 && value <= highest; };
    return within(t.year, 9999) && within(t.month, 99) && within(t.day, 99) && within(t.hour, 99) &&
           within(t.minute, 99) && within(t.second, 99);
}

// What must hold before a record of either version is written. The bus kind has to be a word
// without blanks, because reading splits the bus line at its first blank.
bool CanFormat(const AdapterRecord& r) {
    return IsStation(r.station) && IsInterface(r.interface) && IsText(r.adapter) && IsWord(r.driver) &&
           IsWord(r.busKind) && IsWord(r.busAddress) && IsIds(r.ids) && IsAdapterRecordMac(r.mac) && IsLink(r.linkAtStart) &&
           IsLink(r.linkNow) && IsTime(r.written);
}

// Keeps unknown and zero apart: no value gives "-", a value of 0 gives "0".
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

// Gives, for example, "link-now state=up carrier=1 speed=1000 duplex=full mtu=1500". ReadLink
// expects the fields in just this order.
std::string LinkLine(std::string_view key, const AdapterLink& link) {
    std::string line(key);
    line += " state=" + link.state;
    line += " carrier=" + (link.carrier ? std::string(*link.carrier ? "1" : "0") : std::string(kUnknown));
    line += " speed=" + NumberText(link.speed);
    line += " duplex=" + std::string(DuplexText(link.duplex));
    line += " mtu=" + NumberText(link.mtu);
    return line;
}

// The text is 19 characters long for the values IsTime admits, so it fits the buffer; CanFormat
// has made that check before this runs.
std::string TimeText(const AdapterRecordTime& t) {
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text.data();
}

// Reading back: every helper takes the text after its key and fills one field loosely;
// the byte-for-byte comparison afterwards settles what is exact.

bool TakePrefix(std::string_view& rest, std::string_view prefix) {
    // substr shortens itself when the text is shorter than the prefix, so the comparison simply
    // fails; the text is then left as it was.
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    return true;
}

// The text up to the next blank (or the end), moving past the blank.
std::string_view TakeWord(std::string_view& rest) {
    // Without a blank, find gives npos, and the smaller of the two is the whole text. "a b" gives
    // "a" and leaves "b"; two blanks in a row give an empty word next time. A single trailing
    // blank disappears here and is noticed only when the record is compared byte for byte.
    std::size_t end = std::min(rest.find(' '), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return word;
}

// "-" succeeds with an empty value, so callers that need a number must also test the optional.
// When the text is refused, the value keeps what it had.
template <typename Number>
bool ReadNumber(std::string_view text, std::optional<Number>& value) {
    if (text == kUnknown) {
        value.reset();
        return true;
    }
    // The digits are checked first because from_chars would take a minus sign for signed types.
    // Twenty digits are enough for the largest 64-bit value, 18446744073709551615.
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    Number number{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Twenty digits can still be too large for the type; from_chars then reports an error. Leading
    // zeros pass: "007" reads as 7, is written back as "7", and so fails the comparison.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    value = number;
    return true;
}

// Takes one "name=value" word: with the name "speed", "speed=1000" gives "1000". The word is used
// up even when the name is wrong, so a caller gives up on failure and does not try another name.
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
    // For "-" the carrier is left as it stands in the fresh record. Any other word is refused
    // here.
    if (carrier == "1" || carrier == "0")
        link.carrier = carrier == "1";
    else if (carrier != kUnknown)
        return false;
    // An unexpected word also becomes kUnknown, but that is written as "-", so the comparison
    // refuses the record.
    link.duplex = duplex == "full" ? AdapterDuplex::kFull : duplex == "half" ? AdapterDuplex::kHalf : AdapterDuplex::kUnknown;
    return ReadNumber(speed, link.speed) && ReadNumber(mtu, link.mtu);
}

// Start and now may be "-", but the growth must be a number. It is stored as read and is not
// worked out or checked from the other two.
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
    // The character that ends each part; the NUL marks the seconds, which run to the end of the
    // text.
    constexpr std::array<char, 6> kAfter = {'-', '-', ' ', ':', ':', '\0'};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t end = kAfter[i] == '\0' ? text.size() : text.find(kAfter[i]);
        // A part has one to four characters. "7" in place of "07" is read as 7 here and refused
        // later, since it is written back with two digits.
        if (end == std::string_view::npos || end == 0 || end > 4) return false;
        std::optional<int> value;
        if (!ReadNumber(text.substr(0, end), value) || !value) return false;
        *parts[i] = *value;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return true;
}

// The driver's lines of version 2, from the first after the counters to the last before
// "written"; `next` moves past what they took.
bool ReadDriverLines(const std::vector<std::string_view>& lines, std::size_t& next, AdapterRecord& r) {
    // The last line, "written", belongs to ReadFields; keyed stops before it, so no loop below can
    // take it.
    const std::size_t end = lines.size() - 1;
    // Moves on only when the key and the blank after it match, so a failed try leaves the line for
    // the next key. The blank also keeps "selftest" from matching "selftest-result", and
    // "driver-counter" from matching "driver-counters".
    auto keyed = [&](std::string_view key, std::string_view& value) {
        if (next >= end) return false;
        value = lines[next];
        if (!TakePrefix(value, key) || !TakePrefix(value, " ")) return false;
        ++next;
        return true;
    };
    DriverFacts& f = r.facts;
    std::string_view driver, version, firmware, busInfo, autoneg, partner, selfTest, offered;
    if (!keyed("driver-name", driver) || !keyed("driver-version", version) || !keyed("firmware-version", firmware) ||
        !keyed("bus-info", busInfo) || !keyed("autoneg", autoneg) || !keyed("partner-modes", partner) ||
        !keyed("selftest", selfTest))
        return false;
    f.driver = std::string(driver);
    f.version = std::string(version);
    f.firmware = std::string(firmware);
    f.busInfo = std::string(busInfo);
    f.autoneg = autoneg == "on" ? AdapterAutoneg::kOn : autoneg == "off" ? AdapterAutoneg::kOff : AdapterAutoneg::kUnknown;
    // Three cases are kept apart: "-" leaves the list absent, "none" gives an empty list, and
    // anything else is split at the blanks.
    if (partner == "none") {
        f.partnerModes.emplace();
    } else if (partner != kUnknown) {
        f.partnerModes.emplace();
        // The loop may take one mode more than allowed, then stops. CanFormatDriverLines refuses
        // that list, so a long line is turned down without being read to its end.
        while (!partner.empty() && f.partnerModes->size() <= kMostPartnerModes)
            f.partnerModes->push_back(std::string(TakeWord(partner)));
    }
    auto state = std::find(kSelfTestWords.begin(), kSelfTestWords.end(), selfTest);
    if (state == kSelfTestWords.end()) return false;
    f.selfTest = static_cast<AdapterSelfTest>(state - kSelfTestWords.begin());
    std::string_view result;
    // The size is tested before keyed, so no line is used up once the loop is to end. As with the
    // partner modes, one result too many is let in and refused by CanFormatDriverLines.
    while (f.selfTestResults.size() <= kMostSelfTestResults && keyed("selftest-result", result)) {
        DriverTestResult test;
        test.name = std::string(TakeWord(result));
        std::optional<std::uint64_t> value;
        if (!ReadNumber(result, value) || !value) return false;
        test.value = *value;
        f.selfTestResults.push_back(test);
    }
    // All AER lines are required, in the order of kAerCounterNames, even where their values are
    // unknown.
    for (std::size_t i = 0; i < kAerCounterCount; ++i) {
        std::string_view aer;
        if (!keyed("aer", aer) || !ReadCounter(aer, kAerCounterNames[i], r.aer[i])) return false;
    }
    if (!keyed("driver-counters", offered)) return false;
    if (offered != kUnknown) {
        std::optional<std::size_t> kept;
        // "driver-counters 3 of 120" means that three counter lines follow and 120 were offered.
        // The limit on the first number is checked before the loop relies on it.
        if (!ReadNumber(TakeWord(offered), kept) || !kept || !TakePrefix(offered, "of ") ||
            !ReadNumber(offered, r.driverCountersOffered) || !r.driverCountersOffered || *kept > kMostDriverCounters)
            return false;
        for (std::size_t i = 0; i < *kept; ++i) {
            std::string_view line;
            if (!keyed("driver-counter", line)) return false;
            // The name is taken from a copy, because ReadCounter expects to find it at the front
            // of the line itself.
            std::string_view rest = line;
            DriverCounter counter;
            counter.name = std::string(TakeWord(rest));
            if (!ReadCounter(line, counter.name, counter.counter)) return false;
            r.driverCounters.push_back(counter);
        }
    }
    // Lines left over before "written" make the record wrong.
    return next == end;
}

bool ReadFields(const std::vector<std::string_view>& lines, AdapterRecord& r) {
    if (lines.empty()) return false;
    if (lines[0] == kHeadingOne) {
        // Version 1 has an exact number of lines. Version 2 needs at least as many, which keeps
        // the fixed indexes below within the vector.
        if (lines.size() != kLineCountOne) return false;
        // The version is set for version 1 alone; a version 2 record rests on the value a fresh
        // AdapterRecord starts with.
        r.version = 1;
    } else if (lines[0] != kHeadingTwo || lines.size() < kLineCountOne) {
        return false;
    }
    auto keyed = [&](std::size_t index, std::string_view key, std::string_view& value) {
        value = lines[index];
        return TakePrefix(value, key) && TakePrefix(value, " ");
    };
    std::string_view station, interface, adapter, driver, bus, ids, mac, linkAtStart, linkNow, written;
    if (!keyed(1, "station", station) || !keyed(2, "interface", interface) || !keyed(3, "adapter", adapter) ||
        !keyed(4, "driver", driver) || !keyed(5, "bus", bus) || !keyed(6, "ids", ids) || !keyed(7, "mac", mac) ||
        !keyed(8, "link-start", linkAtStart) || !keyed(9, "link-now", linkNow) ||
        !keyed(lines.size() - 1, "written", written))
        return false;
    r.station = std::string(station);
    r.interface = std::string(interface);
    r.adapter = std::string(adapter);
    r.driver = std::string(driver);
    // The first word is the kind and all the rest the address: "pci 0000:01:00.0" gives "pci" and
    // "0000:01:00.0".
    r.busKind = std::string(TakeWord(bus));
    r.busAddress = std::string(bus);
    r.ids = std::string(ids);
    r.mac = std::string(mac);
    if (!ReadLink(linkAtStart, r.linkAtStart) || !ReadLink(linkNow, r.linkNow) || !ReadTime(written, r.written))
        return false;
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        std::string_view counter;
        if (!keyed(kFirstCounterLine + i, "counter", counter) ||
            !ReadCounter(counter, kAdapterCounterNames[i], r.counters[i]))
            return false;
    }
    std::size_t next = kFirstCounterLine + kAdapterCounterCount;
    return r.version == 1 || ReadDriverLines(lines, next, r);
}

std::string CounterLine(std::string_view key, std::string_view name, const AdapterCounter& c) {
    return std::string(key) + " " + std::string(name) + " start=" + NumberText(c.start) + " now=" + NumberText(c.now) +
           " growth=" + std::to_string(c.growth);
}

// "-" and "none" are refused as modes because they would read back as an absent or an empty list.
// Blanks are refused because they separate the modes.
bool IsPartnerMode(std::string_view mode) {
    return !mode.empty() && mode.size() <= kLongestPartnerMode && mode != kUnknown && mode != "none" &&
           std::all_of(mode.begin(), mode.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '/' || c == '-';
           });
}

bool CanFormatDriverLines(const AdapterRecord& r) {
    const DriverFacts& f = r.facts;
    if (!IsDriverText(f.driver) || !IsDriverText(f.version) || !IsDriverText(f.firmware) || !IsDriverText(f.busInfo))
        return false;
    if (f.partnerModes && (f.partnerModes->size() > kMostPartnerModes ||
                           !std::all_of(f.partnerModes->begin(), f.partnerModes->end(), IsPartnerMode)))
        return false;
    // Results may go only with a test that passed or failed; with any other state the list must be
    // empty.
    const bool ran = f.selfTest == AdapterSelfTest::kPassed || f.selfTest == AdapterSelfTest::kFailed;
    if ((!ran && !f.selfTestResults.empty()) || f.selfTestResults.size() > kMostSelfTestResults ||
        !std::all_of(f.selfTestResults.begin(), f.selfTestResults.end(),
                     [](const DriverTestResult& t) { return IsDriverCounterName(t.name); }))
        return false;
    if (r.driverCounters.size() > kMostDriverCounters) return false;
    // Without the offered number the section is a single "-" line, so counters kept beside it
    // would be lost.
    if (!r.driverCountersOffered) return r.driverCounters.empty();
    std::vector<std::string_view> names;
    for (const DriverCounter& c : r.driverCounters) {
        if (!IsDriverCounterName(c.name)) return false;
        names.push_back(c.name);
    }
    // Sorting puts equal names next to each other, so one pass finds a duplicate. The views are
    // sorted, not the record, whose order is the order of the lines.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// Version 1 has no lines for these fields. FormatAdapterRecord refuses such a record when one of
// them is filled, rather than dropping it silently.
bool HasNoDriverLines(const AdapterRecord& r) {
    return r.facts == DriverFacts{} && r.aer == std::array<AdapterCounter, kAerCounterCount>{} &&
           !r.driverCountersOffered && r.driverCounters.empty();
}

// Writes the lines in the order ReadDriverLines takes them. CanFormatDriverLines must have passed
// first, since nothing is checked here.
void AddDriverLines(const AdapterRecord& r, std::vector<std::string>& lines) {
    const DriverFacts& f = r.facts;
    lines.push_back("driver-name " + f.driver);
    lines.push_back("driver-version " + f.version);
    lines.push_back("firmware-version " + f.firmware);
    lines.push_back("bus-info " + f.busInfo);
    lines.push_back(std::string("autoneg ") +
                    (f.autoneg == AdapterAutoneg::kOn ? "on" : f.autoneg == AdapterAutoneg::kOff ? "off" : "-"));
    std::string partner = "partner-modes";
    // The key stands without a blank so far; "-", "none" or each mode brings its own.
    if (!f.partnerModes) partner += " -";
    if (f.partnerModes && f.partnerModes->empty()) partner += " none";
    if (f.partnerModes)
        for (const std::string& mode : *f.partnerModes) partner += " " + mode;
    lines.push_back(partner);
    lines.push_back("selftest " + std::string(kSelfTestWords[static_cast<std::size_t>(f.selfTest)]));
    for (const DriverTestResult& test : f.selfTestResults)
        lines.push_back("selftest-result " + test.name + " " + std::to_string(test.value));
    for (std::size_t i = 0; i < kAerCounterCount; ++i) lines.push_back(CounterLine("aer", kAerCounterNames[i], r.aer[i]));
    if (!r.driverCountersOffered) {
        lines.push_back("driver-counters -");
        return;
    }
    lines.push_back("driver-counters " + std::to_string(r.driverCounters.size()) + " of " +
                    std::to_string(*r.driverCountersOffered));
    for (const DriverCounter& c : r.driverCounters) lines.push_back(CounterLine("driver-counter", c.name, c.counter));
}

}  // namespace

std::string FormatAdapterRecord(const AdapterRecord& r) {
    if (!CanFormat(r)) return "";
    // Version 1 must have no driver data, version 2 must have driver data that can be written, and
    // any other version is refused.
    if (r.version == 1 ? !HasNoDriverLines(r) : r.version != 2 || !CanFormatDriverLines(r)) return "";
    std::vector<std::string> lines = {
        std::string(r.version == 1 ? kHeadingOne : kHeadingTwo),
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
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i)
        lines.push_back(CounterLine("counter", kAdapterCounterNames[i], r.counters[i]));
    if (r.version == 2) AddDriverLines(r, lines);
    lines.push_back("written " + TimeText(r.written));
    std::string text;
    for (const std::string& line : lines) {
        // The limit applies without the line end, as it does in ParseAdapterRecord, so a line
        // accepted here is not too long there.
        if (line.size() > kLongestAdapterLine) return "";
        text += line + std::string(kLineEnd);
    }
    return text.size() <= (r.version == 1 ? 2048 : kLongestAdapterRecord) ? text : "";
}

// The caller's record is changed only when the result is kNone.
AdapterRecordProblem ParseAdapterRecord(std::string_view contents, AdapterRecord& record) {
    if (contents.empty()) return AdapterRecordProblem::kEmpty;
    if (contents.size() > kLongestAdapterRecord) return AdapterRecordProblem::kTooLong;
    std::vector<std::string_view> lines;
    std::string_view rest = contents;
    while (!rest.empty()) {
        std::size_t end = rest.find(kLineEnd);
        // The last line needs its CR LF as well; a text cut off in the middle of a line is refused
        // here.
        if (end == std::string_view::npos || end > kLongestAdapterLine) return AdapterRecordProblem::kWrongFormat;
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + kLineEnd.size());
    }
    AdapterRecord parsed;
    // An invalid field makes FormatAdapterRecord return an empty text, which cannot equal the
    // contents, as those are known not to be empty. One comparison thus covers both the field
    // rules and the exact spelling.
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
    // Indexes 2, 5, 8, 11 and 14 must be colons and the others lower-case hex digits.
    for (std::size_t i = 0; i < mac.size(); ++i)
        if (i % 3 == 2 ? mac[i] != ':' : !IsHexDigit(mac[i])) return false;
    return true;
}

// Adds up growths rather than counter readings; an unknown start or now does not matter, since a
// growth is always a number.
std::uint64_t AdapterErrorGrowth(const std::array<AdapterCounter, kAdapterCounterCount>& counters) {
    return counters[kCounterRxErrors].growth + counters[kCounterTxErrors].growth + counters[kCounterRxMissed].growth;
}

// Makes a text that IsDriverText accepts out of whatever a driver gave. It is cut at the first NUL
// and at the longest length, then unprintable characters become "?", then blanks at both ends go.
// "  abc " becomes "abc".
std::string DriverTextFrom(std::string_view given) {
    given = given.substr(0, std::min(given.find('\0'), given.size()));
    std::string text;
    for (char c : given.substr(0, kLongestDriverText)) {
        auto b = static_cast<unsigned char>(c);
        text += b >= 0x20 && b < 0x7F ? c : '?';
    }
    const std::size_t first = text.find_first_not_of(' ');
    // Nothing but blanks, or nothing at all, becomes "-", so the line in the file still has a
    // value.
    if (first == std::string::npos) return std::string(kUnknown);
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsDriverText(std::string_view text) {
    if (text.empty() || text.size() > kLongestDriverText || text.front() == ' ' || text.back() == ' ') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Looks through the driver's counters in their stored order and then the AER counters, and returns
// the first that grew, or null. The pointer leads into the record, so it must not outlive it. The
// label may be null and is written only when a counter is found.
const AdapterCounter* FirstGrownDriverError(const AdapterRecord& record, std::string* label) {
    // The name in the driver's own facts goes first; "-" there means it is unknown, and the
    // record's driver line is used. The name matters because IsDriverErrorCounter decides by
    // driver.
    const std::string& driver = record.facts.driver != kUnknown ? record.facts.driver : record.driver;
    for (const DriverCounter& c : record.driverCounters) {
        if (c.counter.growth == 0 || !IsDriverErrorCounter(driver, c.name)) continue;
        if (label) *label = ShortDriverCounterName(c.name);
        return &c.counter;
    }
    for (std::size_t i = 0; i < kAerCounterCount; ++i) {
        if (record.aer[i].growth == 0) continue;
        if (label) *label = "AER " + std::string(kAerCounterNames[i]);
        return &record.aer[i];
    }
    return nullptr;
}
