// Adapter records for tests: a healthy gigabit PCI adapter of a station, which a test
// then changes in the fields it is about.
#pragma once

#include <string>

#include "formats/adapter_record.h"

// The link stayed up at 1000 Mb/s full duplex; every counter stood at 5 and did not grow.
inline AdapterRecord HealthyAdapter(const std::string& station) {
    AdapterRecord r;
    r.station = station;
    r.interface = "eth0";
    r.adapter = "Intel 82574L Gigabit Network Connection (e1000e)";
    r.driver = "e1000e";
    r.busKind = "pci";
    r.busAddress = "0000:00:19.0";
    r.ids = "8086:10d3";
    r.mac = "00:1b:21:" + station.substr(0, 2) + ":" + station.substr(2, 2) + ":" + station.substr(4, 2);
    r.linkAtStart = {"up", true, 1000, AdapterDuplex::kFull, 1500};
    r.linkNow = r.linkAtStart;
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) r.counters[i] = {5, 5, 0};
    r.written = {2026, 12, 25, 1, 30, 5};
    return r;
}
