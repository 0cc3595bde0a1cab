// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "screen/start_screen.h"

void BuildScreen() { NotBuilt("BuildScreen"); }
