// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "screen/status_panel.h"

void ShowStatusPanel() { NotBuilt("ShowStatusPanel"); }
