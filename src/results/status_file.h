// The station's one-line status file and the outcome codes.
#pragma once

#include "formats/status_codes.h"

// Makes the spare that lets a later line be written on a full server disk; a stale one
// of an ended run is replaced. Every end of the program removes it.
void ReserveStatusLineRoom();
void WriteStatusLine(StatusCode code);
int FailWithStatus(StatusCode code);
void ReadOldStatusLine();
