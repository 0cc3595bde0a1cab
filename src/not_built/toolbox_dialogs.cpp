// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "screen/toolbox/toolbox.h"

int MenuRun(const MenuDefinition&) { NotBuilt("MenuRun"); }
void HelpShow(std::string_view, const std::vector<std::string>&) { NotBuilt("HelpShow"); }
int DosShell(std::uint8_t, const char*) { NotBuilt("DosShell"); }
void CriticalErrorDialog(int) { NotBuilt("CriticalErrorDialog"); }
