// The traffic light shared by all stations of a start directory: the AMPEL file with its
// three texts, the lamp colours in AmpelWindow, and the hold of a station while another
// measures. Reads go to the server every time and writes reach it before the file is
// closed, because the light is the only thing the stations share. Writes open the file
// by its name and write it in place; a look reads it through a handle kept open, one
// request, and a look by the name stands behind every doubt of that handle.
#include "traffic/traffic_light.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "state/run_state.h"
#include "state/station_stops.h"
#include "station/server_clock.h"
#include "station/station_identity.h"
#include "toolbox/toolbox.h"
#include "traffic/light_turn.h"

namespace {

constexpr std::string_view kCannotOpenMessage = "Das File \"ampel\" kann nicht angelegt werden (CREAT-RECHTE ?)"_cp437;
constexpr std::string_view kShortWriteMessage = "Schreibfehler im File \"ampel\" (SCHREIB-RECHTE ?)"_cp437;

// The texts as stored: each with its NUL.
constexpr char kGreenStored[] = "gruen";
constexpr std::size_t kGreenStoredBytes = sizeof kGreenStored;  // 6

constexpr int kLampGreenNumber = 0;
constexpr int kLampYellowNumber = 1;
constexpr int kLampRedNumber = 2;

// Reads ask the server each time (direct, or its drop-the-cache fallback): close-to-open
// consistency is not a promise every network client keeps.
constexpr unsigned kReadFlags = kOpenRead | kOpenDirect;
// The kept handle fails quietly: any doubt sends the look to the name, which asks the
// user where the server does not answer, as every look once did.
constexpr unsigned kKeptFlags = kOpenRead | kOpenDirect | kOpenQuiet | kOpenShortReadsStand;
constexpr unsigned kUpdateFlags = kOpenRead | kOpenWrite;
constexpr unsigned kCreateFlags = kOpenRead | kOpenWrite | kOpenCreate;

// Whether the light stands at yellow or red because this station put it there.
bool lightHeldHere = false;
// Whether this station holds for a light that another station has.
bool holdingForLight = false;

class HoldingForLight {
public:
    HoldingForLight() { holdingForLight = true; }
    ~HoldingForLight() { holdingForLight = false; }
    HoldingForLight(const HoldingForLight&) = delete;
    HoldingForLight& operator=(const HoldingForLight&) = delete;
};

struct LampRectangle {
    int column;
    int row;
    int width;
    int height;
    std::uint8_t litColour;
};
constexpr LampRectangle kRedLamp{59, 3, 16, 7, 0x0C};
constexpr LampRectangle kYellowLamp{59, 10, 16, 7, 0x0E};
constexpr LampRectangle kGreenLamp{59, 17, 16, 6, 0x02};
constexpr std::uint8_t kLitMonochrome = 0x87;
constexpr std::uint8_t kBaseColour = 0x03;
constexpr std::uint8_t kBaseMonochrome = 0x07;

constexpr std::int32_t kPollSeconds = 5;
constexpr std::int32_t kHoldSeconds = 60;
constexpr std::int32_t kF9HoldShift = 100;
// Waiting for a turn: a look at the turn and the light this often. The first look
// comes after a part of that drawn for each wait, so that stations that began to wait
// together do not all look at once: the more wait, the sooner one finds a turn over.
constexpr std::int32_t kTurnPollMs = 5000;
// Of those looks, every this many reads the light for the lamp.
constexpr int kLampLookPolls = 3;
// A turn's age on the server is asked at the first look, so that one whose holder
// stalled or died before the wait began is taken then, not a hold later; then when it
// would be past the hold time, or after this when no age could be had.
constexpr std::int64_t kTurnAgeRetryMs = 10000;
// An end holding for another's light writes its status line after this at the latest.
constexpr std::int32_t kEndWaitSeconds = 5;

// The kept handle is matched against the name this often: a light replaced under its
// name (another tool, a copy put back) is read within this, and at once by each look
// that decides a measurement.
constexpr std::int32_t kKeptLightMatchSeconds = 5;

// Closes a file opened within an operation on every way out of it.
class AmpelFile {
public:
    AmpelFile(const std::string& path, unsigned flags) : handle_(FileOpen(path, flags)) {}
    ~AmpelFile() { Close(); }
    AmpelFile(const AmpelFile&) = delete;
    AmpelFile& operator=(const AmpelFile&) = delete;
    bool IsOpen() const { return handle_ != kNoFile; }
    FileHandle Handle() const { return handle_; }
    void Close() {
        if (handle_ != kNoFile) FileClose(handle_);
        handle_ = kNoFile;
    }

private:
    FileHandle handle_;
};

// Writes text and NUL at offset 0; true only when every byte reached the server.
bool WriteStoredText(AmpelFile& file, const char* stored, std::size_t bytes) {
    if (FileWrite(file.Handle(), stored, bytes) < static_cast<long>(bytes)) return false;
    return FileService().Sync(file.Handle());
}

void PutText(AmpelBuffer& buffer, std::string_view text) {
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
}

bool BeginsWith(const AmpelBuffer& buffer, std::string_view prefix) {
    return std::string_view(buffer.data(), buffer.size()).starts_with(prefix);
}

// Signed 32-bit difference of two clock readings, wrapping as the station's arithmetic does.
std::int32_t SecondsBetween(std::int32_t later, std::int32_t earlier) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}

