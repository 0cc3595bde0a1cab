// One cycle of the endurance test.
#pragma once

#include <cstdint>

std::int16_t RunEnduranceCycle();
