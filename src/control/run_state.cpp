// The global RunState and its reset.
#include "control/run_state.h"

RunState runState;

void ResetRunState() { runState = RunState{}; }