std::int32_t SecondsBefore(std::int32_t reading, std::int32_t seconds) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(reading) - static_cast<std::uint32_t>(seconds));
}

// Milliseconds since a reading of the stopwatch clock.
std::int64_t MsSince(const ClockSecondsMs& start) {
    ClockSecondsMs now = StopwatchClock();
    return (static_cast<std::int64_t>(now.seconds) - start.seconds) * 1000 + (now.milliseconds - start.milliseconds);
}

void LightLamp(const LampRectangle& lamp) {
    std::uint8_t attribute = runState.videoMode == kMonochromeMode ? kLitMonochrome : lamp.litColour;
    ScreenSetAttr(lamp.column, lamp.row, lamp.width, lamp.height, attribute);
}

// A yellow or red light shows its lamp; anything else leaves the lamp as it is.
void ShowHeldLamp(const AmpelBuffer& buffer) {
    if (BeginsWith(buffer, kLampYellow)) {
        ShowLamp(kLampYellowNumber);
    } else if (BeginsWith(buffer, kLampRed)) {
        ShowLamp(kLampRedNumber);
    }
}

}  // namespace

bool AmpelIsGreen(const AmpelBuffer& buffer) { return BeginsWith(buffer, kLampGreen); }

bool LightIsGreenNow() {
    AmpelBuffer buffer;
    return ReadAmpel(buffer) != 0 && AmpelIsGreen(buffer);
}

