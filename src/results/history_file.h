// The station's history on the server: history/<status file name>, each run's start
// line, one line a minute of run time, one at each measurement, one for each stop and
// one at the end, appended behind the runs before, in the format of
// formats/history_line.h. A history write is evidence beside the verdict: it never
// ends a run, never asks the user anything, and waits while the light is not green, so
// it does not disturb another station's measurement.
#pragma once

#include <cstdint>

#include "formats/history_line.h"
#include "formats/status_codes.h"

// Whether the light lets the history be written now. Without one, it always does.
using HistoryLightCheck = bool (*)();
void SetHistoryLightCheck(HistoryLightCheck check);

// At start-up, once the status file's name is known: makes history/ and opens the
// run with its start line, appended behind the earlier runs at the next look at the light.
void StartHistory();
// At every look at the light during the endurance test: counts what the test did and,
// once a minute of run time has passed or a line waits, writes what is owed.
void KeepHistory();
// After a completed measurement; its line goes out at the next look at the light.
void NoteHistoryMeasurement();
// At the end of the run, orderly or failed, with its outcome: the owed lines and the
// end line, once. An end that may not write them loses them.
void EndHistory(StatusCode code);
// The one recorder of the station's stops (installed with SetStationStopNote): a stop
// of at least a few seconds (a dialog: any) becomes a stop line, owed from now on like
// a minute. Its time is when it began, on the server's clock as last read.
void NoteHistoryStop(const HistoryStopReason& reason, std::int32_t beganSecond, std::int32_t endedSecond);
