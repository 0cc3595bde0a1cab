// Board identification: the probes in their order on a scripted bus, each board from its
// own probe, the Micro Channel slots with the card-setup register put back, and the
// unknown board when nothing answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/board_identification.h"
#include "station/network_shell.h"
#include "support/fake_network_shell.h"
#include "support/scripted_hardware_bus.h"

namespace {

// Checks which board IdentifyBoard names and which bus accesses it makes to get there. The search
// goes from the node address to ROM bytes, port signatures, Micro Channel slots, address bytes on
// ports and EISA products, and ends at the first match. A test scripts the answers, runs the
// search once or more and compares the code, the title or the recorded accesses. The recorded
// order matters as much as the result, since it shows what was touched and what was left alone.
constexpr std::uint16_t kCardSetup = 0x96;

BusAccess In(std::uint32_t port, std::uint8_t value) { return {BusAccess::kPortRead, port, value}; }
BusAccess Out(std::uint32_t port, std::uint8_t value) { return {BusAccess::kPortWrite, port, value}; }
// The bus records ROM reads by physical address: segment C400h gives C4000h + 3FE2h = C7FE2h.
BusAccess Rom(std::uint16_t segment, std::uint8_t value) {
    return {BusAccess::kRomRead, ScriptedHardwareBus::Physical(segment, 0x3FE2), value};
}

// Accesses are compared as text, one per line, so that a failure shows readable ports and values.
std::string Listing(const std::vector<BusAccess>& accesses) {
    std::string text;
    for (const BusAccess& access : accesses) text += Describe(access) + "\n";
    return text;
}

// Every probe of steps 2 and 3 on a bus where nothing answers.
std::vector<BusAccess> RomAndSignatureProbes() {
    std::vector<BusAccess> expected;
    // Seven segments, C400h to DC00h in steps of 400h; E000h itself is not read.
    for (std::uint16_t segment = 0xC400; segment < 0xE000; segment += 0x400) expected.push_back(Rom(segment, 0xFF));
    // Each port is read just once, because FFh is not the first signature byte and the second byte
    // is then not asked for.
    for (std::uint16_t port : {0x100, 0x180, 0x208, 0x320, 0x220, 0x288, 0x328, 0x390}) expected.push_back(In(port, 0xFF));
    return expected;
}

class BoardIdentification : public ::testing::Test {
protected:
    BoardIdentification() : bus(InstallScriptedHardwareBus()), shell(InstallFakeNetworkShell()) {
        // The third byte is not 3Ch, so the node address decides nothing unless a test changes it,
        // and the search goes on to the bus.
        shell.address = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
    }
    ~BoardIdentification() override { InstallHardwareBus(nullptr); }

