// The adapter record's bytes from fields and back: what a station writes parses to the
// fields it was made from, and a file changed by a single byte in any way that matters
// does not parse at all.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "formats/adapter_record.h"
#include "support/adapter_records.h"

namespace {

AdapterRecord PciRecord() {
    AdapterRecord r = HealthyAdapter("0a1b2c");
    r.linkNow = {"down", false, std::nullopt, AdapterDuplex::kUnknown, 1500};
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) r.counters[i] = {0, 0, 0};
    r.counters[kCounterRxErrors] = {3, 15, 12};
    r.counters[2] = {3, 15, 12};                                // rx_crc_errors
    r.counters[5] = {std::nullopt, 7, 7};                       // rx_dropped, unreadable at the start
    r.counters[kCounterCarrierChanges] = {2, 1, 1};             // went back, counted from its new value
    return r;
}

const std::string kPciText =
    "keldo-adapter 1\r\n"
    "station 0a1b2c\r\n"
    "interface eth0\r\n"
    "adapter Intel 82574L Gigabit Network Connection (e1000e)\r\n"
    "driver e1000e\r\n"
    "bus pci 0000:00:19.0\r\n"
    "ids 8086:10d3\r\n"
    "mac 00:1b:21:0a:1b:2c\r\n"
    "link-start state=up carrier=1 speed=1000 duplex=full mtu=1500\r\n"
    "link-now state=down carrier=0 speed=- duplex=- mtu=1500\r\n"
    "counter rx_errors start=3 now=15 growth=12\r\n"
    "counter tx_errors start=0 now=0 growth=0\r\n"
    "counter rx_crc_errors start=3 now=15 growth=12\r\n"
    "counter rx_frame_errors start=0 now=0 growth=0\r\n"
    "counter rx_missed_errors start=0 now=0 growth=0\r\n"
    "counter rx_dropped start=- now=7 growth=7\r\n"
    "counter tx_dropped start=0 now=0 growth=0\r\n"
    "counter carrier_changes start=2 now=1 growth=1\r\n"
    "written 2026-12-25 01:30:05\r\n";

// The text with its first `from` replaced by `to`.
std::string Changed(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(AdapterRecordTest, FormatsTheFieldsByteForByteAndParsesThemBack) {
    EXPECT_EQ(FormatAdapterRecord(PciRecord()), kPciText);
    AdapterRecord parsed;
    ASSERT_EQ(ParseAdapterRecord(kPciText, parsed), AdapterRecordProblem::kNone);
    EXPECT_EQ(parsed, PciRecord());
}

TEST(AdapterRecordTest, ExtremesAndUnknownsRoundTrip) {
    AdapterRecord r = PciRecord();
    r.adapter = "veth";
    r.driver = "veth";
    r.busKind = "virtual";
    r.busAddress = "-";
    r.ids = "-";
    r.linkAtStart = {};  // nothing could be read
    r.linkNow = {"lowerlayerdown", std::nullopt, 0, AdapterDuplex::kHalf, std::numeric_limits<std::int32_t>::max()};
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    r.counters[kCounterTxErrors] = {most, 0, most};
    r.counters[kCounterRxMissed] = {std::nullopt, std::nullopt, 0};
    std::string longest(kLongestAdapterText - 5, 'x');
    longest.append(" (\x84\x94)");  // code page 437 umlauts, the name at its longest
    r.adapter = longest;
    r.written = {0, 0, 0, 0, 0, 0};
    std::string text = FormatAdapterRecord(r);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), kLongestAdapterRecord);
    AdapterRecord parsed;
    ASSERT_EQ(ParseAdapterRecord(text, parsed), AdapterRecordProblem::kNone) << text;
    EXPECT_EQ(parsed, r);
}

TEST(AdapterRecordTest, RefusesToFormatFieldsTheFileCannotHold) {
    struct Case {
        const char* what;
        void (*spoil)(AdapterRecord&);
    };
    const Case cases[] = {
        {"line end in the name", [](AdapterRecord& r) { r.adapter = "Intel\r\nstation 000000"; }},
        {"empty name", [](AdapterRecord& r) { r.adapter.clear(); }},
        {"name too long", [](AdapterRecord& r) { r.adapter = std::string(kLongestAdapterText + 1, 'x'); }},
        {"blank in the driver", [](AdapterRecord& r) { r.driver = "e1000 e"; }},
        {"interface with a slash", [](AdapterRecord& r) { r.interface = "../eth0"; }},
        {"station not hex", [](AdapterRecord& r) { r.station = "0A1B2C"; }},
        {"mac too short", [](AdapterRecord& r) { r.mac = "00:1b:21:0a:1b"; }},
        {"ids upper case", [](AdapterRecord& r) { r.ids = "8086:10D3"; }},
        {"unknown link state", [](AdapterRecord& r) { r.linkNow.state = "flapping"; }},
        {"negative speed", [](AdapterRecord& r) { r.linkNow.speed = -1; }},
        {"year of five digits", [](AdapterRecord& r) { r.written.year = 10000; }},
    };
    for (const Case& c : cases) {
        AdapterRecord r = PciRecord();
        c.spoil(r);
        EXPECT_EQ(FormatAdapterRecord(r), "") << c.what;
    }
}

