// The endurance test: one cycle writes pseudo-random blocks of eight sizes into the
// station's endurance file on the server, reads each back at once and compares it with
// the copy kept in memory. It feeds the byte counter in the header and the throughput
// samples, holds while the traffic light is not green, hands a key to the main loop, and
// ends the run with the outcome in the status file at any short transfer or difference.
// The file is opened for direct transfers, so every pass crosses the network both ways.
#include "traffic/endurance_cycle.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "results/adapter_watch.h"
#include "results/history_file.h"
#include "results/status_file.h"
#include "results/throughput_history.h"
#include "results/verify_report.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"
#include "traffic/traffic_light.h"

namespace {

constexpr std::int16_t kFirstBlockSize = 4096;
constexpr std::int16_t kBlockSizeStep = 512;
constexpr std::int16_t kBlockSizeFloor = 256;
constexpr std::int16_t kPassesPerSize = 64;
constexpr std::int16_t kConsultationPass = 32;
constexpr int kPassRepeatsAfterDialog = 3;

constexpr int kCounterColumn = 64;
constexpr int kCounterRow = 1;

constexpr unsigned kEnduranceOpenFlags = kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate | kOpenDirect;

constexpr std::string_view kPassMark = "▒"_cp437;
constexpr std::string_view kSeekFailedMessage = "\nFilepointer nicht korrekt gesetzt Temp File"_cp437;

void BringDauerTestWindowToFront() {
    if (WinIsActive(runState.DauerTestWindow)) return;
    if (WinIsActive(runState.AmpelWindow)) WinHide(runState.AmpelWindow);
    WinAktivieren(runState.DauerTestWindow);
}

void ConsultTrafficLight() {
    SampleThroughput();
    WaitForGreen();
    SampleThroughput();
    // Just after the light let the test go on: the moment a history line disturbs least.
    KeepHistory();
    BringDauerTestWindowToFront();
}

void FillBlock(std::minstd_rand& generator, std::int16_t blockSize) {
    for (std::int16_t i = 0; i < blockSize; ++i) {
        auto value = static_cast<std::uint8_t>(generator() & 0xFF);
        runState.enduranceBlock[i] = value;
        runState.verifyCopy[i] = value;
    }
}

void ShowByteCounter() {
    char text[20];
    std::uint32_t total = runState.totalBytes;
    int length = std::snprintf(text, sizeof text, "%ld.%03ld.%03ld   ", static_cast<long>(total / 1000000u),
                               static_cast<long>(total % 1000000u / 1000u), static_cast<long>(total % 1000000u % 1000u));
    ScreenPutText(kCounterColumn, kCounterRow, std::string_view(text, static_cast<std::size_t>(length)));
}

// One pass after the seek to the start: the block written, read back and compared;
// what it found, kStatusCycleComplete when the block came back whole.
StatusCode RunPass(FileHandle file, std::int16_t blockSize) {
    auto size = static_cast<std::size_t>(blockSize);
    if (FileWrite(file, runState.enduranceBlock.data(), size) < blockSize) return kStatusShortWrite;
    FileSeek(file, 0);  // a failure here shows as the short read that follows
    if (FileRead(file, runState.enduranceBlock.data(), size) < blockSize) return kStatusShortRead;
    if (std::memcmp(runState.enduranceBlock.data(), runState.verifyCopy.data(), size) != 0) return kStatusVerifyFailed;
    return kStatusCycleComplete;
}

}  // namespace

std::int16_t RunEnduranceCycle() {
    // Counted for the corruption report only: which cycle of the run went wrong.
    static long cyclesBegun = 0;
    const long cycleNumber = ++cyclesBegun;
    // The server's returns since the last pass that came back whole.
    std::uint32_t comebacksBefore = runState.serverComebacks;
    FileHandle file = FileOpen(runState.tempPath, kEnduranceOpenFlags);
    if (file == kNoFile) FailWithStatus(kStatusCannotCreate);

    std::minstd_rand generator(static_cast<std::uint16_t>(StationSeconds()));

    BringDauerTestWindowToFront();
    WinClear();

    for (std::int16_t blockSize = kFirstBlockSize; blockSize > kBlockSizeFloor; blockSize -= kBlockSizeStep) {
        FillBlock(generator, blockSize);
        ConsultTrafficLight();
        WinPrint("\nRead/Write/Verify Overlayed  64 * %d\n", blockSize);

        auto size = static_cast<std::size_t>(blockSize);
        for (std::int16_t pass = 0; pass < kPassesPerSize; ++pass) {
            if (KeyWaiting()) {
                AppendPendingKey(KeyRead());
                FileClose(file);
                return 0;
            }
            if (pass == kConsultationPass) ConsultTrafficLight();

            if (!FileSeek(file, 0)) {
                WriteStatusLine(kStatusSeekFailed);
                EndHistory(kStatusSeekFailed);
                FatalError(kSeekFailedMessage);
            }
            StatusCode failure = RunPass(file, blockSize);
            // A server that went away since the last pass that came back whole, and came
            // back (the dialog answered with Enter, or quiet requests answered again), may
            // have lost what it had acknowledged: the pass is done again before its board
            // is blamed, a few times at most.
            for (int again = 0; failure != kStatusCycleComplete && again < kPassRepeatsAfterDialog &&
                                ServerCameBackSince(comebacksBefore);
                 ++again) {
                std::memcpy(runState.enduranceBlock.data(), runState.verifyCopy.data(), size);
                // On a file opened afresh: the handle kept across the server's return may
                // still be the old connection's.
                FileClose(file);
                file = FileOpen(runState.tempPath, kEnduranceOpenFlags);
                if (file == kNoFile) FailWithStatus(kStatusCannotCreate);
                failure = RunPass(file, blockSize);
            }
            if (failure == kStatusShortWrite || failure == kStatusShortRead) FailWithStatus(failure);
            if (failure == kStatusVerifyFailed) {
                ReportVerifyFailure({.test = "endurance",
                                     .file = file,
                                     .expected = runState.verifyCopy.data(),
                                     .received = runState.enduranceBlock.data(),
                                     .blockSize = size,
                                     .cycle = cycleNumber,
                                     .pass = pass});
                FailWithStatus(kStatusVerifyFailed);
            }

            comebacksBefore = runState.serverComebacks;
            if (!WinIsActive(runState.DauerTestWindow)) WinAktivieren(runState.DauerTestWindow);
            WinPrintText(kPassMark);
            runState.totalBytes += static_cast<std::uint32_t>(blockSize);
            ShowByteCounter();
        }
    }

    FileClose(file);
    ++runState.cyclesCompleted;
    FailWithStatus(kStatusCycleComplete);
    WatchAdapter();
    return 0;
}
