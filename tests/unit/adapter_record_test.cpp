// The adapter record's bytes from fields and back: what a station writes parses to the
// fields it was made from, and a file changed by a single byte in any way that matters
// does not parse at all.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "formats/adapter_record.h"
#include "support/adapter_records.h"

namespace {

// A record of the first version, as stations wrote it before the driver's lines.
AdapterRecord PciRecord() {
    AdapterRecord r = HealthyAdapter("0a1b2c");
    r.version = 1;
    // Speed and duplex are unknown while the link is down; the text shows both as "-".
    r.linkNow = {"down", false, std::nullopt, AdapterDuplex::kUnknown, 1500};
    // Each counter is start, now and growth. All are set to zero first, so that the counters named
    // below are the ones that stand out in the text.
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) r.counters[i] = {0, 0, 0};
    r.counters[kCounterRxErrors] = {3, 15, 12};
    r.counters[2] = {3, 15, 12};                                // rx_crc_errors
    // Growth is a field of its own and not worked out from the other two: here there is no start
    // to subtract, and the carrier counter below went from 2 to 1 and still grew by 1.
    r.counters[5] = {std::nullopt, 7, 7};                       // rx_dropped, unreadable at the start
    r.counters[kCounterCarrierChanges] = {2, 1, 1};             // went back, counted from its new value
    return r;
}

// The bytes PciRecord must produce, written out by hand; a change to one needs the same change to
// the other. The tests further down also edit this text by searching for pieces of it, so those
// pieces have to stay in it.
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
    // A piece that is not found fails the test. Without that check a case would go on with the
    // unspoiled text and no longer test what its label says.
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(AdapterRecordTest, FormatsTheFieldsByteForByteAndParsesThemBack) {
    // Compared with the literal text and not just read back, because a mistake shared by writer
    // and parser would survive a round trip.
    EXPECT_EQ(FormatAdapterRecord(PciRecord()), kPciText);
    AdapterRecord parsed;
    ASSERT_EQ(ParseAdapterRecord(kPciText, parsed), AdapterRecordProblem::kNone);
    EXPECT_EQ(parsed, PciRecord());
    // A record of the first version reads with nothing of the driver's.
    EXPECT_EQ(parsed.version, 1);
    EXPECT_EQ(parsed.facts, DriverFacts{});
    // An absent number of offered counters means that nothing was told, which is different from a
    // driver that offers 0.
    EXPECT_FALSE(parsed.driverCountersOffered);
    EXPECT_TRUE(parsed.driverCounters.empty());
}

