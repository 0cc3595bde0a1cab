// The adapter record: one small file per station, adapter/<status file name> in the
// start directory, that says which adapter carried the test, how its link stood at the
// start and stands now, and how its error counters grew. The station writes it; the lab
// report reads it beside the status line. Both go through this one format and parser,
// so the report accepts exactly what a station writes and nothing else.
//
// The file, code page 437, every line ending in CR LF, the lines in this order:
//
//   keldo-adapter 2
//   station 0a1b2c
//   interface eth0
//   adapter Intel Corporation 82574L Gigabit Network Connection (e1000e)
//   driver e1000e
//   bus pci 0000:00:19.0
//   ids 8086:10d3
//   mac 00:1b:21:0a:1b:2c
//   link-start state=up carrier=1 speed=1000 duplex=full mtu=1500
//   link-now state=down carrier=0 speed=- duplex=- mtu=1500
//   counter rx_errors start=0 now=12 growth=12
//   ... one counter line for each name of kAdapterCounterNames, in that order
//   driver-name e1000e                    what the driver says of itself, once at start
//   driver-version 3.2.6-k
//   firmware-version 0.13-4
//   bus-info 0000:00:19.0
//   autoneg on                            on, off or -
//   partner-modes 100baseT/Full 1000baseT/Full    "none" when the driver reports none
//   selftest passed                       not-run, none, passed, failed or error
//   selftest-result Register_test_offline 0       one a test, in the driver's order
//   aer correctable start=0 now=3 growth=3        PCI Express errors: correctable,
//   aer nonfatal start=0 now=0 growth=0           nonfatal and fatal ("-" without AER)
//   aer fatal start=0 now=0 growth=0
//   driver-counters 2 of 2                "driver-counters -" when it offers none
//   driver-counter rx_crc_errors start=0 now=412 growth=412
//   driver-counter tx_packets start=10 now=99 growth=89
//   written 2026-12-25 01:30:00
//
// Version 1 ends with the counter lines and "written": it has none of the driver's lines
// and still reads, as a record with no driver facts or counters.
//
// "-" stands for a value the kernel did not give. Growth is accumulated over the
// readings: where a counter went back (a wrap, a driver reset) it counts on from its new
// value, so growth is not always now - start. The driver's texts are printable ASCII;
// its counter and test names are made safe by DriverCounterNameFrom.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/driver_counters.h"

// The counters watched, as sysfs names them under statistics/ (carrier_changes lies
// beside statistics/, in the interface's own folder).
inline constexpr std::size_t kAdapterCounterCount = 8;
inline constexpr std::array<std::string_view, kAdapterCounterCount> kAdapterCounterNames = {
    "rx_errors",  "tx_errors",  "rx_crc_errors", "rx_frame_errors", "rx_missed_errors",
    "rx_dropped", "tx_dropped", "carrier_changes",
};
inline constexpr std::size_t kCounterRxErrors = 0;
inline constexpr std::size_t kCounterTxErrors = 1;
inline constexpr std::size_t kCounterRxMissed = 4;
inline constexpr std::size_t kCounterCarrierChanges = 7;

enum class AdapterDuplex { kUnknown, kFull, kHalf };

// The link as one reading found it.
struct AdapterLink {
    std::string state = "-";  // operstate: up, down, unknown, dormant, lowerlayerdown, notpresent, testing
    std::optional<bool> carrier;
    std::optional<std::int64_t> speed;  // Mb/s
    AdapterDuplex duplex = AdapterDuplex::kUnknown;
    std::optional<std::int64_t> mtu;
    bool operator==(const AdapterLink&) const = default;
};

struct AdapterCounter {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> now;
    std::uint64_t growth = 0;
    bool operator==(const AdapterCounter&) const = default;
};

// The server's date and time of the writing, the year with its century.
struct AdapterRecordTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const AdapterRecordTime&) const = default;
};

// What the driver says of itself through ethtool, once at the start.
enum class AdapterAutoneg { kUnknown, kOn, kOff };
enum class AdapterSelfTest { kNotRun, kNone, kPassed, kFailed, kError };

struct DriverTestResult {
    std::string name;
    std::uint64_t value = 0;  // the driver's own code: 0 for a test that passed
    bool operator==(const DriverTestResult&) const = default;
};

