// The server's date and time in the form the program keeps them, made from a time stamp
// that the file server gave. The stamp is read in the station's local time: the stations
// of a test share one time zone, and a file stamp carries none of the server's.
#pragma once

#include <ctime>

#include "state/run_state.h"

// False when the stamp has no local date (beyond what the system can convert).
bool ServerDateTimeFromStamp(std::time_t stamp, ServerDateTime& now);
