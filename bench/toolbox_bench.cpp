// The screen work of one endurance pass on the toolbox's model: the active-window test,
// one "▒" printed into the endurance window, and the byte counter written into the
// header. No pass may write the terminal; the fake terminal counts any draw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "ground/cp437.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "support/fake_terminal.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

constexpr std::string_view kPassMark = "▒"_cp437;

FakeTerminal& PrepareStartScreen() {
    FakeTerminal& terminal = InstallFakeTerminal();
    ResetRunState();
    ResetToolbox();
    BuildScreen();
    terminal.draws = 0;
    return terminal;
}

void CheckNoDraws(benchmark::State& state, const FakeTerminal& terminal) {
    if (terminal.draws != 0) state.SkipWithError("the terminal was written inside the pass loop");
    state.counters["draws"] = terminal.draws;
}

// The three operations, with a 15-character counter that changes at every pass.
void BM_EndurancePassScreenWork(benchmark::State& state) {
    FakeTerminal& terminal = PrepareStartScreen();
    char counter[] = "0.000.000      ";  // 15 characters
    std::uint32_t pass = 0;
    for (auto _ : state) {
        if (!WinIsActive(runState.DauerTestWindow)) WinAktivieren(runState.DauerTestWindow);
        WinPrint("%.*s", static_cast<int>(kPassMark.size()), kPassMark.data());
        counter[8] = static_cast<char>('0' + pass++ % 10);
        ScreenPutText(64, 1, std::string_view(counter, 15));
    }
    CheckNoDraws(state, terminal);
}
BENCHMARK(BM_EndurancePassScreenWork);

// The same with the counter formatted as the cycle formats it.
void BM_EndurancePassScreenWorkWithFormatting(benchmark::State& state) {
    FakeTerminal& terminal = PrepareStartScreen();
    std::uint32_t total = 0;
    for (auto _ : state) {
        if (!WinIsActive(runState.DauerTestWindow)) WinAktivieren(runState.DauerTestWindow);
        WinPrint("%.*s", static_cast<int>(kPassMark.size()), kPassMark.data());
        total += 4096;
        char text[20];
        int length = std::snprintf(text, sizeof text, "%ld.%03ld.%03ld   ", static_cast<long>(total / 1000000u),
                                   static_cast<long>(total % 1000000u / 1000u),
                                   static_cast<long>(total % 1000000u % 1000u));
        ScreenPutText(64, 1, std::string_view(text, static_cast<std::size_t>(length)));
    }
    CheckNoDraws(state, terminal);
}
BENCHMARK(BM_EndurancePassScreenWorkWithFormatting);

}  // namespace

BENCHMARK_MAIN();
