// Names from the ID lists are long ("Intel Corporation", "Realtek Semiconductor Co.,
// Ltd."), so the vendor is cut to the name a technician says, and a device name that
// still does not fit loses its last words, never the driver in parentheses behind it.
#include "platform/adapter_name.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "ground/cp437.h"

namespace {

// Words that end a vendor's own name: the company's form and what follows it.
constexpr std::array<std::string_view, 14> kCompanyWords = {
    "Corporation", "Corp.", "Corp", "Inc.", "Inc", "Co.", "Co.,", "Ltd.", "Ltd", "Limited",
    "GmbH",        "AG",    "Semiconductor", "Technologies",
};

// Code page 437 with every run of blanks and control characters as one blank.
std::string Tidied(std::string_view utf8) {
    std::string text;
    for (char c : cp437::FromUtf8(utf8)) {
        bool blank = static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        if (blank && (text.empty() || text.back() == ' ')) continue;
        text.push_back(blank ? ' ' : c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string ShortVendor(const std::string& vendor) {
    std::string name = vendor.substr(0, vendor.find(','));
    std::string shortName;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = std::min(name.find(' ', start), name.size());
        std::string_view word = std::string_view(name).substr(start, end - start);
        bool company = false;
        for (std::string_view w : kCompanyWords) company = company || word == w;
        if (company && !shortName.empty()) break;
        if (!shortName.empty()) shortName += ' ';
        shortName += word;
        start = end + 1;
    }
    return shortName;
}

// The maker's and the model's name; the vendor once only where the model repeats it.
std::string MakerAndModel(const std::string& vendor, const std::string& model) {
    if (vendor.empty()) return model;
    if (model.empty() || model.compare(0, vendor.size(), vendor) == 0) return model.empty() ? vendor : model;
    return vendor + " " + model;
}

std::string Described(const AdapterIdentity& identity) {
    if (identity.busKind == "pci" && !AdapterIdsText(identity).empty()) {
        std::string vendor = ShortVendor(Tidied(identity.vendorName));
        std::string device = Tidied(identity.deviceName);
        if (vendor.empty() && device.empty()) return "PCI " + AdapterIdsText(identity);
        return MakerAndModel(vendor, device);
    }
    if (identity.busKind == "usb" && !AdapterIdsText(identity).empty()) {
        std::string made = MakerAndModel(ShortVendor(Tidied(identity.vendorName)), Tidied(identity.deviceName));
        return made.empty() ? "USB " + AdapterIdsText(identity) : made;
    }
    return "";
}

// Cuts the text at a blank so that it leaves room for `room` characters; a single word
// too long is cut where it must be.
std::string CutToFit(std::string text, std::size_t room) {
    if (text.size() <= room) return text;
    std::size_t blank = text.rfind(' ', room);
    text.resize(blank != std::string::npos && blank > 0 ? blank : room);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::string AdapterIdsText(const AdapterIdentity& identity) {
    if (!identity.vendorId || !identity.deviceId) return "";
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04x:%04x", *identity.vendorId, *identity.deviceId);
    return text.data();
}

std::string AdapterNameFrom(const AdapterIdentity& identity) {
    std::string driver = Tidied(identity.driver);
    std::string described = Described(identity);
    if (described.empty()) return CutToFit(driver, kLongestAdapterName);
    if (driver.empty()) return CutToFit(described, kLongestAdapterName);
    std::string behind = " (" + CutToFit(driver, kLongestAdapterName / 2) + ")";
    return CutToFit(described, kLongestAdapterName - behind.size()) + behind;
}
