// Start-up, the main loop and its key dispatch.
#pragma once

#include <cstdint>

void RunStartUp(int argc, char** argv);
[[noreturn]] void RunMainLoop();
int DispatchPendingKey();
void CheckRunTimeLimit();
// The endurance cycle hands its key to the main loop through this.
void AppendPendingKey(int key);
