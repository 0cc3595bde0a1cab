// The throughput graph: on F3 the 70-sample history is drawn as a full-screen bar graph
// with its maximum, minimum and average, for about five seconds. Only the sampler
// (results/throughput_history.h) writes the history; only the graph reads it.
#include "screen/throughput_graph.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ground/cp437.h"
#include "state/run_state.h"
#include "station/server_clock.h"
#include "toolbox/toolbox.h"

namespace {

constexpr std::uint8_t kTextColour = 0x71;
constexpr std::uint8_t kTextMonochrome = 0x07;
constexpr std::uint8_t kBarAttribute = 0x75;

constexpr std::uint8_t kAxisLine = 0xB3;         // │
constexpr std::uint8_t kAxisTick = 0xB4;         // ┤
constexpr std::uint8_t kTimeLine = 0xC4;         // ─
constexpr std::uint8_t kTimeTick = 0xC2;         // ┬
constexpr std::uint8_t kAxisCorner = 0xC0;       // └
constexpr std::uint8_t kFullBlock = 0xDB;        // █
constexpr std::uint8_t kLowerHalfBlock = 0xDC;   // ▄
constexpr std::uint8_t kAverageMarker = 0x11;    // ◄

constexpr int kAxisColumn = 4;
constexpr int kTimeAxisRow = 21;
constexpr int kFirstBarColumn = 5;
constexpr int kBottomBarRow = 20;
constexpr std::int32_t kGraphWaitSeconds = 5;

std::string Number(long value) { return std::to_string(value); }

// The graph's working values: 32 bits, so a history near the largest sample cannot
// overflow the top of the scale.
struct GraphScale {
    // Starting at 0 means that an empty history, or one without positive samples, yields maximum
    // and minimum 0.
    std::int32_t maximum = 0;
    std::int32_t minimum = 0;
    std::int32_t base = 0;
    std::int32_t range = 0;
    std::int32_t average = 0;
};

// Derives the scale from the samples. With minimum 123 and maximum 187 the base is 110, the top
// 210 and the range 100; an empty history gives base 0 and range 50. The range is never 0, which
// the divisions in the drawing code rely on.
GraphScale ComputeGraphScale(const ThroughputHistory& history) {
    GraphScale scale;
    for (std::int16_t sample : history)
        if (sample > scale.maximum) scale.maximum = sample;

    // Starts from the maximum so that samples of 0, which stand for no measurement at the start,
    // do not become the minimum.
    scale.minimum = scale.maximum;
    for (std::int16_t sample : history)
        if (sample > 0 && sample < scale.minimum) scale.minimum = sample;

    // Rounds down to a ten and goes one ten lower, so the smallest positive sample still gets a
    // visible bar: 123 becomes 120, then 110. A minimum of 5 would end at -10 and is held at 0.
    scale.base = scale.minimum;
    while (scale.base % 10 != 0) --scale.base;
    scale.base -= 10;
    if (scale.base < 0) scale.base = 0;

    // Zeros before the first measurement are left out of the divisor, while later zeros count.
    // Sixty leading zeros and ten samples with the sum 1500 give 150.
    std::int32_t sum = 0;
    for (std::int16_t sample : history) sum += sample;
    int first = 0;
    while (first < kHistorySamples && history[first] == 0) ++first;
    scale.average = first < kHistorySamples ? sum / (kHistorySamples - first) : 0;

    // The top lies strictly above the maximum, so no bar reaches the full 40 half rows.
    std::int32_t top = scale.maximum + 1;
    while ((top - scale.base) % 50 != 0) ++top;
    scale.range = top - scale.base;
    if (scale.range <= 50) scale.range = 50;
    return scale;
}

void DrawValueAxis(const GraphScale& scale, std::uint8_t text) {
    for (int j = 0; j <= 20; ++j) {
        if (j % 4 != 0) {
            WinPutChar(kAxisColumn, j + 1, kAxisLine, text);
            continue;
        }
        WinPutChar(kAxisColumn, j + 1, kAxisTick, text);
        // The range is a multiple of 50, so dividing by 5 leaves no remainder. Base 110 and range
        // 100 give 210, 190, 170, 150, 130 and 110 from top to bottom.
        std::int32_t label = (scale.range / -5) * (j / 4) + scale.range + scale.base;
        WinPutTextAttr(0, j + 1, Number(label), text);
    }
}

void DrawTimeAxis(std::uint8_t text) {
    for (int i = 0; i <= 70; ++i) {
        if (i % 10 != 0) {
            WinPutChar(i + kAxisColumn, kTimeAxisRow, kTimeLine, text);
            continue;
        }
        WinPutChar(i + kAxisColumn, kTimeAxisRow, kTimeTick, text);
        WinPutTextAttr(i + kAxisColumn, kTimeAxisRow + 1, Number(70 - i), text);
    }
    // Replaces the ticks both axes put in this cell, so the time axis has to be drawn after the
    // value axis.
    WinPutChar(kAxisColumn, kTimeAxisRow, kAxisCorner, text);
    WinPutTextAttr(0, 0, "KB/s", text);
    // Written last, over the plain 0 that the loop put in column 74.
    WinPutTextAttr(73, 22, "0 min", text);
}

using BarHeights = std::array<double, kHistorySamples>;

// Half rows, every step stored as a double.
BarHeights ComputeBarHeights(const ThroughputHistory& history, const GraphScale& scale) {
    BarHeights heights{};
    for (int i = 0; i < kHistorySamples; ++i) {
        double height = history[i];
        // With base 110 and range 100, a sample of 173 gives 63 / 100 * 40, about 25.2 half rows.
        // A sample of 0 falls below the base and is raised to height 0.
        height = height - scale.base;
        height = height / scale.range;
        height = 40.0 * height;
        if (height < 0.0) height = 0.0;
        heights[i] = height;
    }
    return heights;
}

// Two half rows make one full block. Height 25.2 gives 12 blocks on rows 20 to 9, and since 25 is
// odd, a half block on row 8.
void DrawBars(const BarHeights& heights) {
    for (int i = 0; i < kHistorySamples; ++i) {
        auto fullBlocks = static_cast<int>(heights[i] * 0.5);
        for (int row = kBottomBarRow; row >= kBottomBarRow + 1 - fullBlocks; --row)
            WinPutChar(i + kFirstBarColumn, row, kFullBlock, kBarAttribute);
        if (static_cast<int>(heights[i]) % 2 == 1)
            WinPutChar(i + kFirstBarColumn, kBottomBarRow - fullBlocks, kLowerHalfBlock, kBarAttribute);
    }
}

void DrawAverageMarker(const GraphScale& scale) {
    // Taking off a fortieth of the range, half a row, puts the marker on the top block rather than
    // above it. Average 150 with base 110 and range 100 gives 38, then 7 rows up: row 13, where a
    // bar of 150 also ends.
    std::int32_t c = scale.average - static_cast<std::int32_t>(scale.range * 0.025) - scale.base;
    auto r = static_cast<int>(static_cast<double>(c) / scale.range * 20.0);
    WinPutChar(kFirstBarColumn, kBottomBarRow - r, kAverageMarker, kBarAttribute);
}

}  // namespace

void ShowThroughputGraph() {
    std::uint8_t text = runState.videoMode == kMonochromeMode ? kTextMonochrome : kTextColour;

    // Must precede WinClear, which takes no window and clears the active one.
    WinAktivieren(runState.GraphWindow);
    WinClear();

    GraphScale scale = ComputeGraphScale(runState.history);

    WinPutTextAttr(10, 0, std::string("Maximal-Wert: ") + Number(scale.maximum), text);
    WinPutTextAttr(10, 1, std::string("Minimal-Wert: ") + Number(scale.minimum), text);
    WinPutTextAttr(10, 2, std::string("φ-Wert: "_cp437) + Number(scale.average), text);

    BarHeights heights = ComputeBarHeights(runState.history, scale);
    DrawValueAxis(scale, text);
    DrawTimeAxis(text);
    DrawBars(heights);
    // Drawn after the bars because it shares the first bar's column and would otherwise be
    // covered.
    DrawAverageMarker(scale);

    ShowUntilKeyOrSecondsPassed(kGraphWaitSeconds);
    // Hidden, not closed: BuildScreen makes this window once, and the next showing uses the same
    // handle.
    WinHide(runState.GraphWindow);
}
