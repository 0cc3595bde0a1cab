// A floor includes the floors below it: this compiles.
#include "platform/file_service.h"
#include "station/server_clock.h"
