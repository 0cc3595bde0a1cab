// The graph of the one-minute throughput samples.
#pragma once

void ShowThroughputGraph();
