// The performance test: with the traffic light held yellow and then red, one 4096-byte
// file is written to the server and read back 1000 times, optionally compared each
// time; the time of the reads gives the station's speed in KB/s, which the speed bar,
// the status panel and the status line show. The file is opened for direct transfers
// with aligned buffers, so every read crosses the network instead of the client cache.
// The measurement holds its turn as a lease, renewed from the reads; one that lost its
// turn or its red light on the way is no speed, and the station asks for its turn again.
#include "traffic/perf_test.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "results/history_file.h"
#include "results/status_file.h"
#include "results/verify_report.h"
#include "screen/speed_bar.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"
#include "traffic/traffic_light.h"

namespace {

constexpr std::int16_t kPerfBlockSize = 4096;
constexpr std::int16_t kPerfReads = 1000;
// 4096 bytes read 1000 times are 4000 KB; divided by milliseconds this is KB/s.
constexpr std::int32_t kPerfKilobytesTimesMs = 4000000;

constexpr int kFileNumbers = 10000;  // "tmp" and four digits
// The reads look at the station clock this often, and renew the turn when this many
// seconds have passed: well inside the hold time after which a waiter takes it.
constexpr std::int16_t kRenewLookReads = 64;
constexpr int kRereadsAfterDialog = 3;
constexpr std::int32_t kTurnRenewSeconds = 2;
constexpr unsigned kPerfOpenFlags = kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDirect;

constexpr std::align_val_t kDirectAlignment{4096};

constexpr std::string_view kNoWriteBufferMessage = "Nicht genug Speicher für Write-Buffer"_cp437;
constexpr std::string_view kNoVerifyBufferMessage = "Nicht genug Speicher für Verify-Buffer"_cp437;
constexpr std::string_view kCannotOpenMessage = "Das Perf-File läßt sich nicht oeffnen (CREAT-RECHTE ?)"_cp437;
constexpr std::string_view kShortWriteMessage = "Schreiben nicht möglich (WRITE-RECHTE ?)"_cp437;
constexpr std::string_view kShortReadVerifyMessage = "Bei Speed-Test zuwenig Daten gelesen (ETHERNET-BOARD OK ?)";
constexpr std::string_view kShortReadMessage = "Bei Speed-Test zuwenig Daten gelesen (ETHERNET-BOARD OK ?";
constexpr std::string_view kVerifyFailedMessage = "Verify Fehler im Speed-File (ETHERNET-BOARD OK ?)";
constexpr std::string_view kDisturbedMessage = "Messung gestört, neuer Versuch\n"_cp437;

struct AlignedDelete {
    void operator()(std::uint8_t* block) const { ::operator delete[](block, kDirectAlignment); }
};
using AlignedBlock = std::unique_ptr<std::uint8_t[], AlignedDelete>;

AlignedBlock AllocateAlignedBlock(std::size_t size) {
    return AlignedBlock(static_cast<std::uint8_t*>(::operator new[](size, kDirectAlignment, std::nothrow)));
}

// A station does not give up its status line saying the test runs when it stops here.
// The light it set red goes back before the history's end, which waits for green.
[[noreturn]] void FailPerfTest(StatusCode code, std::string_view message) {
    WriteStatusLine(code);
    HandFailedLightBack();
    EndHistory(code);
    FatalError(message);
}

std::string PerfFileName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "tmp%04d", number % kFileNumbers);
    return name;
}

// Stations whose process ids end in the same four digits would share one file and fail
// each other's comparisons, so a taken name moves on to the next number.
FileHandle CreatePerfFile(std::string& name) {
    int number = static_cast<int>(static_cast<unsigned>(ProcessId()) % kFileNumbers);
    for (int tried = 0; tried < kFileNumbers; ++tried) {
        name = PerfFileName(number);
        FileHandle file = FileOpen(name, kPerfOpenFlags, 0666);
        if (file != kNoFile) return file;
        if (FileService().LastError() != EEXIST) return kNoFile;
        number = (number + 1) % kFileNumbers;
    }
    return kNoFile;
}

void ActivatePerfTestWindow() {
    if (!WinIsActive(runState.PerfTestWindow)) WinAktivieren(runState.PerfTestWindow);
}

}  // namespace

