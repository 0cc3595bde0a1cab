/*
 * Turns the text of a connection claim back into a ClaimIdentity, and derives a station's
 * six-digit name from a node address. The reader consumes its view of the text line by line in the
 * order of kKeys, so the position of a key there is also the index of its value. The two numbers
 * are converted last and the caller's identity is assigned after every check, so a refused claim
 * leaves it untouched.
 */
#include "formats/claim_text.h"

#include <array>
#include <charconv>

namespace {

constexpr std::string_view kHeading = "keldo connection claim";
constexpr std::array<std::string_view, 6> kKeys = {"node", "host", "boot", "pidns", "pid", "start"};

bool IsPlainValue(std::string_view value) {
    if (value.empty() || value.size() > 255) return false;
    for (char c : value)
        if (c <= 0x20 || c > 0x7e) return false;
    return true;
}

template <typename Number>
bool ReadDecimal(std::string_view text, Number& number) {
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars fails on empty text, so the && chain stops before front() is reached. Comparing
    // end refuses "12x", and the last test refuses "-5", which a signed number would otherwise
    // take.
    return failure == std::errc() && end == text.data() + text.size() && text.front() != '-';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool ReadClaimIdentity(std::string_view text, ClaimIdentity& identity) {
    if (text.size() > kLongestClaimText) return false;
    std::array<std::string_view, kKeys.size()> values{};
    auto nextLine = [&text](std::string_view& line) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != kHeading) return false;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // The length test comes first because the blank after the key is read by index.
        if (!nextLine(line) || line.size() <= kKeys[i].size() || !line.starts_with(kKeys[i]) ||
            line[kKeys[i].size()] != ' ')
            return false;
        values[i] = line.substr(kKeys[i].size() + 1);
        // Host, boot id and namespace may be unknown to a station; the rest are always named.
        bool mayBeEmpty = i >= 1 && i <= 3;
        if (!IsPlainValue(values[i]) && !(mayBeEmpty && values[i].empty())) return false;
    }
    if (!nextLine(line) || line != "end" || !text.empty()) return false;
    ClaimIdentity read;
    read.nodeAddress = values[0];
    read.hostName = values[1];
    read.bootId = values[2];
    read.pidNamespace = values[3];
    if (!ReadDecimal(values[4], read.pid) || !ReadDecimal(values[5], read.startTime)) return false;
    identity = read;
    return true;
}

std::string StationOfNodeAddress(std::string_view nodeAddress) {
    std::string digits;
    for (char c : nodeAddress)
        if (IsHexDigit(c)) digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    // Twelve digits are six bytes whatever separates them: "00:1B:21:0A:1B:2C" gives "0a1b2c".
    return digits.size() == 12 ? digits.substr(6) : std::string();
}
