// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "tests/endurance_cycle.h"

std::int16_t RunEnduranceCycle() { NotBuilt("RunEnduranceCycle"); }
