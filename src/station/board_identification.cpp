// Which network adapter board the station has, found by a fixed sequence of probes:
// the node address, the adapter ROM area, fixed I/O signatures, the Micro Channel
// slots and the EISA slots. The first probe that matches names the board. On this
// platform the bus is empty, so in practice only the node address can name one.
#include "station/board_identification.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hardware_bus.h"
#include "station/network_shell.h"

namespace {

constexpr int kBoardUnknown = 0;
constexpr int kBoardOrlan = 1;
constexpr int kBoardMelvik = 2;
constexpr int kBoardT53 = 3;
constexpr int kBoardZed = 8;
constexpr int kBoardT97Plus = 9;

// The third node-address byte that the shell test accepts; it also marks the boards'
// own address bytes in ROM and in the I/O window.
constexpr std::uint8_t kVendorByte = 0x3C;

constexpr std::uint16_t kFirstRomSegment = 0xC400;
constexpr std::uint16_t kRomSegmentStep = 0x0400;
constexpr std::uint16_t kRomAreaEnd = 0xE000;
constexpr std::uint16_t kRomSignatureOffset = 0x3FE2;

constexpr std::array<std::uint16_t, 8> kSignaturePorts = {0x100, 0x180, 0x208, 0x320, 0x220, 0x288, 0x328, 0x390};
constexpr std::array<std::uint8_t, 2> kSignature = {0x16, 0x7C};

constexpr std::uint16_t kCardSetupPort = 0x96;
constexpr int kMicroChannelSlots = 8;
constexpr std::uint8_t kSlotSetupBase = 0x08;
constexpr std::uint16_t kAdapterIdLow = 0x100;
constexpr std::uint16_t kAdapterIdHigh = 0x101;

struct MicroChannelAdapter {
    std::uint8_t low;
    std::uint8_t high;
    int boardCode;
};
constexpr std::array<MicroChannelAdapter, 3> kMicroChannelAdapters = {{
    {0x15, 0x7C, 4},  // RW8/L
    {0x16, 0x7C, 5},  // RW8/N
    {0x31, 0x0B, 6},  // FENO_MCA
}};

constexpr std::array<std::uint16_t, 4> kAddressWindowBases = {0x300, 0x320, 0x340, 0x360};
constexpr std::array<std::uint8_t, 3> kAddressWindowBytes = {0x00, 0x00, kVendorByte};

constexpr std::uint16_t kEisaProductIdOffset = 0x0C80;
constexpr int kEisaSlots = 4;
constexpr std::array<std::uint8_t, 4> kEisaProductId = {0x46, 0xD7, 0x02, 0x00};

constexpr std::array<std::string_view, 10> kBoardTitles = {
    " UNKNOWN NETWORK-ADAPTER ",
    " ORLAN - BOARD  ",
    " MELVIK - BOARD ",
    " T53 - BOARD ",
    " RW8/L - BOARD ",
    " RW8/N - BOARD ",
    " FENO_MCA - BOARD ",
    " UNKNOWN NETWORK-ADAPTER ",
    " Zed - Board ",
    " T97+ - Board ",
};

// Reads the ports from base on, one after another, and stops at the first that differs.
bool PortsRead(std::uint16_t base, std::span<const std::uint8_t> expected) {
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (PortRead(static_cast<std::uint16_t>(base + i)) != expected[i]) return false;
    return true;
}

bool NodeAddressNamesOrlan() {
    NodeAddress address{};
    if (!CurrentNetworkShell().ReadNodeAddress(address)) return false;
    return address[2] == kVendorByte && address[3] == 0x00;
}

bool RomAreaHoldsSignature() {
    for (std::uint32_t segment = kFirstRomSegment; segment < kRomAreaEnd; segment += kRomSegmentStep)
        if (RomByteRead(static_cast<std::uint16_t>(segment), kRomSignatureOffset) == kVendorByte) return true;
    return false;
}

bool SignaturePortAnswers() {
    for (std::uint16_t port : kSignaturePorts)
        if (PortsRead(port, kSignature)) return true;
    return false;
}

int MicroChannelAdapterCode() {
    std::uint8_t keptSetup = PortRead(kCardSetupPort);
    for (int slot = 0; slot < kMicroChannelSlots; ++slot) {
        PortWrite(kCardSetupPort, static_cast<std::uint8_t>(kSlotSetupBase + slot));
        for (const MicroChannelAdapter& adapter : kMicroChannelAdapters) {
            if (PortRead(kAdapterIdLow) == adapter.low && PortRead(kAdapterIdHigh) == adapter.high) {
                PortWrite(kCardSetupPort, keptSetup);
                return adapter.boardCode;
            }
        }
    }
    PortWrite(kCardSetupPort, keptSetup);
    return kBoardUnknown;
}

bool AddressWindowAnswers() {
    for (std::uint16_t base : kAddressWindowBases)
        if (PortsRead(base, kAddressWindowBytes)) return true;
    return false;
}

bool EisaSlotHoldsProduct() {
    for (int slot = 1; slot <= kEisaSlots; ++slot) {
        auto base = static_cast<std::uint16_t>(slot * 0x1000 + kEisaProductIdOffset);
        if (PortsRead(base, kEisaProductId)) return true;
    }
    return false;
}

}  // namespace

int IdentifyBoard() {
    if (NodeAddressNamesOrlan()) return kBoardOrlan;
    if (RomAreaHoldsSignature()) return kBoardMelvik;
    if (SignaturePortAnswers()) return kBoardT53;
    if (int code = MicroChannelAdapterCode(); code != kBoardUnknown) return code;
    if (AddressWindowAnswers()) return kBoardZed;
    if (EisaSlotHoldsProduct()) return kBoardT97Plus;
    return kBoardUnknown;
}

std::string_view BoardTitle(int boardCode) {
    if (boardCode < 0 || boardCode >= static_cast<int>(kBoardTitles.size())) return kBoardTitles[kBoardUnknown];
    return kBoardTitles[static_cast<std::size_t>(boardCode)];
}
