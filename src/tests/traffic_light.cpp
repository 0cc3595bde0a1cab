// The traffic light shared by all stations of a start directory: the AMPEL file with its
// three texts, the lamp colours in AmpelWindow, and the hold of a station while another
// measures. The file is opened, used and closed within each operation; reads go to the
// server every time and writes reach it before the file is closed, because the light is
// the only thing the stations share.
#include "tests/traffic_light.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "control/fatal_error.h"
#include "control/run_state.h"
#include "screen/toolbox/cp437.h"
#include "screen/toolbox/toolbox.h"
#include "station/file_service.h"
#include "station/server_clock.h"
#include "station/station_identity.h"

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
constexpr unsigned kUpdateFlags = kOpenRead | kOpenWrite;
constexpr unsigned kCreateFlags = kOpenRead | kOpenWrite | kOpenCreate;

// Whether the light stands at yellow or red because this station put it there.
bool lightHeldHere = false;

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

// The file is never kept open: this closes it on every way out of an operation.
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

void LightLamp(const LampRectangle& lamp) {
    std::uint8_t attribute = runState.videoMode == kMonochromeMode ? kLitMonochrome : lamp.litColour;
    ScreenSetAttr(lamp.column, lamp.row, lamp.width, lamp.height, attribute);
}

}  // namespace

bool AmpelIsGreen(const AmpelBuffer& buffer) { return BeginsWith(buffer, kLampGreen); }

std::int16_t ReadAmpel(AmpelBuffer& buffer) {
    // A torn file of a few bytes must not be completed by what an earlier read left here.
    buffer.fill('\0');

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
    return 1;
}

std::int16_t WriteAmpel(std::string_view lampState) {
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

    if (lampState.starts_with(kLampRed)) {
        ShowLamp(kLampRedNumber);
    } else if (lampState.starts_with(kLampYellow)) {
        ShowLamp(kLampYellowNumber);
    } else if (lampState.starts_with(kLampGreen)) {
        ShowLamp(kLampGreenNumber);
    }
    return 1;
}

void ReturnOwnLightToGreen() {
    if (!lightHeldHere) return;
    lightHeldHere = false;
    // No lamp and no pause: the program is on its way out.
    AmpelFile file(runState.ampelPath, kUpdateFlags);
    if (file.IsOpen()) WriteStoredText(file, kGreenStored, kGreenStoredBytes);
}

void WaitForGreen() {
    if (!runState.WAIT) return;

    AmpelBuffer buffer;
    ReadAmpel(buffer);
    if (AmpelIsGreen(buffer)) return;

    std::int32_t holdStart = StationSeconds();
    for (;;) {
        std::int32_t pollStart = StationSeconds();
        std::int32_t now = pollStart;

        ReadAmpel(buffer);
        if (AmpelIsGreen(buffer)) {
            ShowLamp(kLampGreenNumber);
            WaitSecondsOrKey(1);
            WinHide(runState.AmpelWindow);
            return;
        }
        if (BeginsWith(buffer, kLampYellow)) {
            ShowLamp(kLampYellowNumber);
        } else if (BeginsWith(buffer, kLampRed)) {
            ShowLamp(kLampRedNumber);
        }

        ScreenFlush();
        while (SecondsBetween(now, pollStart) < kPollSeconds) {
            int key = KeyRead();
            if (key == kKeyEsc) FatalError();
            if (key == kKeyF9) holdStart = SecondsBefore(holdStart, kF9HoldShift);
            now = StationSeconds();
        }

        if (SecondsBetween(now, holdStart) > kHoldSeconds) {
            WriteAmpel(kLampGreen);
            WaitSecondsOrKey(3);
            WinHide(runState.AmpelWindow);
            return;
        }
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
