// The driver's own counters and self-test results, as `ethtool -S` and `ethtool -t` show
// them: the names a driver gives (outside input, so made safe here before a record holds
// them), and the one rule that says which of its counters count errors. The station uses
// it for its screen, the report for its judging, so both flag the same counters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The kernel pads every name to this many bytes, without a terminator at full length.
inline constexpr std::size_t kLongestDriverName = 32;
// Drivers with many queues give hundreds of counters; a record keeps the first this many.
inline constexpr std::size_t kMostDriverCounters = 512;
inline constexpr std::size_t kMostSelfTestResults = 64;

// ASCII letters, digits, '_', '.' and '-', one to kLongestDriverName of them.
bool IsDriverCounterName(std::string_view name);
// A name as the driver gave it, cut at its first NUL, with every run of other bytes
// (blanks, brackets, slashes, anything not ASCII) made one '_' and '_' trimmed at its
// ends; empty when nothing is left.
std::string DriverCounterNameFrom(std::string_view given);

// Whether a driver's counter counts errors or loss: names that say err or error, crc,
// fcs, align, missed, overrun, underrun, fifo, overflow, timeout, reset, fail, abort,
// jabber or runt, drop or discard, a collision that was late or excessive, "no buffer";
// never a counter of what went well ("..._ok"), nor the verdicts of an XDP program
// (xdp_drops: frames the program chose to drop), nor ordinary collisions. A few drivers
// name traffic with such words; they have their exceptions here.
bool IsDriverErrorCounter(std::string_view driver, std::string_view name);

// The counter's name as the adapter line gives it: the words that matter, the queue's
// number and the filler left out ("rx_crc_errors" "rx CRC", "rx_queue_0_drops" "rx drops").
std::string ShortDriverCounterName(std::string_view name);