TEST(AdapterRecordTest, ExtremesAndUnknownsRoundTrip) {
    AdapterRecord r = PciRecord();
    r.adapter = "veth";
    r.driver = "veth";
    r.busKind = "virtual";
    r.busAddress = "-";
    r.ids = "-";
    // A default link state has to be writable too, as a station may fail to read its adapter at
    // the start.
    r.linkAtStart = {};  // nothing could be read
    // Mixes known and unknown fields in one link: the carrier is unknown, a speed of 0 is a value
    // and not the same as unknown, and the last number is the largest its type holds.
    r.linkNow = {"lowerlayerdown", std::nullopt, 0, AdapterDuplex::kHalf, std::numeric_limits<std::int32_t>::max()};
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // The largest 64-bit number has 20 digits, 18446744073709551615, and must come back without
    // loss.
    r.counters[kCounterTxErrors] = {most, 0, most};
    // Start and now may both be unknown, while growth remains a number.
    r.counters[kCounterRxMissed] = {std::nullopt, std::nullopt, 0};
    // Five bytes are kept free for the blank, the two brackets and the two umlauts appended next,
    // so the name ends exactly at the limit. The test below takes one byte more and expects a
    // refusal.
    std::string longest(kLongestAdapterText - 5, 'x');
    longest.append(" (\x84\x94)");  // code page 437 umlauts, the name at its longest
    r.adapter = longest;
    // A time of nothing but zeros passes through as it is; the format does not demand a real
    // calendar date.
    r.written = {0, 0, 0, 0, 0, 0};
    std::string text = FormatAdapterRecord(r);
    // An empty text is how the formatter refuses a record, so this has to hold before the size
    // means anything.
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
    // Each entry spoils one field of a record that can otherwise be written, so a refusal is down
    // to that field. The first would, if written, put a second station line into the file; the
    // name that is too long is one byte past the limit that the round trip above still accepts.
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
        // A fresh record for each case, so that one case's damage does not carry over into the
        // next.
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
    // The same lines with bare LF ends, to show that the CR is part of the format and not
    // optional.
    const std::string noCrs = [] {
        std::string text;
        for (char c : kPciText)
            if (c != '\r') text += c;
        return text;
    }();
    // The size cases have problems of their own; the others are all a wrong format. The "too long"
    // text is over the bound whatever the length of kPciText, as a full bound's worth of x is
    // added. "Cut short" loses just the final LF. The counter past 64 bits is 2 to the power of
    // 64, one more than the largest value. The NUL case gives its length of 4, because a plain C
    // string would end before the NUL.
    const Case cases[] = {
        {"empty", "", AdapterRecordProblem::kEmpty},
        {"too long", kPciText + std::string(kLongestAdapterRecord, 'x'), AdapterRecordProblem::kTooLong},
        {"LF line ends", noCrs, AdapterRecordProblem::kWrongFormat},
        {"cut short", kPciText.substr(0, kPciText.size() - 1), AdapterRecordProblem::kWrongFormat},
        {"cut after a line", kPciText.substr(0, kPciText.find("written")), AdapterRecordProblem::kWrongFormat},
        {"a line more", kPciText + "note hello\r\n", AdapterRecordProblem::kWrongFormat},
        {"other heading", Changed(kPciText, "keldo-adapter 1", "keldo-adapter 3"), AdapterRecordProblem::kWrongFormat},
        {"second version without its driver lines", Changed(kPciText, "keldo-adapter 1", "keldo-adapter 2"),
         AdapterRecordProblem::kWrongFormat},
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
        // A marker that no valid text here contains, so a parser that fills in the record line by
        // line before it finds the fault is caught.
        parsed.station = "unchanged";
        EXPECT_EQ(ParseAdapterRecord(c.text, parsed), c.problem) << c.what;
        EXPECT_EQ(parsed.station, "unchanged") << c.what << ": a refused file leaves the record alone";
    }
}

TEST(AdapterRecordTest, ErrorGrowthCountsErrorsAndMissedFramesButNotDropsOrCarrier) {
    // PciRecord already brings growths that must stay out of the sum: 12 CRC errors, 7 dropped
    // frames and 1 carrier change. With the 100 drops set below, adding up every counter would
    // give 139 instead of 19.
    AdapterRecord r = PciRecord();
    r.counters[kCounterTxErrors].growth = 2;
    r.counters[kCounterRxMissed].growth = 5;
    r.counters[6].growth = 100;  // tx_dropped
    // rx_errors 12 (its CRC errors are inside it, not added again), tx 2, missed 5.
    EXPECT_EQ(AdapterErrorGrowth(r.counters), 19u);
}

