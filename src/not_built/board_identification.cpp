// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "station/board_identification.h"

int IdentifyBoard() { NotBuilt("IdentifyBoard"); }
std::string_view BoardTitle(int) { NotBuilt("BoardTitle"); }
