// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "control/fatal_error.h"

void FatalError(std::string_view) { NotBuilt("FatalError"); }
void FatalError() { NotBuilt("FatalError"); }