namespace {

// The second version, on a lab's veth with an online self-test and a PCI Express
// device's AER, as a station writes it.
AdapterRecord DriverRecord() {
    // Built on the first version's record, so both versions share the adapter, link and counter
    // lines and differ in what the driver tells.
    AdapterRecord r = PciRecord();
    r.version = 2;
    r.facts.driver = "e1000e";
    r.facts.version = "3.2.6-k";
    // Blanks, a comma and brackets are allowed in this free text, whereas the names of counters
    // and self-test results are refused with them.
    r.facts.firmware = "0.13-4, 1.2 (beta)";
    r.facts.busInfo = "0000:00:19.0";
    r.facts.autoneg = AdapterAutoneg::kOn;
    // The list is optional as a whole; left unset it is written as "-", as the silent driver below
    // shows.
    r.facts.partnerModes = std::vector<std::string>{"100baseT/Full", "1000baseT/Full", "Asym_Pause"};
    r.facts.selfTest = AdapterSelfTest::kFailed;
    r.facts.selfTestResults = {{"Link_test_on_offline", 0}, {"Register_test", 4}};
    // The three entries are the correctable, nonfatal and fatal lines of the text, in that order.
    r.aer[0] = {0, 3, 3};
    r.aer[1] = {0, 0, 0};
    r.aer[2] = {std::nullopt, std::nullopt, 0};
    // A driver may offer more counters than a record keeps: 700 offered and two kept is written as
    // "2 of 700".
    r.driverCountersOffered = 700;
    // The second counter fell from 10 to 5 and yet has a growth of 99, so a parser that worked
    // growth out again would fail the comparison.
    r.driverCounters = {{"rx_crc_errors", {0, 412, 412}}, {"port.tx_bytes", {10, 5, 99}}};
    return r;
}

// Takes the first version's text up to its "written" line, puts the driver's lines behind it and
// closes with the same "written" line. The cut position is looked up in the unchanged text; it
// fits because the new heading is as long as the old one. This constant uses kPciText while it is
// being initialised, so it has to stay below it in the same file.
const std::string kDriverText = Changed(kPciText, "keldo-adapter 1", "keldo-adapter 2").substr(
                                    0, kPciText.find("written")) +
                                "driver-name e1000e\r\n"
                                "driver-version 3.2.6-k\r\n"
                                "firmware-version 0.13-4, 1.2 (beta)\r\n"
                                "bus-info 0000:00:19.0\r\n"
                                "autoneg on\r\n"
                                "partner-modes 100baseT/Full 1000baseT/Full Asym_Pause\r\n"
                                "selftest failed\r\n"
                                "selftest-result Link_test_on_offline 0\r\n"
                                "selftest-result Register_test 4\r\n"
                                "aer correctable start=0 now=3 growth=3\r\n"
                                "aer nonfatal start=0 now=0 growth=0\r\n"
                                "aer fatal start=- now=- growth=0\r\n"
                                "driver-counters 2 of 700\r\n"
                                "driver-counter rx_crc_errors start=0 now=412 growth=412\r\n"
                                "driver-counter port.tx_bytes start=10 now=5 growth=99\r\n"
                                "written 2026-12-25 01:30:05\r\n";

}  // namespace

TEST(AdapterRecordTest, SecondVersionCarriesTheDriversFactsAndCounters) {
    EXPECT_EQ(FormatAdapterRecord(DriverRecord()), kDriverText);
    AdapterRecord parsed;
    ASSERT_EQ(ParseAdapterRecord(kDriverText, parsed), AdapterRecordProblem::kNone) << kDriverText;
    EXPECT_EQ(parsed, DriverRecord());

    // What a driver that tells nothing leaves: every fact unknown, no counters offered.
    AdapterRecord silent = PciRecord();
    // The version alone asks for the driver's lines; the facts stay at their defaults.
    silent.version = 2;
    const std::string text = FormatAdapterRecord(silent);
    // The searched piece spans line ends on purpose: it checks that these lines follow each other
    // directly, besides what they say.
    EXPECT_NE(text.find("\r\npartner-modes -\r\nselftest not-run\r\naer correctable start=- now=- growth=0\r\n"),
              std::string::npos)
        << text;
    // With nothing offered there is a single "-" and no counter line before the time.
    EXPECT_NE(text.find("\r\ndriver-counters -\r\nwritten "), std::string::npos) << text;
    // parsed still holds the full driver record from above, so equality with the silent one also
    // shows that a successful parse clears old facts and counters.
    ASSERT_EQ(ParseAdapterRecord(text, parsed), AdapterRecordProblem::kNone);
    EXPECT_EQ(parsed, silent);
}

