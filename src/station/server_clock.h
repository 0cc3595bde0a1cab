// The file server's clock, the run time in minutes, and short waits on the station clock.
#pragma once

#include <cstdint>

void StartServerClock();
std::int16_t ElapsedMinutes();
void WaitSecondsOrKey(std::int16_t seconds);
