// The one-minute throughput samples and their graph.
#pragma once

void SampleThroughput();
void ShowThroughputGraph();
