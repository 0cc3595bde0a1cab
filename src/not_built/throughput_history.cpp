// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "results/throughput_history.h"

void SampleThroughput() { NotBuilt("SampleThroughput"); }
void ShowThroughputGraph() { NotBuilt("ShowThroughputGraph"); }
