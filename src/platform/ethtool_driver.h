// The ethtool requests the adapter layer makes of a driver, over any EthtoolCalls: its
// information, link settings, string sets, counters and online self-test.
#pragma once

#include <string>

#include "platform/ethtool_calls.h"
#include "platform/network_adapter.h"

bool ReadDriverThrough(EthtoolCalls& calls, const std::string& interface, DriverReading& reading);
bool ReadDriverStatisticsThrough(EthtoolCalls& calls, const std::string& interface, DriverStatistics& statistics);
SelfTestReading RunOnlineSelfTestThrough(EthtoolCalls& calls, const std::string& interface);
