// The station's one-line status file and the outcome codes.
#pragma once

#include "results/status_codes.h"

void WriteStatusLine(StatusCode code);
int FailWithStatus(StatusCode code);
void ReadOldStatusLine();
void ShowOldStatus();
