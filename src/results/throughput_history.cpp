// The throughput history: once a minute the growth of the endurance byte counter becomes
// a KB/s sample in the 70-sample history, oldest first.
#include "results/throughput_history.h"

#include <cstdint>

#include "platform/file_service.h"
#include "state/run_state.h"

namespace {

// Turns the growth of the byte counter into a sliding window of rates and fits that window to a
// text graph 20 rows high. SampleThroughput is meant to be called again and again: it returns at
// once until a minute has passed, then appends one value at the end of runState.history.
// ShowThroughputGraph reduces the history to a GraphScale and then to bar heights in half rows,
// from which the Draw functions place axes, bars and marker. Their order matters, because later
// cells overwrite earlier ones.
constexpr std::uint32_t kSampleIntervalSeconds = 60;
// Twice this is the largest sample a signed 16-bit history holds: from about 16.8 MB/s
// of counted bytes on, a sample stays here instead of wrapping negative.
constexpr std::uint32_t kLargestHalfSample = 16383;

}  // namespace

void SampleThroughput() {
    // If the clock is set back, the unsigned difference is huge, so a sample is taken at once and
    // the minute starts anew.
    if (static_cast<std::uint32_t>(StationSeconds()) - static_cast<std::uint32_t>(runState.lastSampleTime) <
        kSampleIntervalSeconds)
        return;
    runState.lastSampleTime = StationSeconds();

    // Unsigned, so a counter that wrapped once still gives the right growth. 6,144,000 bytes
    // become 6000 KB, then 100 a second, and are stored doubled as 200.
    std::uint32_t d = runState.totalBytes - runState.lastSampleBytes;
    d = d >> 10;
    d = d / 60u;
    runState.lastSampleBytes = runState.totalBytes;

    // Upwards, so each value is read before its slot is overwritten; the oldest, at index 0, drops
    // out.
    for (int i = 0; i < kHistorySamples - 1; ++i) runState.history[i] = runState.history[i + 1];
    if (d > kLargestHalfSample) d = kLargestHalfSample;
    runState.history[kHistorySamples - 1] = static_cast<std::int16_t>(static_cast<std::uint16_t>(d) << 1);
}