TEST(AdapterRecordTest, AcceptsNothingButWhatAStationWrites) {
    struct Case {
        const char* what;
        std::string text;
        AdapterRecordProblem problem;
    };
    const std::string noCrs = [] {
        std::string text;
        for (char c : kPciText)
            if (c != '\r') text += c;
        return text;
    }();
    const Case cases[] = {
        {"empty", "", AdapterRecordProblem::kEmpty},
        {"too long", kPciText + std::string(kLongestAdapterRecord, 'x'), AdapterRecordProblem::kTooLong},
        {"LF line ends", noCrs, AdapterRecordProblem::kWrongFormat},
        {"cut short", kPciText.substr(0, kPciText.size() - 1), AdapterRecordProblem::kWrongFormat},
        {"cut after a line", kPciText.substr(0, kPciText.find("written")), AdapterRecordProblem::kWrongFormat},
        {"a line more", kPciText + "note hello\r\n", AdapterRecordProblem::kWrongFormat},
        {"other heading", Changed(kPciText, "keldo-adapter 1", "keldo-adapter 2"), AdapterRecordProblem::kWrongFormat},
        {"leading zero", Changed(kPciText, "now=15", "now=015"), AdapterRecordProblem::kWrongFormat},
        {"negative counter", Changed(kPciText, "now=15", "now=-15"), AdapterRecordProblem::kWrongFormat},
        {"counter past 64 bits", Changed(kPciText, "now=15", "now=18446744073709551616"),
         AdapterRecordProblem::kWrongFormat},
        {"unknown growth", Changed(kPciText, "growth=12", "growth=-"), AdapterRecordProblem::kWrongFormat},
        {"two blanks", Changed(kPciText, "start=3 now", "start=3  now"), AdapterRecordProblem::kWrongFormat},
        {"counters swapped", Changed(Changed(kPciText, "counter tx_errors", "counter XX"), "counter rx_errors",
                                     "counter tx_errors"),
         AdapterRecordProblem::kWrongFormat},
        {"field renamed", Changed(kPciText, "duplex=full", "duplex=fast"), AdapterRecordProblem::kWrongFormat},
        {"carrier of 2", Changed(kPciText, "carrier=1", "carrier=2"), AdapterRecordProblem::kWrongFormat},
        {"control character in the name", Changed(kPciText, "82574L", "82574\x1bL"),
         AdapterRecordProblem::kWrongFormat},
        {"blank at the name's end", Changed(kPciText, "(e1000e)", "(e1000e) "), AdapterRecordProblem::kWrongFormat},
        {"time without seconds", Changed(kPciText, "01:30:05", "01:30"), AdapterRecordProblem::kWrongFormat},
        {"time of one-digit fields", Changed(kPciText, "01:30:05", "1:30:05"), AdapterRecordProblem::kWrongFormat},
        {"station upper case", Changed(kPciText, "0a1b2c", "0A1B2C"), AdapterRecordProblem::kWrongFormat},
        {"NUL inside", Changed(kPciText, "eth0", std::string("eth\0", 4)), AdapterRecordProblem::kWrongFormat},
    };
    for (const Case& c : cases) {
        AdapterRecord parsed = PciRecord();
        parsed.station = "unchanged";
        EXPECT_EQ(ParseAdapterRecord(c.text, parsed), c.problem) << c.what;
        EXPECT_EQ(parsed.station, "unchanged") << c.what << ": a refused file leaves the record alone";
    }
}

TEST(AdapterRecordTest, ErrorGrowthCountsErrorsAndMissedFramesButNotDropsOrCarrier) {
    AdapterRecord r = PciRecord();
    r.counters[kCounterTxErrors].growth = 2;
    r.counters[kCounterRxMissed].growth = 5;
    r.counters[6].growth = 100;  // tx_dropped
    // rx_errors 12 (its CRC errors are inside it, not added again), tx 2, missed 5.
    EXPECT_EQ(AdapterErrorGrowth(r.counters), 19u);
}
