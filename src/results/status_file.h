// The station's one-line status file and the outcome codes.
#pragma once

#include <cstdint>

using StatusCode = std::int16_t;

void WriteStatusLine(StatusCode code);
int FailWithStatus(StatusCode code);
void ReadOldStatusLine();
void ShowOldStatus();
