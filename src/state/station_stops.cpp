// The one recorder of the station's stops, as the start-up installed it.
#include "state/station_stops.h"

namespace {

StationStopNote stopNote = nullptr;

}  // namespace

void SetStationStopNote(StationStopNote note) { stopNote = note; }

void NoteStationStop(const HistoryStopReason& reason, std::int32_t beganSecond, std::int32_t endedSecond) {
    if (stopNote != nullptr) stopNote(reason, beganSecond, endedSecond);
}
