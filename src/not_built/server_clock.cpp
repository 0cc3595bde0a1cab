// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "station/server_clock.h"

void StartServerClock() { NotBuilt("StartServerClock"); }
std::int16_t ElapsedMinutes() { NotBuilt("ElapsedMinutes"); }
void WaitSecondsOrKey(std::int16_t) { NotBuilt("WaitSecondsOrKey"); }