namespace {

void DropKeptLight() {
    if (runState.keptLightHandle == kNoFile) return;
    WithoutCriticalErrorDialog quiet;
    FileClose(runState.keptLightHandle);
    runState.keptLightHandle = kNoFile;
}

// One file as it was: the same inode, unwritten since. On sshfs every file under one path
// carries one inode number, so the stamp is what tells a replaced one.
bool SameFileUnwritten(const FileFacts& one, const FileFacts& other) {
    return one.inode == other.inode && one.modified.tv_sec == other.modified.tv_sec &&
           one.modified.tv_nsec == other.modified.tv_nsec;
}

// The same file under the name as behind the handle; another station's write between the
// two asks costs no more than a reopen.
bool KeptLightIsNamed() {
    WithoutCriticalErrorDialog quiet;
    FileFacts named;
    FileFacts kept;
    return FileService().NameFacts(runState.ampelPath, named) && FileService().Facts(runState.keptLightHandle, kept) &&
           SameFileUnwritten(named, kept);
}

// One request: the light in place at offset 0. False, and the handle dropped, for every
// doubt: a failed read (a stale handle after a reconnect, a server gone), a read of
// nothing (an empty light, or a losing connection's answer), a handle that no longer
// names the light.
bool ReadKeptLight(AmpelBuffer& buffer, bool matchName) {
    if (runState.keptLightHandle == kNoFile) return false;
    const std::int32_t now = StationSeconds();
    const std::int32_t since = SecondsBetween(now, runState.keptLightMatchedSecond);
    if (matchName || since >= kKeptLightMatchSeconds || since < 0) {
        if (!KeptLightIsNamed()) {
            DropKeptLight();
            return false;
        }
        runState.keptLightMatchedSecond = now;
    }
    long read = -1;
    if (FileSeek(runState.keptLightHandle, 0)) read = FileRead(runState.keptLightHandle, buffer.data(), buffer.size());
    if (read > 0) return true;
    buffer.fill('\0');
    DropKeptLight();
    return false;
}

// After a look by the name found a light to read: the next looks go through a handle.
void KeepLightOpen() {
    if (runState.keptLightHandle != kNoFile) return;
    WithoutCriticalErrorDialog quiet;
    runState.keptLightHandle = FileOpen(runState.ampelPath, kKeptFlags);
    runState.keptLightMatchedSecond = StationSeconds();
}

std::int16_t ReadAmpelByName(AmpelBuffer& buffer) {
    if (!FileExists(runState.ampelPath)) {
        AmpelFile created(runState.ampelPath, kCreateFlags);
        if (!created.IsOpen()) {
            PutText(buffer, kLampRed);
            return 0;
        }
        PutText(buffer, kLampGreen);
        WriteStoredText(created, kGreenStored, kGreenStoredBytes);
        return 1;
    }

    AmpelFile file(runState.ampelPath, kReadFlags);
    if (!file.IsOpen()) {
        PutText(buffer, kLampRed);
        return 0;
    }
    long length = FileService().Length(file.Handle());
    if (length < 0) {
        // A length the server would not give is a file that could not be read.
        PutText(buffer, kLampRed);
        return 0;
    }
    length = std::min(length, static_cast<long>(kAmpelBufferBytes));
    if (length == 0) {
        file.Close();
        AmpelFile emptied(runState.ampelPath, kUpdateFlags);
        if (!emptied.IsOpen()) {
            PutText(buffer, kLampRed);
            return 0;
        }
        WriteStoredText(emptied, kGreenStored, kGreenStoredBytes);
        PutText(buffer, kLampGreen);
        return 1;
    }
    if (FileSeek(file.Handle(), 0)) FileRead(file.Handle(), buffer.data(), static_cast<std::size_t>(length));
    file.Close();
    KeepLightOpen();
    return 1;
}

std::int16_t ReadLight(AmpelBuffer& buffer, bool matchName) {
    // A torn file of a few bytes must not be completed by what an earlier read left here.
    buffer.fill('\0');
    if (ReadKeptLight(buffer, matchName)) return 1;
    return ReadAmpelByName(buffer);
}

}  // namespace

std::int16_t ReadAmpel(AmpelBuffer& buffer) { return ReadLight(buffer, false); }