// Fills the driver's fields to their limits at the same time, to show that the bound on the whole
// file is large enough for them. If one of the limits is raised, this test tells whether the bound
// has to grow too.
TEST(AdapterRecordTest, RecordAtItsLongestFitsTheBound) {
    AdapterRecord r = DriverRecord();
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    r.facts.driver = r.facts.version = r.facts.firmware = r.facts.busInfo = std::string(kLongestDriverText, 'v');
    r.facts.partnerModes = std::vector<std::string>(kMostPartnerModes, "400000baseLR4_ER4_FR4/Full");
    // The same result name is repeated here and accepted; a repeated counter name is refused,
    // which is why the counters below get different ones.
    r.facts.selfTestResults.assign(kMostSelfTestResults, {std::string(kLongestDriverName, 't'), most});
    r.driverCounters.clear();
    for (std::size_t i = 0; i < kMostDriverCounters; ++i) {
        std::string name = std::to_string(i);
        // Fills up with letters in front of the index, so each name has exactly the longest length
        // and still differs from the others: 12 becomes a run of c's that ends in "12".
        name = std::string(kLongestDriverName - name.size(), 'c') + name;
        r.driverCounters.push_back({name, {most, most, most}});
    }
    // The number offered has no small limit of its own; it may be as large as 64 bits allow.
    r.driverCountersOffered = most;
    const std::string text = FormatAdapterRecord(r);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), kLongestAdapterRecord);
    AdapterRecord parsed;
    ASSERT_EQ(ParseAdapterRecord(text, parsed), AdapterRecordProblem::kNone);
    EXPECT_EQ(parsed, r);

    // The added name is short and new, and the number offered is still far above the number kept,
    // so the count alone is the reason for the refusal.
    r.driverCounters.push_back({"one_more", {0, 0, 0}});
    EXPECT_EQ(FormatAdapterRecord(r), "") << "past the counters a record keeps";
}

TEST(AdapterRecordTest, RefusesDriverFieldsTheFileCannotHold) {
    struct Case {
        const char* what;
        void (*spoil)(AdapterRecord&);
    };
    // Several cases concern fields that contradict each other and not a single bad text: counters
    // kept although none were offered, results of a test that did not run, and driver facts in a
    // first-version record, which has no lines for them. The formatter refuses such a record as a
    // whole instead of leaving out what does not fit.
    const Case cases[] = {
        {"blank in a counter's name", [](AdapterRecord& r) { r.driverCounters[0].name = "rx crc"; }},
        {"slash in a counter's name", [](AdapterRecord& r) { r.driverCounters[0].name = "../rx"; }},
        {"counter name too long", [](AdapterRecord& r) { r.driverCounters[0].name = std::string(33, 'c'); }},
        {"one name twice", [](AdapterRecord& r) { r.driverCounters[1].name = r.driverCounters[0].name; }},
        {"counters kept of none offered", [](AdapterRecord& r) { r.driverCountersOffered.reset(); }},
        {"line end in the firmware", [](AdapterRecord& r) { r.facts.firmware = "1.0\r\ndriver-counters -"; }},
        {"firmware not ASCII", [](AdapterRecord& r) { r.facts.firmware = "1.0\x84"; }},
        {"empty version", [](AdapterRecord& r) { r.facts.version.clear(); }},
        {"blank at the bus's end", [](AdapterRecord& r) { r.facts.busInfo = "0000:00:19.0 "; }},
        {"partner mode with a blank", [](AdapterRecord& r) { r.facts.partnerModes->push_back("1000 Full"); }},
        {"partner mode named none", [](AdapterRecord& r) { r.facts.partnerModes->push_back("none"); }},
        {"results of a test not run", [](AdapterRecord& r) { r.facts.selfTest = AdapterSelfTest::kNotRun; }},
        {"test name with a bracket", [](AdapterRecord& r) { r.facts.selfTestResults[0].name = "Link(on)"; }},
        {"driver facts in the first version", [](AdapterRecord& r) { r.version = 1; }},
        {"a third version", [](AdapterRecord& r) { r.version = 3; }},
    };
    for (const Case& c : cases) {
        // The full driver record is needed as the base, since the cases reach into its first
        // counters, its first test result and its partner modes, which the first version's record
        // leaves empty.
        AdapterRecord r = DriverRecord();
        c.spoil(r);
        EXPECT_EQ(FormatAdapterRecord(r), "") << c.what;
    }
}

