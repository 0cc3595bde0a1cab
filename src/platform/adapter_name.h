// The adapter's name from what the kernel knows of it, for the board window's title
// when the board probes find nothing, and for the adapter record.
#pragma once

#include <string>

#include "platform/network_adapter.h"

// The longest name: with a blank at each end it fills the board window's title, as the
// board names do.
inline constexpr std::size_t kLongestAdapterName = 74;

// Code page 437, at most kLongestAdapterName characters; empty when nothing names it.
// A PCI adapter: vendor, device and driver ("Intel 82574L Gigabit Network Connection
// (e1000e)"); a USB one by the names it gives, or its IDs; a virtual link by its driver.
std::string AdapterNameFrom(const AdapterIdentity& identity);
// "8086:10d3": vendor and device, four lower-case hexadecimal digits each; empty unless
// the kernel gave both.
std::string AdapterIdsText(const AdapterIdentity& identity);
