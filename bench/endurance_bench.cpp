// Complete endurance cycles on a directory of the user's choice, without a terminal:
// the station is set up as start-up sets it up (identity, connection number, server
// clock, screen model), then RunEnduranceCycle runs as the main loop runs it. Reports
// the bytes a second the cycle writes (and reads back and compares as many).
// scripts/bench-endurance sets this beside fio running the same pattern.
//
//   endurance_bench --dir=DIR [--cycles=N] [--wait] [--adapter] [Google Benchmark flags]
//
// --wait keeps WAIT on, so each consultation reads the traffic light (it must be green).
// --adapter watches the adapter as start-up does: after every cycle its link and
// counters are read and, when they changed or a minute passed, the adapter file written;
// the one look after a cycle is also measured alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_options.h"
#include "control/command_line.h"
#include "ground/program_exit.h"
#include "platform/file_service.h"
#include "results/adapter_watch.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/server_clock.h"
#include "station/station_identity.h"
#include "support/fake_terminal.h"
#include "toolbox/terminal.h"
#include "traffic/endurance_cycle.h"

namespace {

constexpr std::uint32_t kBytesPerCycle = 64 * 18432;

struct Options {
    std::string directory;
    int cycles = 5;
    bool wait = false;
    bool adapter = false;
};

// The names as BuildFileNames makes them, without its refusal of a local directory, so
// that a local directory can be measured beside the share.
void NameTheFiles() {
    runState.tempPath = "temp" + std::to_string(runState.connectionNumber);
    std::string extension = runState.ENDUNG.substr(0, runState.ENDUNG.find(' '));
    runState.statusPath = "status/" + runState.BOARDNR + (extension.empty() ? "" : "." + extension.substr(0, 3));
    std::string directory;
    FileService().CurrentDirectory(directory);
    runState.ampelPath = directory + "/ampel";
}

// True when it made the directory "status" (the bench then removes it again).
bool SetUpStation(const Options& options) {
    char name[] = "endurance_bench";
    char* argv[] = {name, nullptr};
    ParseCommandLine(1, argv);
    runState.WAIT = options.wait ? 1 : 0;
    InstallFakeTerminal();
    ReadStationIdentity();
    ReadConnectionNumber();
    StartServerClock();
    NameTheFiles();
    BuildScreen();
    bool made = FileService().MakeDirectory("status");
    if (options.adapter) StartAdapterWatch();
    return made;
}

void TidyUp(bool madeStatusDirectory) {
    FileService().Delete(runState.tempPath);
    FileService().Delete(runState.statusPath);
    if (madeStatusDirectory) rmdir("status");
    RunEndActions();  // takes the spares away, so that the folders can go
    if (!runState.adapter.interface.empty()) {
        FileService().Delete("adapter/" + runState.statusPath.substr(runState.statusPath.find('/') + 1));
        rmdir("adapter");
    }
}

void EnduranceCycles(benchmark::State& state) {
    std::uint32_t before = runState.totalBytes;
    for (auto _ : state) RunEnduranceCycle();
    std::uint32_t written = runState.totalBytes - before;
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
    state.counters["passes"] = static_cast<double>(state.iterations() * 512);
    state.counters["us_per_pass"] = benchmark::Counter(static_cast<double>(state.iterations() * 512),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (written != kBytesPerCycle * state.iterations()) state.SkipWithError("a cycle ended early");
}

// One look at the adapter as after every cycle, alone: its cost beside a cycle's.
void AdapterWatches(benchmark::State& state) {
    for (auto _ : state) WatchAdapter();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (TakeOption(argv[i], "--dir=", value)) {
            options.directory = value;
        } else if (TakeOption(argv[i], "--cycles=", value)) {
            options.cycles = std::atoi(value.c_str());
        } else if (std::strcmp(argv[i], "--wait") == 0) {
            options.wait = true;
        } else if (std::strcmp(argv[i], "--adapter") == 0) {
            options.adapter = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (options.directory.empty() || options.cycles < 1) {
        std::fprintf(stderr, "usage: %s --dir=DIR [--cycles=N] [--wait] [--adapter] [benchmark flags]\n", argv[0]);
        return 2;
    }
    if (chdir(options.directory.c_str()) != 0) {
        std::perror(options.directory.c_str());
        return 2;
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

    bool madeStatusDirectory = SetUpStation(options);
    benchmark::RegisterBenchmark("EnduranceCycle", EnduranceCycles)
        ->Iterations(options.cycles)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    if (options.adapter) benchmark::RegisterBenchmark("AdapterWatch", AdapterWatches)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TidyUp(madeStatusDirectory);
    return 0;
}
