// The times the station stood still, told by the floor where they happen (the dialog in
// the toolbox, the watch of the server in the station floor, the light's hold in traffic)
// to the history that records them, a floor above most of them: the start-up installs
// the history's recorder here, so no floor includes upward. Seconds are the stopwatch's.
#pragma once

#include <cstdint>

#include "formats/history_line.h"

using StationStopNote = void (*)(const HistoryStopReason& reason, std::int32_t beganSecond, std::int32_t endedSecond);
void SetStationStopNote(StationStopNote note);
// Told once the stop is over; without a recorder installed it is forgotten.
void NoteStationStop(const HistoryStopReason& reason, std::int32_t beganSecond, std::int32_t endedSecond);