std::int16_t RunPerfTest() {
    ActivatePerfTestWindow();
    WinClear();
    for (;;) {
        switch (TakeLightInTurn()) {
        case LightTaking::kTaken:
            break;
        case LightTaking::kNotGreen:
            return 1;
        case LightTaking::kCancelled:
            WinHide(runState.PerfTestWindow);
            WinHide(runState.AmpelWindow);
            return 0;
        }

        ActivatePerfTestWindow();
        WinPrint("Der Speed Test wird gestartet");
        WriteAmpel(kLampYellow);

        if (KeyRead() == kKeyEsc) {
            WinHide(runState.PerfTestWindow);
            HandLightBack();
            WinHide(runState.AmpelWindow);
            return 0;
        }

        ActivatePerfTestWindow();
        WinPrint("\nDer Speed Test ist in Bearbeitung !!!");
        WinPrint("\n4096 Bytes 1000 Iterationen ");
        if (runState.VERIFY) WinPrint(" Verify");
        WriteAmpel(kLampRed);
        // The measurement looks at no key, where the screen is otherwise brought up to date:
        // show the message and the red lamp now, not after it, and outside the timed reads.
        ScreenFlush();

        BeginMeasurementLease();
        const std::uint32_t comebacksBefore = runState.serverComebacks;
        std::int32_t elapsed = TimedReadLoop(kPerfBlockSize, kPerfReads, runState.VERIFY);
        // The time a server was away (a dialog waiting for its Enter) is no time of the
        // adapter's: such a measurement is disturbed like one that lost its turn.
        if (EndMeasurementLease() && runState.serverComebacks == comebacksBefore) {
            // Below 1 ms the quotient is undefined; counted as 1 ms it is the fastest speed.
            if (elapsed < 1) elapsed = 1;
            runState.lastSpeed = kPerfKilobytesTimesMs / elapsed;

            HandLightBack();
            NoteHistoryMeasurement();
            WinHide(runState.AmpelWindow);
            ShowSpeedBar();
            return 1;
        }
        // Other stations' traffic ran into these reads: their time says nothing of this
        // adapter. The speed stays as it was, and the request waits for a turn anew.
        HandDisturbedLightBack();
        WinHide(runState.AmpelWindow);
        ActivatePerfTestWindow();
        WinClear();
        WinPrintText(kDisturbedMessage);
        ScreenFlush();
    }
}

std::int32_t TimedReadLoop(std::int16_t blockSize, std::int16_t reads, std::uint16_t verify) {
    std::size_t size = blockSize > 0 ? static_cast<std::size_t>(blockSize) : 0;
    AlignedBlock readBlock = AllocateAlignedBlock(size);
    if (!readBlock) FatalError(kNoWriteBufferMessage);
    AlignedBlock verifyBlock = AllocateAlignedBlock(size);
    if (!verifyBlock) FatalError(kNoVerifyBufferMessage);

    std::minstd_rand generator(static_cast<std::uint16_t>(StationSeconds()));
    for (std::size_t i = 0; i < size; ++i) {
        auto value = static_cast<std::uint8_t>(generator() & 0xFF);
        readBlock[i] = value;
        verifyBlock[i] = value;
    }

    std::string name;
    FileHandle file = CreatePerfFile(name);
    if (file == kNoFile) FailPerfTest(kStatusCannotCreate, kCannotOpenMessage);
    std::uint32_t comebacksSinceWrite = runState.serverComebacks;
    if (FileWrite(file, readBlock.get(), size) < blockSize) FailPerfTest(kStatusShortWrite, kShortWriteMessage);

    StopwatchLap();
    std::int32_t renewedAt = StationSeconds();
    for (std::int16_t pass = 0; pass < reads; ++pass) {
        // A few requests every few seconds against thousands of reads: left in the time.
        if (pass % kRenewLookReads == kRenewLookReads - 1) {
            const std::int32_t now = StationSeconds();
            if (static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(renewedAt) >=
                static_cast<std::uint32_t>(kTurnRenewSeconds)) {
                RenewMeasurementLease();
                renewedAt = now;
            }
        }
        bool shortRead = false, differs = false;
        auto readBack = [&] {
            FileSeek(file, 0);  // a failure here shows as the short read that follows
            shortRead = FileRead(file, readBlock.get(), size) < blockSize;
            differs = !shortRead && verify && std::memcmp(readBlock.get(), verifyBlock.get(), size) != 0;
        };
        readBack();
        // A server that went away since the block was written and came back (the dialog
        // answered with Enter, or quiet requests answered again) may have lost it: written
        // again and read again before the board is blamed, a few times at most.
        for (int again = 0; (shortRead || differs) && again < kRereadsAfterDialog &&
                            ServerCameBackSince(comebacksSinceWrite);
             ++again) {
            std::memcpy(readBlock.get(), verifyBlock.get(), size);
            if (!FileSeek(file, 0) || FileWrite(file, readBlock.get(), size) < blockSize) break;
            readBack();
        }
        if (shortRead) FailPerfTest(kStatusShortRead, verify ? kShortReadVerifyMessage : kShortReadMessage);
        if (differs) {
            ReportVerifyFailure({.test = "performance",
                                 .file = file,
                                 .expected = verifyBlock.get(),
                                 .received = readBlock.get(),
                                 .blockSize = size,
                                 .pass = pass});
            FailPerfTest(kStatusVerifyFailed, kVerifyFailedMessage);
        }
    }
    std::int32_t elapsed = StopwatchLap();

    FileClose(file);
    FileService().Delete(name);
    return elapsed;
}

std::int32_t StopwatchLap() {
    ClockSecondsMs now = StopwatchClock();
    StopwatchReading& base = runState.stopwatchBase;
    if (base.seconds == 0) {
        base = {now.seconds, now.milliseconds};
        return 0;
    }
    // Wide arithmetic, kept to 32 bits at the end: a lap of weeks must not overflow.
    std::int64_t lap = (static_cast<std::int64_t>(now.seconds) - base.seconds) * 1000 +
                       (static_cast<std::int64_t>(now.milliseconds) - base.milliseconds);
    base = {now.seconds, now.milliseconds};
    return static_cast<std::int32_t>(lap);
}
