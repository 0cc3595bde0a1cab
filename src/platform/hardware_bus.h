// The hardware bus: the I/O ports and the adapter ROM area that board identification
// looks at. A Linux program may touch neither, so the real bus is an empty ISA bus on
// which nothing answers; tests install a scripted bus instead.
#pragma once

#include <cstdint>
#include <memory>

class HardwareBusBackend {
public:
    virtual ~HardwareBusBackend() = default;
    virtual std::uint8_t ReadPort(std::uint16_t port) = 0;
    virtual void WritePort(std::uint16_t port, std::uint8_t value) = 0;
    // One byte of the real-mode address segment:offset (physical segment * 16 + offset).
    virtual std::uint8_t ReadRomByte(std::uint16_t segment, std::uint16_t offset) = 0;
};

// The bus in use; the empty ISA bus unless a test installed another.
HardwareBusBackend& HardwareBus();
// Installs a bus (tests); null puts the empty one back.
void InstallHardwareBus(std::unique_ptr<HardwareBusBackend> bus);
// Every port and ROM byte reads FFh, as on a bus with no card behind the address;
// writes go nowhere.
std::unique_ptr<HardwareBusBackend> MakeEmptyIsaBus();

inline std::uint8_t PortRead(std::uint16_t port) { return HardwareBus().ReadPort(port); }
inline void PortWrite(std::uint16_t port, std::uint8_t value) { HardwareBus().WritePort(port, value); }
inline std::uint8_t RomByteRead(std::uint16_t segment, std::uint16_t offset) {
    return HardwareBus().ReadRomByte(segment, offset);
}
