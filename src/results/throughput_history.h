// The one-minute throughput samples.
#pragma once

void SampleThroughput();
