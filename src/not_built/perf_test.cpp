// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "tests/perf_test.h"

std::int16_t RunPerfTest() { NotBuilt("RunPerfTest"); }
std::int32_t TimedReadLoop(std::int16_t, std::int16_t, std::uint16_t) { NotBuilt("TimedReadLoop"); }
std::int32_t StopwatchLap() { NotBuilt("StopwatchLap"); }
