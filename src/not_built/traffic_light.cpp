// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "tests/traffic_light.h"

std::int16_t ReadAmpel(AmpelBuffer&) { NotBuilt("ReadAmpel"); }
std::int16_t WriteAmpel(std::string_view) { NotBuilt("WriteAmpel"); }
void WaitForGreen() { NotBuilt("WaitForGreen"); }
void ShowLamp(int) { NotBuilt("ShowLamp"); }
bool AmpelIsGreen(const AmpelBuffer&) { NotBuilt("AmpelIsGreen"); }
