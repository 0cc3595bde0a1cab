// The performance test's timed reads on a directory of the user's choice, without a
// terminal: TimedReadLoop(4096, 1000, off) as RunPerfTest calls it, repeated. Reports
// the reads a second and the median KB/s that KELDO would show (4 000 000 / t), both
// from the program's own stopwatch, and the reads a second that a steady clock around
// the whole call sees (file create, write and delete included). scripts/bench-perf
// sets this beside fio reading the same 4096 bytes with direct I/O at queue depth 1.
//
//   perf_bench --dir=DIR [--loops=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_options.h"
#include "state/run_state.h"
#include "traffic/perf_test.h"

namespace {

constexpr std::int16_t kBlockSize = 4096;
constexpr std::int16_t kReads = 1000;

int loops = 10;

void TimedReads(benchmark::State& state) {
    double stopwatchMs = 0;
    double wallSeconds = 0;
    std::vector<std::int32_t> speeds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::int32_t elapsed = TimedReadLoop(kBlockSize, kReads, 0);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed < 1) elapsed = 1;
        stopwatchMs += elapsed;
        speeds.push_back(4000000 / elapsed);  // the whole number RunPerfTest stores
        state.SetIterationTime(elapsed / 1000.0);
    }
    auto rounds = static_cast<double>(state.iterations());
    state.counters["reads_per_s"] = rounds * kReads / (stopwatchMs / 1000.0);
    std::nth_element(speeds.begin(), speeds.begin() + speeds.size() / 2, speeds.end());
    state.counters["keldo_KBps"] = speeds[speeds.size() / 2];  // median: what one measurement shows
    state.counters["wall_reads_per_s"] = rounds * kReads / wallSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (TakeOption(argv[i], "--dir=", value)) {
            directory = value;
        } else if (TakeOption(argv[i], "--loops=", value)) {
            loops = std::atoi(value.c_str());
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (directory.empty() || loops < 1) {
        std::fprintf(stderr, "usage: %s --dir=DIR [--loops=N] [benchmark flags]\n", argv[0]);
        return 2;
    }
    if (chdir(directory.c_str()) != 0) {
        std::perror(directory.c_str());
        return 2;
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

    runState.VERIFY = 0;
    benchmark::RegisterBenchmark("TimedReadLoop/4096x1000", TimedReads)
        ->Iterations(loops)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
