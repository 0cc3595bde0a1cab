// The scripted hardware bus of the tests.
#include "support/scripted_hardware_bus.h"

#include <cstdio>
#include <memory>

namespace {
// Plays a hardware bus from answers scripted by the test and logs each access in order, so the
// test can check what was read and written. Registers keep what is written to them, and their
// current values can select the answer of another port. A read with no answer gives this value.
constexpr std::uint8_t kUndrivenBus = 0xFF;
}

std::string Describe(const BusAccess& access) {
    // Indexed by the access kind, so the order must follow the values of BusAccess's enumerators.
    static const char* const kKinds[] = {"in", "out", "rom"};
    char text[40];
    std::snprintf(text, sizeof text, "%s %Xh %s %02Xh", kKinds[access.kind], static_cast<unsigned>(access.address),
                  access.kind == BusAccess::kPortWrite ? "<-" : "->", static_cast<unsigned>(access.value));
    return text;
}

std::uint8_t ScriptedHardwareBus::ReadPort(std::uint16_t port) {
    std::uint8_t value = kUndrivenBus;
    if (auto reg = registers_.find(port); reg != registers_.end()) {
        value = reg->second;
    } else if (auto answer = portAnswers_.find(port); answer != portAnswers_.end()) {
        value = answer->second;
    }
    // A selected answer applies while a register holds its setup value, and it overrides the value
    // found above. If several match, the last one visited wins.
    for (const auto& [setupPort, setupValue] : registers_) {
        if (auto selected = selectedAnswers_.find({setupPort, setupValue, port}); selected != selectedAnswers_.end())
            value = selected->second;
    }
    accesses_.push_back({BusAccess::kPortRead, port, value});
    return value;
}

void ScriptedHardwareBus::WritePort(std::uint16_t port, std::uint8_t value) {
    // A write to a port that isn't a register is logged but changes no later read.
    if (auto reg = registers_.find(port); reg != registers_.end()) reg->second = value;
    accesses_.push_back({BusAccess::kPortWrite, port, value});
}

std::uint8_t ScriptedHardwareBus::ReadRomByte(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t physical = Physical(segment, offset);
    std::uint8_t value = kUndrivenBus;
    if (auto answer = romAnswers_.find(physical); answer != romAnswers_.end()) value = answer->second;
    accesses_.push_back({BusAccess::kRomRead, physical, value});
    return value;
}

ScriptedHardwareBus& InstallScriptedHardwareBus() {
    auto bus = std::make_unique<ScriptedHardwareBus>();
    ScriptedHardwareBus& installed = *bus;
    InstallHardwareBus(std::move(bus));
    return installed;
}
