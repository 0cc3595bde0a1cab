// The texts of the outcome codes, in code page 437.
#include "formats/status_codes.h"

#include <array>

#include "ground/cp437.h"

namespace {

// The index is the status code, 0 to 5, so the order must follow the constants in the header.
constexpr std::array<std::string_view, 6> kOutcomeTexts = {
    "Kein Fehler, Test läuft"_cp437, "Datei nicht gefunden"_cp437,   "Schreiben nicht möglich"_cp437,
    "Zu wenig Daten gelesen"_cp437,  "Verify Fehler"_cp437,          "Kein Fehler, Testende"_cp437,
};
constexpr std::string_view kUnknownOutcomeText = "Unbekannter Fehler"_cp437;
constexpr std::string_view kDuplicateAddressText = "Knotenadresse doppelt"_cp437;
constexpr std::string_view kDuplicateAddressMessage = "Knotenadresse auf zwei Rechnern (MAC DOPPELT ?)"_cp437;

// Indexed by code as well; the empty entry only fills place 0, as FailureMessage starts at 1.
constexpr std::array<std::string_view, 5> kFailureMessages = {
    "",
    "Das Temp-File kann nicht angelegt werden (CREAT-RECHT ?)"_cp437,
    "Das Temp-File kann nicht beschrieben werden (SCHREIB-RECHTE ?)"_cp437,
    "Es wurden zuwenig Daten gelesen (ETHERNET-BOARD OK ?)"_cp437,
    "Verify Error beim zweiten lesen (ETHERNET-BOARD OK ?)"_cp437,
};
constexpr std::string_view kUnknownFailureMessage = "Unbekannter Fehler beim READ-WRITE TEST"_cp437;

}  // namespace

std::string_view OutcomeText(StatusCode code) {
    // StatusCode is signed, so the lower bound keeps a negative code from indexing the array. Code
    // 6 passes both tests and ends as unknown.
    if (code >= 0 && code < static_cast<StatusCode>(kOutcomeTexts.size())) return kOutcomeTexts[code];
    if (code == kStatusDuplicateAddress) return kDuplicateAddressText;
    return kUnknownOutcomeText;
}

std::string_view FailureMessage(StatusCode code) {
    // Only 1 to 4 have a message here. The codes 0 and 5, which are no failures, get the unknown
    // message, and so does 6.
    if (code >= 1 && code < static_cast<StatusCode>(kFailureMessages.size())) return kFailureMessages[code];
    if (code == kStatusDuplicateAddress) return kDuplicateAddressMessage;
    return kUnknownFailureMessage;
}
