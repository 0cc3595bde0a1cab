// The global RunState, its reset, and the key mailbox in it.
#include "state/run_state.h"

RunState runState;

void ResetRunState() { runState = RunState{}; }

void AppendPendingKey(int key) {
    PendingKey& pending = runState.pendingKeys;
    if (pending.keyCount < pending.keys.size()) pending.keys[pending.keyCount++] = static_cast<std::uint16_t>(key);
}
