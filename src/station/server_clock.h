// The file server's clock, the run time in minutes, and short waits on the station clock.
#pragma once

#include <cstdint>

void StartServerClock();
// The watch of the server for work that fails quietly, without the dialog: an error of
// the device or network kind begins a silence, the next answer ends it, and a silence
// ended is told to the history as a stop (state/station_stops.h).
void NoteServerSilent(int errorNumber);
void NoteServerAnswered();
std::int16_t ElapsedMinutes();
void WaitSecondsOrKey(std::int16_t seconds);
// Keeps what is on the screen until a key is waiting or more than `seconds` seconds of
// the station clock have passed, then reads and drops every waiting key, so that the key
// that ended the wait does not reach the program.
void ShowUntilKeyOrSecondsPassed(std::int32_t seconds);
