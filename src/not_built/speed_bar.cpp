// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "screen/speed_bar.h"

void ShowSpeedBar() { NotBuilt("ShowSpeedBar"); }