TEST(AdapterRecordTest, AcceptsNoDriverLinesButWhatAStationWrites) {
    // The name by itself already has the length allowed for a whole line, so the complete line is
    // past the limit.
    const std::string longLine = "driver-counter " + std::string(kLongestAdapterLine, 'x') + " start=0 now=0 growth=0";
    // The announced number of counters is checked in both directions: with 3 announced a line is
    // missing, and with 1 announced the second counter stands where the "written" line should be.
    // The swapped case takes the autoneg line out and puts it back after the self-test line, so
    // nothing is missing and the order alone is wrong.
    const std::pair<const char*, std::string> cases[] = {
        {"lines swapped", Changed(Changed(kDriverText, "autoneg on\r\n", ""), "selftest failed\r\n",
                                  "selftest failed\r\nautoneg on\r\n")},
        {"a counter fewer than said", Changed(kDriverText, "driver-counters 2 of", "driver-counters 3 of")},
        {"a counter more than said", Changed(kDriverText, "driver-counters 2 of", "driver-counters 1 of")},
        {"an AER line missing", Changed(kDriverText, "aer nonfatal start=0 now=0 growth=0\r\n", "")},
        {"unknown self-test word", Changed(kDriverText, "selftest failed", "selftest skipped")},
        {"test result without a value", Changed(kDriverText, "Register_test 4", "Register_test")},
        {"counter name with a bracket", Changed(kDriverText, "port.tx_bytes", "port[0]")},
        {"a counter twice", Changed(kDriverText, "port.tx_bytes", "rx_crc_errors")},
        {"empty partner modes", Changed(kDriverText, "partner-modes 100baseT/Full 1000baseT/Full Asym_Pause",
                                        "partner-modes ")},
        {"a line past the limit", Changed(kDriverText, "driver-counter port.tx_bytes start=10 now=5 growth=99", longLine)},
    };
    for (const auto& [what, text] : cases) {
        AdapterRecord parsed = DriverRecord();
        EXPECT_EQ(ParseAdapterRecord(text, parsed), AdapterRecordProblem::kWrongFormat) << what;
        // The whole record is compared here, optional lists included, where the first version's
        // test looks at one field.
        EXPECT_EQ(parsed, DriverRecord()) << what << ": a refused file leaves the record alone";
    }
}

TEST(AdapterRecordTest, DriverTextsAreMadeSafe) {
    // Pairs of what a driver may report and what the record keeps. Blanks are trimmed at both
    // ends, nothing left becomes "-", and the text ends at the first NUL. Bytes that are not
    // printable ASCII turn into "?" one for one: CR, LF and ESC give three, and the two bytes of a
    // UTF-8 umlaut give two. Text that is too long is cut at the limit and not refused.
    const std::pair<std::string, std::string> cases[] = {
        {"1.0.0", "1.0.0"},
        {"  6.01 0x800034a4 1.1747.0  ", "6.01 0x800034a4 1.1747.0"},
        {"", "-"},
        {"   ", "-"},
        {std::string("1.0\0garbage", 11), "1.0"},
        {"v1\r\n\x1b[31m\xc3\xa4", "v1???[31m??"},
        {std::string(40, 'f'), std::string(kLongestDriverText, 'f')},
    };
    for (const auto& [given, made] : cases) {
        EXPECT_EQ(DriverTextFrom(given), made) << given;
        // Ties the cleaning to the check of the same format: what the first makes, "-" included,
        // the second has to accept.
        EXPECT_TRUE(IsDriverText(DriverTextFrom(given))) << given;
    }
}