namespace {

// The file part of WriteAmpel: 0 when the file was missing and could not be created.
std::int16_t StoreAmpel(std::string_view lampState) {
    if (!FileExists(runState.ampelPath)) {
        AmpelFile created(runState.ampelPath, kCreateFlags);
        if (!created.IsOpen()) return 0;
        WriteStoredText(created, kGreenStored, kGreenStoredBytes);
    }

    AmpelFile file(runState.ampelPath, kUpdateFlags);
    if (!file.IsOpen()) FatalError(kCannotOpenMessage);

    std::string stored(lampState);
    stored.push_back('\0');
    // A write that did not reach the server is as short as one that stopped early.
    if (!WriteStoredText(file, stored.data(), stored.size())) {
        file.Close();
        FatalError(kShortWriteMessage);
    }
    file.Close();
    lightHeldHere = !lampState.starts_with(kLampGreen);
    // Written by the name: the next look makes sure the kept handle reads that file.
    runState.keptLightMatchedSecond = SecondsBefore(StationSeconds(), kKeptLightMatchSeconds);
    return 1;
}

void ShowLampOfState(std::string_view lampState) {
    if (lampState.starts_with(kLampRed)) {
        ShowLamp(kLampRedNumber);
    } else if (lampState.starts_with(kLampYellow)) {
        ShowLamp(kLampYellowNumber);
    } else if (lampState.starts_with(kLampGreen)) {
        ShowLamp(kLampGreenNumber);
    }
}

}  // namespace

std::int16_t WriteAmpel(std::string_view lampState) {
    if (!StoreAmpel(lampState)) return 0;
    ShowLampOfState(lampState);
    return 1;
}

void HandLightBack() {
    std::int16_t stored = StoreAmpel(kLampGreen);
    GiveTurnBack();
    if (stored) ShowLamp(kLampGreenNumber);
}

namespace {

bool measuring = false;
bool measurementDisturbed = false;
// The light file as this station's red left it: anyone's write changes its stamp.
FileFacts redLight{};
bool redLightKnown = false;

bool LightFacts(FileFacts& facts) {
    AmpelFile file(runState.ampelPath, kOpenRead);
    return file.IsOpen() && FileService().Facts(file.Handle(), facts);
}

bool LightStillRed() {
    AmpelBuffer buffer;
    ReadLight(buffer, true);
    return BeginsWith(buffer, kLampRed);
}

// Looked at from within the timed reads, so nothing is read: the turn by its file, the
// light by its stamp. Where the stamp cannot be had, the look at the end decides.
void LookAtLease() {
    if (RenewTurn() == TurnRenewal::kLost) measurementDisturbed = true;
    FileFacts facts;
    if (redLightKnown && LightFacts(facts) && !SameFileUnwritten(facts, redLight)) measurementDisturbed = true;
}

}  // namespace

void BeginMeasurementLease() {
    measuring = true;
    measurementDisturbed = false;
    redLightKnown = LightFacts(redLight);
}

void RenewMeasurementLease() {
    if (measuring && !measurementDisturbed) LookAtLease();
}

bool EndMeasurementLease() {
    if (!measuring) return true;
    measuring = false;
    if (!measurementDisturbed) LookAtLease();
    // Read whole now that the time is taken.
    const bool undisturbed = !measurementDisturbed && TurnStillOwn() && LightStillRed();
    measurementDisturbed = false;
    return undisturbed;
}

void HandDisturbedLightBack() {
    if (RenewTurn() != TurnRenewal::kLost && TurnStillOwn() && LightStillRed()) {
        HandLightBack();
        return;
    }
    // Another station's now, or turned green over this one's head: not this station's to write.
    lightHeldHere = false;
    GiveTurnBack();
}

namespace {

// No lamp and no pause: the program is on its way out.
void StoreGreenOnTheWayOut() {
    AmpelFile file(runState.ampelPath, kUpdateFlags);
    if (file.IsOpen()) WriteStoredText(file, kGreenStored, kGreenStoredBytes);
}

}  // namespace

void ReturnOwnLightToGreen() {
    if (!lightHeldHere) {
        GiveTurnBack();
        return;
    }
    lightHeldHere = false;
    StoreGreenOnTheWayOut();
    GiveTurnBack();
}

void HandFailedLightBack() {
    // A server that fails here is asked nothing more: the failure is already on its way.
    WithoutCriticalErrorDialog quiet;
    measuring = false;
    if (lightHeldHere && TurnStillOwn() && LightStillRed()) StoreGreenOnTheWayOut();
    lightHeldHere = false;
    GiveTurnBack();
}

