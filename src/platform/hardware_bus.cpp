// The empty ISA bus, the only real bus this program has: an undriven data bus reads as
// all ones, so every probe of board identification finds nothing and falls through.
#include "platform/hardware_bus.h"

#include <utility>

namespace {

constexpr std::uint8_t kUndrivenBus = 0xFF;

class EmptyIsaBus final : public HardwareBusBackend {
public:
    std::uint8_t ReadPort(std::uint16_t) override { return kUndrivenBus; }
    void WritePort(std::uint16_t, std::uint8_t) override {}
    std::uint8_t ReadRomByte(std::uint16_t, std::uint16_t) override { return kUndrivenBus; }
};

std::unique_ptr<HardwareBusBackend>& InstalledBus() {
    static std::unique_ptr<HardwareBusBackend> bus = MakeEmptyIsaBus();
    return bus;
}

}  // namespace

HardwareBusBackend& HardwareBus() { return *InstalledBus(); }

void InstallHardwareBus(std::unique_ptr<HardwareBusBackend> bus) {
    InstalledBus() = bus ? std::move(bus) : MakeEmptyIsaBus();
}

std::unique_ptr<HardwareBusBackend> MakeEmptyIsaBus() { return std::make_unique<EmptyIsaBus>(); }
