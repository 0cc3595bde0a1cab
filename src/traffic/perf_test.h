// The performance test.
#pragma once

#include <cstdint>

std::int16_t RunPerfTest();
std::int32_t TimedReadLoop(std::int16_t blockSize, std::int16_t reads, std::uint16_t verify);
// Milliseconds since the previous call, or 0 while the base seconds are zero.
std::int32_t StopwatchLap();