namespace {

// A hold longer than the hold time is no wait for one measurement: the station stood
// still for a queue of them or a light left red, and the whole hold goes on the record.
class HoldOnRecord {
public:
    HoldOnRecord() : began_(StopwatchClock().seconds) {}
    HoldOnRecord(const HoldOnRecord&) = delete;
    HoldOnRecord& operator=(const HoldOnRecord&) = delete;
    // Once the hold is past the hold time: who holds the light, where the turn says it.
    void LookForHolder() {
        if (!holderLooked_) holder_ = TurnHolderConnection();
        holderLooked_ = true;
    }
    void End() {
        const std::int32_t ended = StopwatchClock().seconds;
        if (SecondsBetween(ended, began_) <= kHoldSeconds) return;
        HistoryStopReason reason;
        reason.cause = StopCause::kHold;
        reason.holder = holder_;
        NoteStationStop(reason, began_, ended);
    }

private:
    std::int32_t began_;
    int holder_ = 0;
    bool holderLooked_ = false;
};

HoldEnd endFromHold = nullptr;

void EndFromHold() {
    if (endFromHold != nullptr) endFromHold();
    FatalError();
}

}  // namespace

void SetEndFromHold(HoldEnd end) { endFromHold = end; }

void WaitForGreen() {
    if (!runState.WAIT) return;

    AmpelBuffer buffer;
    ReadAmpel(buffer);
    if (AmpelIsGreen(buffer)) return;

    HoldingForLight holding;
    HoldOnRecord record;
    std::int32_t holdStart = StationSeconds();
    for (;;) {
        std::int32_t pollStart = StationSeconds();
        std::int32_t now = pollStart;

        ReadAmpel(buffer);
        if (AmpelIsGreen(buffer)) {
            record.End();
            ShowLamp(kLampGreenNumber);
            WaitSecondsOrKey(1);
            WinHide(runState.AmpelWindow);
            return;
        }
        ShowHeldLamp(buffer);

        ScreenFlush();
        while (SecondsBetween(now, pollStart) < kPollSeconds) {
            int key = KeyRead();
            if (key == kKeyEsc) EndFromHold();
            if (key == kKeyF9) holdStart = SecondsBefore(holdStart, kF9HoldShift);
            // F2 pressed just as another station's measurement began is kept for the
            // main loop, which then waits for this station's turn.
            if (key == kKeyF2) AppendPendingKey(key);
            now = StationSeconds();
        }

        if (SecondsBetween(now, holdStart) > kHoldSeconds) {
            // Red for the hold time beside a live turn is a queue of measurements, each
            // alone: turned green, every station's traffic would run into the one under way.
            // Held on from the turn's last renewal, not from now, so that a holder that
            // stalls is waited out for the hold time and not for up to twice that.
            if (const std::int64_t age = LiveTurnAge(kHoldSeconds); age >= 0) {
                record.LookForHolder();
                holdStart = SecondsBefore(now, static_cast<std::int32_t>(age));
                continue;
            }
            record.End();
            // A turn left there is stale: cleared with the light, so that a request
            // waiting here takes the next turn at once.
            if (TurnFileThere() && CaptureStaleTurn(kHoldSeconds)) DropCapturedTurn();
            WriteAmpel(kLampGreen);
            WaitSecondsOrKey(3);
            WinHide(runState.AmpelWindow);
            return;
        }
    }
}

