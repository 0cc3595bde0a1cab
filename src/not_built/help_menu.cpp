// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "screen/help_menu.h"

void ShowHelpMenu(HelpMode) { NotBuilt("ShowHelpMenu"); }