struct DriverFacts {
    std::string driver = "-";
    std::string version = "-";
    std::string firmware = "-";
    std::string busInfo = "-";
    AdapterAutoneg autoneg = AdapterAutoneg::kUnknown;
    // Empty where the driver reports none; nothing where the link settings were not read.
    std::optional<std::vector<std::string>> partnerModes;
    AdapterSelfTest selfTest = AdapterSelfTest::kNotRun;
    std::vector<DriverTestResult> selfTestResults;
    bool operator==(const DriverFacts&) const = default;
};

struct DriverCounter {
    std::string name;
    AdapterCounter counter;
    bool operator==(const DriverCounter&) const = default;
};

// PCI Express Advanced Error Reporting, the device's totals in sysfs.
inline constexpr std::size_t kAerCounterCount = 3;
inline constexpr std::array<std::string_view, kAerCounterCount> kAerCounterNames = {"correctable", "nonfatal", "fatal"};

inline constexpr int kAdapterRecordVersion = 2;

struct AdapterRecord {
    int version = kAdapterRecordVersion;  // 1 for a record read from the first version
    std::string station;    // BOARDNR, six lower-case hexadecimal digits
    std::string interface;  // the kernel's name of the interface toward the server
    std::string adapter;    // the name over the speed bar, without its blanks; code page 437
    std::string driver = "-";
    std::string busKind = "-";  // pci, usb, virtual or the bus's own name
    std::string busAddress = "-";
    std::string ids = "-";      // vendor:device, four hexadecimal digits each
    std::string mac = "-";      // six bytes, lower-case, colon-separated
    AdapterLink linkAtStart;
    AdapterLink linkNow;
    std::array<AdapterCounter, kAdapterCounterCount> counters{};
    DriverFacts facts;
    std::array<AdapterCounter, kAerCounterCount> aer{};
    // How many counters the driver offered at its last reading (nothing: it never
    // offered any). The record keeps the first kMostDriverCounters it met, in the
    // driver's order, also those it no longer offers.
    std::optional<std::size_t> driverCountersOffered;
    std::vector<DriverCounter> driverCounters;
    AdapterRecordTime written;
    bool operator==(const AdapterRecord&) const = default;
};

// No record is longer: the report reads at most this many bytes. A record of version 1
// is never longer than 2048; the driver's counters make the rest.
inline constexpr std::size_t kLongestAdapterRecord = 96 * 1024;
// No line is longer.
inline constexpr std::size_t kLongestAdapterLine = 4096;
// A name (adapter, driver, bus address, ...) holds at most this many characters.
inline constexpr std::size_t kLongestAdapterText = 76;
// The driver's texts (version, firmware, bus) hold at most this many, as the kernel's do.
inline constexpr std::size_t kLongestDriverText = 32;
inline constexpr std::size_t kMostPartnerModes = 64;

enum class AdapterRecordProblem {
    kNone,
    kEmpty,
    kTooLong,
    kWrongFormat,
};

// The bytes of the file, or an empty string when a field holds what the format cannot
// (a line end or a control character in a name, a name too long): the caller then writes
// nothing rather than a record the report would refuse.
std::string FormatAdapterRecord(const AdapterRecord& record);
// The whole contents of an adapter file back into fields. Only bytes that
// FormatAdapterRecord could have written are accepted.
AdapterRecordProblem ParseAdapterRecord(std::string_view contents, AdapterRecord& record);
// What a problem means, in a few words of English for the report.
std::string_view DescribeAdapterRecordProblem(AdapterRecordProblem problem);
// Six bytes as the kernel writes them ("00:1b:21:0a:1b:2c"), or "-".
bool IsAdapterRecordMac(std::string_view mac);

// The errors the adapter logged since the start: receive and transmit errors (which
// already hold CRC and frame errors) and the frames it missed for want of buffers.
// Drops are not errors of the adapter (the stack drops frames of unknown protocols), nor
// are carrier changes, which say the link went down and up.
std::uint64_t AdapterErrorGrowth(const std::array<AdapterCounter, kAdapterCounterCount>& counters);

// A text of the driver (version, firmware, bus) as the record can hold it: blanks at the
// ends trimmed, cut at its first NUL, each byte that is no printable ASCII a '?'; "-"
// when nothing is left.
std::string DriverTextFrom(std::string_view given);
bool IsDriverText(std::string_view text);
// The first of the driver's counters that counts errors (IsDriverErrorCounter) and grew,
// in the record's order, then the AER counters; null when none grew. `label` gets its
// name for the screen ("rx CRC", "AER fatal").
const AdapterCounter* FirstGrownDriverError(const AdapterRecord& record, std::string* label);
