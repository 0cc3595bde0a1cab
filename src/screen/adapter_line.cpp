// "Link 1000 Mb/s voll, 0 Fehler", and once something grew, which counter by how much.
// The line is written straight to the screen cells of row 24, so it lands on the board
// window's bottom frame when there is one and on the background before; it keeps to
// columns 2-57, which neither the lamp window nor its shadow ever covers.
#include "screen/adapter_line.h"

#include <string>
#include <string_view>

#include "ground/cp437.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kLineColumn = 2;
constexpr int kLineRow = 24;
constexpr std::size_t kLineWidth = 56;

constexpr std::uint8_t kCalmColour = 0x1F;
constexpr std::uint8_t kTroubleColour = 0x4F;  // bright white on red: a technician looks
constexpr std::uint8_t kCalmMono = 0x07;
constexpr std::uint8_t kTroubleMono = 0x70;
constexpr std::uint8_t kBackgroundAttribute = 0x03;
constexpr std::uint8_t kBackgroundShade = 0xB2;  // ▓
constexpr std::uint8_t kBoardFrameColour = 0x1F;
constexpr std::uint8_t kBoardFrameMono = 0x07;
constexpr std::uint8_t kFrameLine = 0xC4;  // ─

// The counters by the short names the line gives them, in the record's order.
constexpr std::array<std::string_view, kAdapterCounterCount> kShortNames = {
    "rx", "tx", "crc", "frame", "missed", "rx_drop", "tx_drop", "carrier",
};

// The carrier where the kernel gives it: the operational state follows it only after a
// delay of up to a second.
bool LinkIsDown(const AdapterLink& link) {
    if (link.carrier) return !*link.carrier;
    return link.state == "down" || link.state == "lowerlayerdown" || link.state == "notpresent";
}

// "1000 Mb/s voll"; for the start's speed beside it, the number, and the duplex only
// where it changed.
std::string SpeedText(const AdapterLink& link, bool unit, bool duplex) {
    std::string text = std::to_string(link.speed.value_or(0)) + (unit ? " Mb/s" : "");
    if (duplex && link.duplex == AdapterDuplex::kFull) text += " voll";
    if (duplex && link.duplex == AdapterDuplex::kHalf) text += " halb";
    return text;
}

// Slower, or fallen to half duplex, since the start.
bool LinkFellBack(const AdapterLink& start, const AdapterLink& now) {
    if (!start.speed || !now.speed || LinkIsDown(now)) return false;
    return *now.speed < *start.speed ||
           (start.duplex == AdapterDuplex::kFull && now.duplex == AdapterDuplex::kHalf);
}

std::string LinkText(const AdapterLink& start, const AdapterLink& now) {
    if (now.state == "-") return "Link ?";
    if (LinkIsDown(now)) return "Link unterbrochen";
    if (!now.speed) return "Link steht";
    std::string text = "Link " + SpeedText(now, true, true);
    if (start.speed && (start.speed != now.speed || start.duplex != now.duplex))
        text += " (war " + SpeedText(start, false, start.duplex != now.duplex) + ")";
    return text;
}

// The whole line's text and whether it tells of trouble.
std::string LineText(bool& trouble) {
    const AdapterRecord& record = runState.adapter.record;
    const std::uint64_t errors = AdapterErrorGrowth(record.counters);
    std::string driverLabel;
    const AdapterCounter* driverError = FirstGrownDriverError(record, &driverLabel);
    // The kernel's generic counters first; where they saw nothing, the driver may have.
    std::string errorText = std::to_string(errors) + " Fehler";
    if (errors == 0 && driverError) errorText = driverLabel + " +" + std::to_string(driverError->growth);
    std::string text = LinkText(record.linkAtStart, record.linkNow) + ", " + errorText;
    trouble = errors > 0 || driverError || record.counters[kCounterCarrierChanges].growth > 0 ||
              LinkIsDown(record.linkNow) || LinkFellBack(record.linkAtStart, record.linkNow);
    for (std::size_t i = 0; i < kAdapterCounterCount; ++i) {
        if (record.counters[i].growth == 0) continue;
        std::string item = ", " + std::string(kShortNames[i]) + " +" + std::to_string(record.counters[i].growth);
        // A blank at each end; what does not fit whole is in the adapter file.
        if (text.size() + item.size() + 2 > kLineWidth) break;
        text += item;
    }
    return " " + text + " ";
}

}  // namespace

void ShowAdapterLine() {
    if (runState.adapter.interface.empty()) return;
    const bool monochrome = runState.videoMode == kMonochromeMode;
    bool trouble = false;
    std::string text = LineText(trouble).substr(0, kLineWidth);
    std::uint8_t colour = monochrome ? (trouble ? kTroubleMono : kCalmMono) : (trouble ? kTroubleColour : kCalmColour);
    ScreenPutText(kLineColumn, kLineRow, text);
    ScreenSetAttr(kLineColumn, kLineRow, static_cast<int>(text.size()), 1, colour);

    // The rest of the field as it lies under the line, so a shorter line leaves nothing.
    const bool onFrame = runState.BoardWindow != kNoWindow;
    const int restColumn = kLineColumn + static_cast<int>(text.size());
    const int restWidth = static_cast<int>(kLineWidth - text.size());
    if (restWidth <= 0) return;
    const char shade = static_cast<char>(onFrame ? kFrameLine : kBackgroundShade);
    std::uint8_t restColour = onFrame ? (monochrome ? kBoardFrameMono : kBoardFrameColour) : kBackgroundAttribute;
    ScreenPutText(restColumn, kLineRow, std::string(static_cast<std::size_t>(restWidth), shade));
    ScreenSetAttr(restColumn, kLineRow, restWidth, 1, restColour);
}
