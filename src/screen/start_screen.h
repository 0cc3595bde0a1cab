// The start screen: background, the program's windows and the lamp drawing.
#pragma once

void BuildScreen();