    ScriptedHardwareBus& bus;
    FakeNetworkShell& shell;
};

TEST_F(BoardIdentification, NodeAddressNamesTheOrlanBoardWithoutTouchingHardware) {
    shell.address = {0x02, 0x60, 0x3C, 0x00, 0xEE, 0x01};
    // These two bytes are a valid signature for another board. Code 1 and an empty access list
    // together prove that the address is looked at first and ends the search.
    bus.AnswerPort(0x100, 0x16);
    bus.AnswerPort(0x101, 0x7C);
    EXPECT_EQ(IdentifyBoard(), 1);
    EXPECT_TRUE(bus.Accesses().empty()) << Listing(bus.Accesses());
    EXPECT_EQ(BoardTitle(1), " ORLAN - BOARD  ");
}

TEST_F(BoardIdentification, NodeAddressNeedsBothBytes) {
    // The third byte is right in both rounds and only the fourth is wrong; the last check turns
    // this round.
    for (std::uint8_t fourth : {0x01, 0xFF}) {
        shell.address = {0x00, 0x00, 0x3C, fourth, 0x00, 0x00};
        EXPECT_EQ(IdentifyBoard(), 0);
    }
    shell.address = {0x00, 0x00, 0x3D, 0x00, 0x00, 0x00};
    EXPECT_EQ(IdentifyBoard(), 0);
}

TEST_F(BoardIdentification, EachBoardFromItsOwnProbe) {
    struct Case {
        const char* what;
        void (*script)(ScriptedHardwareBus&);
        int code;
        const char* title;
    };
    const Case cases[] = {
        {"ROM byte at D800:3FE2", [](ScriptedHardwareBus& b) { b.AnswerRom(0xD800, 0x3FE2, 0x3C); }, 2,
         " MELVIK - BOARD "},
        {"ROM byte at the last segment, DC00:3FE2", [](ScriptedHardwareBus& b) { b.AnswerRom(0xDC00, 0x3FE2, 0x3C); },
         2, " MELVIK - BOARD "},
        {"signature at 390h",
         [](ScriptedHardwareBus& b) {
             b.AnswerPort(0x390, 0x16);
             b.AnswerPort(0x391, 0x7C);
         },
         3, " T53 - BOARD "},
        {"Micro Channel 7C15h in slot 1",
         [](ScriptedHardwareBus& b) {
             // The setup port has to keep what is written to it, because the answers below hold
             // only while it contains the slot's select value.
             b.MakeRegister(kCardSetup, 0x00);
             // Slot 1 is selected by 08h, and each further slot by one more. Port 100h gives the
             // low byte of the identifier and 101h the high byte, so 15h and 7Ch read as 7C15h.
             b.AnswerPortWhile(kCardSetup, 0x08, 0x100, 0x15);
             b.AnswerPortWhile(kCardSetup, 0x08, 0x101, 0x7C);
         },
         4, " RW8/L - BOARD "},
        {"Micro Channel 0B31h in slot 8",
         [](ScriptedHardwareBus& b) {
             b.MakeRegister(kCardSetup, 0x00);
             // Slot 8 is the last, selected by 08h + 7 = 0Fh.
             b.AnswerPortWhile(kCardSetup, 0x0F, 0x100, 0x31);
             b.AnswerPortWhile(kCardSetup, 0x0F, 0x101, 0x0B);
         },
         6, " FENO_MCA - BOARD "},
        {"address bytes at 360h",
         [](ScriptedHardwareBus& b) {
             b.AnswerPort(0x360, 0x00);
             b.AnswerPort(0x361, 0x00);
             b.AnswerPort(0x362, 0x3C);
         },
         8, " Zed - Board "},
        {"EISA product in slot 4",
         [](ScriptedHardwareBus& b) {
             // EISA gives each slot its own range of ports 1000h apart, so the product bytes of
             // slot 4 start at 4C80h, just as those of slot 1 start at 1C80h.
             b.AnswerPort(0x4C80, 0x46);
             b.AnswerPort(0x4C81, 0xD7);
             b.AnswerPort(0x4C82, 0x02);
             b.AnswerPort(0x4C83, 0x00);
         },
         9, " T97+ - Board "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This takes the place of the fixture's bus, so each case starts without answers from the
        // one before, and the member bus must not be used here.
        ScriptedHardwareBus& fresh = InstallScriptedHardwareBus();
        c.script(fresh);
        int code = IdentifyBoard();
        EXPECT_EQ(code, c.code) << Listing(fresh.Accesses());
        EXPECT_EQ(BoardTitle(code), c.title);
    }
}

TEST_F(BoardIdentification, FirstMatchWinsInTheProbeOrder) {
    // Both the ROM byte and the signature would match. The ROM comes first and its first segment
    // already answers, hence a single access.
    bus.AnswerRom(0xC400, 0x3FE2, 0x3C);
    bus.AnswerPort(0x100, 0x16);
    bus.AnswerPort(0x101, 0x7C);
    EXPECT_EQ(IdentifyBoard(), 2);
    EXPECT_EQ(bus.Accesses().size(), 1u) << Listing(bus.Accesses());
}

TEST_F(BoardIdentification, NearMissesFallThrough) {
    // Port 100h is read again in the Micro Channel step, where 16h is also a low byte, and there
    // too the missing 7Ch at 101h prevents a match.
    bus.AnswerPort(0x100, 0x16);   // signature without its second byte
    bus.AnswerPort(0x300, 0x00);   // address bytes without the third
    bus.AnswerPort(0x301, 0x00);
    bus.AnswerPort(0x1C80, 0x46);  // half an EISA product id
    bus.AnswerPort(0x1C81, 0xD7);
    bus.AnswerRom(0xC400, 0x3FE3, 0x3C);  // the byte beside the one that counts
    EXPECT_EQ(IdentifyBoard(), 0) << Listing(bus.Accesses());
}

TEST_F(BoardIdentification, MicroChannelSlotThreeInOrderWithTheSetupRegisterRestored) {
    // The starting value is none of the select values, so finding it again at the end shows that
    // it was put back and not just left over from the last slot.
    bus.MakeRegister(kCardSetup, 0x5A);
    bus.AnswerPortWhile(kCardSetup, 0x0A, 0x100, 0x16);
    bus.AnswerPortWhile(kCardSetup, 0x0A, 0x101, 0x7C);
    EXPECT_EQ(IdentifyBoard(), 5);
    EXPECT_EQ(BoardTitle(5), " RW8/N - BOARD ");

    std::vector<BusAccess> expected = RomAndSignatureProbes();
    expected.push_back(In(kCardSetup, 0x5A));
    for (std::uint8_t select : {0x08, 0x09}) {
        expected.push_back(Out(kCardSetup, select));
        // Three identifiers are tried per slot, and each reads the low byte afresh, so an empty
        // slot costs three reads of port 100h and none of 101h.
        for (int identifier = 0; identifier < 3; ++identifier) expected.push_back(In(0x100, 0xFF));
    }
    expected.push_back(Out(kCardSetup, 0x0A));
    expected.push_back(In(0x100, 0x16));  // not 15h: the next identifier
    expected.push_back(In(0x100, 0x16));
    expected.push_back(In(0x101, 0x7C));
    // The register is restored after a match too, before the search returns.
    expected.push_back(Out(kCardSetup, 0x5A));
    EXPECT_EQ(Listing(bus.Accesses()), Listing(expected));
    EXPECT_EQ(bus.RegisterValue(kCardSetup), 0x5A);
}

TEST_F(BoardIdentification, NothingMatchingRunsEveryProbeOnceAndGivesTheUnknownAdapter) {
    bus.MakeRegister(kCardSetup, 0x07);
    int code = IdentifyBoard();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BoardTitle(code), " UNKNOWN NETWORK-ADAPTER ");

    std::vector<BusAccess> expected = RomAndSignatureProbes();
    expected.push_back(In(kCardSetup, 0x07));
    // Eight slots with one write and three reads each make 32 accesses, framed by the read that
    // saves the register and the write that restores it.
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
        expected.push_back(Out(kCardSetup, static_cast<std::uint8_t>(0x08 + slot)));
        for (int identifier = 0; identifier < 3; ++identifier) expected.push_back(In(0x100, 0xFF));
    }
    expected.push_back(Out(kCardSetup, 0x07));
    // As with the signatures, the first byte already fails, so only the first port of each group
    // is read.
    for (std::uint16_t base : {0x300, 0x320, 0x340, 0x360}) expected.push_back(In(base, 0xFF));
    for (std::uint16_t base : {0x1C80, 0x2C80, 0x3C80, 0x4C80}) expected.push_back(In(base, 0xFF));
    EXPECT_EQ(Listing(bus.Accesses()), Listing(expected));
    EXPECT_EQ(bus.RegisterValue(kCardSetup), 0x07);
}

TEST_F(BoardIdentification, EmptyIsaBusNamesNoBoard) {
    // Without a scripted bus, the module falls back to the empty one, where ports and ROM read
    // FFh.
    InstallHardwareBus(nullptr);
    EXPECT_EQ(IdentifyBoard(), 0);
    EXPECT_EQ(HardwareBus().ReadPort(0x96), 0xFF);
    EXPECT_EQ(HardwareBus().ReadRomByte(0xC800, 0x3FE2), 0xFF);
}

TEST_F(BoardIdentification, EveryOtherCodeHasTheUnknownTitle) {
    // Code 7 lies between codes with titles of their own but has none itself; the negative and too
    // large codes show that the lookup keeps to its range.
    for (int code : {0, 7, -1, 10, 255}) EXPECT_EQ(BoardTitle(code), " UNKNOWN NETWORK-ADAPTER ") << code;
    EXPECT_EQ(BoardTitle(3), " T53 - BOARD ");
    EXPECT_EQ(BoardTitle(8), " Zed - Board ");
}

}  // namespace
