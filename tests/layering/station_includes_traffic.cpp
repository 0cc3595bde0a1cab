// A floor does not include a floor above it: this must not compile.
#include "traffic/traffic_light.h"