namespace {

std::int64_t FirstTurnPollMs(const ClockSecondsMs& start) {
    std::minstd_rand draw(static_cast<std::uint32_t>(ProcessId()) * 1000u + static_cast<std::uint32_t>(start.milliseconds));
    return std::uniform_int_distribution<std::int64_t>(1, kTurnPollMs)(draw);
}

// Holds while another station has the turn, the lamp showing the light; false when Esc
// gives the wish to measure up (every other key is dropped). The turn of a station that
// died is cleared once the server's clock shows it older than the hold time, and its
// light turned green, as a hold that ran out turns it.
bool WaitForTurn() {
    HoldingForLight holding;
    const ClockSecondsMs start = StopwatchClock();
    std::int64_t ageCheckAt = 0;
    std::int64_t pollMs = FirstTurnPollMs(start);
    AmpelBuffer buffer;
    for (int poll = 0;; ++poll) {
        const std::int64_t pollStart = MsSince(start);
        // The turn decides when to go on; the light is read for the lamp alone, and while
        // a turn stands it rarely changes: a few looks a minute, where every waiting
        // station's look is a request on the server that a measurement is timed against.
        if (poll % kLampLookPolls == 0) {
            ReadAmpel(buffer);
            ShowHeldLamp(buffer);
        }
        ScreenFlush();
        while (MsSince(start) - pollStart < pollMs) {
            if (KeyRead() == kKeyEsc) return false;
        }
        pollMs = kTurnPollMs;
        if (!TurnFileThere()) return true;
        const std::int64_t waited = MsSince(start);
        if (waited < ageCheckAt) continue;
        const std::int64_t age = TurnAgeOnServer();
        if (age > kHoldSeconds) {
            if (CaptureStaleTurn(kHoldSeconds)) {
                WriteAmpel(kLampGreen);
                DropCapturedTurn();
            }
            return true;
        }
        // Asked again when this turn would be past the hold time.
        ageCheckAt = waited + (age < 0 ? kTurnAgeRetryMs : (kHoldSeconds - age + 1) * 1000);
    }
}

}  // namespace

LightTaking TakeLightInTurn() {
    // A light held without a turn (by a station that only follows the light, or left so
    // by one that ended) is held for once, as the hold has it; still not green after
    // that, it is not taken.
    bool heldForTheLight = false;
    for (;;) {
        if (TakeTurn() == TurnTaking::kOther) {
            if (!runState.WAIT) return LightTaking::kNotGreen;
            if (!WaitForTurn()) return LightTaking::kCancelled;
            // Turns are taken again: a light held after one is held for anew.
            heldForTheLight = false;
            continue;
        }
        AmpelBuffer buffer;
        ReadLight(buffer, true);
        if (AmpelIsGreen(buffer)) return LightTaking::kTaken;
        GiveTurnBack();
        if (!runState.WAIT || heldForTheLight) return LightTaking::kNotGreen;
        WaitForGreen();
        heldForTheLight = true;
    }
}

void WaitForLightBeforeEnd() {
    if (!holdingForLight) return;
    holdingForLight = false;
    const std::int32_t start = StationSeconds();
    AmpelBuffer buffer;
    for (;;) {
        ReadAmpel(buffer);
        if (AmpelIsGreen(buffer)) return;
        const std::int32_t pollStart = StationSeconds();
        if (SecondsBetween(pollStart, start) >= kEndWaitSeconds) return;
        // Keys are of no use any more; reading them keeps the look from spinning.
        while (SecondsBetween(StationSeconds(), pollStart) < 1) KeyRead();
    }
}

void ShowLamp(int lamp) {
    std::uint8_t base = runState.videoMode == kMonochromeMode ? kBaseMonochrome : kBaseColour;
    WinSetColours(runState.AmpelWindow, base, base, base);
    WinShowCursor(0);
    if (!WinIsActive(runState.AmpelWindow)) WinAktivieren(runState.AmpelWindow);

    switch (lamp) {
        case kLampGreenNumber:
            LightLamp(kRedLamp);
            LightLamp(kYellowLamp);
            WaitSecondsOrKey(2);
            WinSetColours(runState.AmpelWindow, base, base, base);
            LightLamp(kGreenLamp);
            break;
        case kLampYellowNumber:
            LightLamp(kYellowLamp);
            break;
        case kLampRedNumber:
            LightLamp(kRedLamp);
            break;
        default:
            break;
    }
}
