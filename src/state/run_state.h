// RunState: the one global record of the run. Every part of the program reads and
// writes its fields directly; it lives from program start to exit. Every field starts
// at zero except the settings, which ParseCommandLine sets before anything runs.
// Texts hold code-page-437 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/adapter_record.h"
#include "formats/history_line.h"
#include "ground/window_handle.h"

// The file server's date and time, one byte a field, read as signed 8-bit numbers.
struct ServerDateTime {
    std::int8_t year = 0;  // last two digits
    std::int8_t month = 0;
    std::int8_t day = 0;
    std::int8_t hour = 0;
    std::int8_t minute = 0;
    std::int8_t second = 0;
    std::int8_t dayOfWeek = 0;  // 0 is Sunday
    std::int8_t century = 0;    // first two digits of the year: the panel shows all four
};

// Quiet operations that got no answer from the server, since the first of them.
struct ServerSilence {
    bool silent = false;
    std::int32_t sinceSecond = 0;  // on the stopwatch
    int errorNumber = 0;
};

// One-key mailbox from the endurance cycle to the main loop; one entry is ever in use.
struct PendingKey {
    std::uint16_t keyCount = 0;
    std::array<std::uint16_t, 4> keys{};
};

inline constexpr int kHistorySamples = 70;
using ThroughputHistory = std::array<std::int16_t, kHistorySamples>;

struct StopwatchReading {
    std::int32_t seconds = 0;  // 0: the stopwatch never ran
    std::int32_t milliseconds = 0;
};

inline constexpr std::size_t kEnduranceBlockBytes = 4096;

// The adapter under test, as the kernel shows it through the run.
struct AdapterWatch {
    std::string interface;  // empty: the station has no adapter to watch
    std::string name;       // code page 437; empty when the kernel names nothing
    AdapterRecord record;   // start, now and growth, as the adapter file holds them
    // The last value each counter was read with, for the growth of the next reading.
    std::array<std::optional<std::uint64_t>, kAdapterCounterCount> lastKnown{};
    std::array<std::optional<std::uint64_t>, kAerCounterCount> aerLastKnown{};
    // Beside record.driverCounters, one for one.
    std::vector<std::optional<std::uint64_t>> driverLastKnown;
    std::string lastWritten;  // the record as last written, its time left out
    std::int32_t lastWriteSeconds = 0;
};

// The station's history file as this run keeps it (results/history_file.h). Run time is
// counted on the stopwatch: the server's elapsed minutes start again with a new month.
struct HistoryKeeping {
    bool started = false;
    bool ended = false;  // the end line was tried: nothing more is written
    std::vector<HistoryLine> lines;  // what the file is to hold, old minutes thinned
    std::size_t linesOnServer = 0;   // the first lines the file is known to hold, as bytes:
    std::size_t bytesOnServer = 0;
    bool rewriteOwed = false;        // the file is to be written whole
    bool untriedLine = false;        // a start or measure line that waits for no minute
    std::uint32_t nextSequence = 1;
    std::int32_t runStartSecond = 0;
    std::uint32_t spanStartMinute = 0;  // the open span: run minutes since its start
    std::uint64_t spanBytes = 0;
    std::uint32_t spanCycles = 0;
    std::uint32_t countedBytes = 0;  // totalBytes and cyclesCompleted when last counted
    std::uint32_t countedCycles = 0;
    std::uint32_t thinnedAtMinute = 0;
    bool lightWasRed = false;  // at the last look, at this second of the stopwatch:
    std::int32_t lightRedSecond = 0;
    std::uint64_t runId = 0;
    // What the file held before this run, as its lines (first-version lines stay in
    // that version); read once, at the first write, while the light is green.
    bool earlierRead = false;
    bool earlierTooLong = false;  // too long to read whole: only ever appended to
    std::vector<HistoryRun> earlierRuns;
    // The last dialog's stop, from its first showing to its last: a quiet silence of
    // the server under it is the dialog's, not a stop of its own.
    bool dialogKnown = false;
    std::int32_t dialogBeganSecond = 0;
    std::int32_t dialogEndedSecond = 0;
};

// How far the run has come toward its end, which decides what an end may still record:
// before the run there is no status line of this run to write; once the fatal path is
// entered, the line it left must stay; while the orderly end runs, nothing begins it again.
enum class EndState { kStartingUp, kRunning, kEndingOrderly, kFatalPath };

struct RunState {
    // The settings, under the names the help text gives them.
    std::string ENDUNG;  // room 20: at most 19 characters
    std::int16_t P_ZEIT = 0;
    std::uint16_t VERIFY = 0;
    std::uint16_t WAIT = 0;
    std::int16_t T_ZEIT = 0;
    std::uint16_t SELFTEST = 0;  // 1: the driver's online self-test at the start

    std::string BOARDNR;  // six lowercase hex digits
    std::uint8_t connectionNumber = 0;
    std::string statusPath;  // relative: "status/" + BOARDNR + extension
    std::string tempPath;    // relative: "temp" + connection number
    std::string ampelPath;   // absolute: start directory + "/ampel"
    // The light's handle kept open between looks, so that a look is one request (-1:
    // none), and the station clock's second at which it last matched the light's name.
    int keptLightHandle = -1;
    std::int32_t keptLightMatchedSecond = 0;

    ServerDateTime serverStart;
    ServerDateTime serverNow;
    std::int32_t serverNowSecond = 0;  // the stopwatch's second at that reading
    ServerSilence serverSilence;
    // Each time the server came back after it failed: Enter retried in the critical-error
    // dialog, or quiet requests were answered again after a silence. A pass that met one
    // may have lost to the server what the server had already acknowledged.
    std::uint32_t serverComebacks = 0;
    std::string oldStatusLine;  // at most 119 characters

    // 32 bits rather than 16: fast links measure well above 65535 KB/s.
    std::int32_t lastSpeed = 0;
    std::uint32_t totalBytes = 0;
    std::uint32_t cyclesCompleted = 0;  // endurance cycles that ran to their end
    ThroughputHistory history{};
    std::int32_t lastSampleTime = 0;
    std::uint32_t lastSampleBytes = 0;
    PendingKey pendingKeys;
    std::uint16_t videoMode = 0;

    // Aligned so the endurance file can be read and written with direct I/O.
    alignas(4096) std::array<std::uint8_t, kEnduranceBlockBytes> enduranceBlock{};
    alignas(4096) std::array<std::uint8_t, kEnduranceBlockBytes> verifyCopy{};
    StopwatchReading stopwatchBase;

    WindowHandle HeaderWindow = kNoWindow;
    WindowHandle DauerTestWindow = kNoWindow;
    WindowHandle PerfTestWindow = kNoWindow;
    WindowHandle AmpelWindow = kNoWindow;
    WindowHandle GraphWindow = kNoWindow;
    WindowHandle BoardWindow = kNoWindow;

    AdapterWatch adapter;
    HistoryKeeping stationHistory;

    EndState endState = EndState::kStartingUp;
};

extern RunState runState;

// Whether the server came back (serverComebacks) since `seen`, which then takes the count
// of now: the one test of the passes and reads that are done again after its return.
inline bool ServerCameBackSince(std::uint32_t& seen) {
    if (runState.serverComebacks == seen) return false;
    seen = runState.serverComebacks;
    return true;
}

// The endurance cycle hands its key to the main loop through this; a full mailbox keeps
// what it holds.
void AppendPendingKey(int key);

// Puts every field back to its start value; tests use it to begin from a fresh run.
void ResetRunState();
