// Start-up, the main loop and its key dispatch.
#pragma once

void RunStartUp(int argc, char** argv);
[[noreturn]] void RunMainLoop();
int DispatchPendingKey();
void CheckRunTimeLimit();
