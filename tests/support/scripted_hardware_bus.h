// A hardware bus for tests: answers the ports and ROM bytes a test chooses (everything
// else reads FFh, as on the empty bus), can make a port a register that reads back what
// was last written to it, can make a port answer only while a setup register holds a
// chosen value (a Micro Channel slot in setup), and records every access in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/hardware_bus.h"

struct BusAccess {
    enum Kind { kPortRead, kPortWrite, kRomRead } kind;
    std::uint32_t address;  // port, or segment * 16 + offset
    std::uint8_t value;     // read or written
    bool operator==(const BusAccess&) const = default;
};

std::string Describe(const BusAccess& access);  // "in 96h -> 03h", for test output

class ScriptedHardwareBus final : public HardwareBusBackend {
public:
    void AnswerPort(std::uint16_t port, std::uint8_t value) { portAnswers_[port] = value; }
    void AnswerRom(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
        romAnswers_[Physical(segment, offset)] = value;
    }
    void MakeRegister(std::uint16_t port, std::uint8_t initialValue) { registers_[port] = initialValue; }
    void AnswerPortWhile(std::uint16_t setupPort, std::uint8_t setupValue, std::uint16_t port, std::uint8_t value) {
        selectedAnswers_[{setupPort, setupValue, port}] = value;
    }

    const std::vector<BusAccess>& Accesses() const { return accesses_; }
    std::uint8_t RegisterValue(std::uint16_t port) const { return registers_.at(port); }

    std::uint8_t ReadPort(std::uint16_t port) override;
    void WritePort(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t ReadRomByte(std::uint16_t segment, std::uint16_t offset) override;

    static std::uint32_t Physical(std::uint16_t segment, std::uint16_t offset) {
        return static_cast<std::uint32_t>(segment) * 16u + offset;
    }

private:
    std::map<std::uint16_t, std::uint8_t> portAnswers_;
    std::map<std::uint32_t, std::uint8_t> romAnswers_;
    std::map<std::uint16_t, std::uint8_t> registers_;
    std::map<std::tuple<std::uint16_t, std::uint8_t, std::uint16_t>, std::uint8_t> selectedAnswers_;
    std::vector<BusAccess> accesses_;
};

// Installs a fresh scripted bus and returns it (owned by the hardware-bus module).
ScriptedHardwareBus& InstallScriptedHardwareBus();
