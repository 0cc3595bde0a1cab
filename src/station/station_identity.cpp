// The station's identity and its three file names: BOARDNR from the node address, the
// connection number, the refusal of a local directory, and statusPath, tempPath and
// ampelPath, all fixed at start-up for the whole run.
#include "station/station_identity.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "platform/file_service.h"
#include "state/run_state.h"
#include "station/connection_claims.h"
#include "station/network_shell.h"

namespace {

// Characters that DOS refuses in a file name.
bool RefusedInDosName(unsigned char c) {
    return c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

// The status file's name as DOS formed it from "status\" + BOARDNR + "." + ENDUNG: the
// extension's trailing blanks dropped, at most three characters, no dot when empty.
// Where DOS refused the name, the name here is longer than any path the kernel takes,
// so every open of it fails as the open under DOS did, on every file system, and it
// names nothing inside or outside status/.
std::string StatusFileName(const std::string& boardNumber, std::string_view endung) {
    std::string_view whole = endung;
    while (!whole.empty() && whole.back() == ' ') whole.remove_suffix(1);
    std::string name = "status/" + boardNumber;
    for (unsigned char c : whole) {
        if (RefusedInDosName(c)) {
            name += '.';
            name.resize(PATH_MAX, '_');
            return name;
        }
    }
    std::string_view extension = whole.substr(0, 3);
    while (!extension.empty() && extension.back() == ' ') extension.remove_suffix(1);
    if (!extension.empty()) name += "." + cp437::ToUtf8(extension);
    return name;
}

// As read at start-up, for the message of a duplicated address.
NodeAddress stationAddress{};

}  // namespace

void ReadStationIdentity() {
    NodeAddress address{};
    if (!CurrentNetworkShell().ReadNodeAddress(address))
        FatalError("                    Es ist keine NETWARE SHELL geladen"_cp437);
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", address[3], address[4], address[5]);
    runState.BOARDNR = text;
    stationAddress = address;
}

void ReadConnectionNumber() {
    std::uint8_t number = 0;
    std::string failure;
    if (!CurrentNetworkShell().ClaimConnectionNumber(number, failure)) FatalError(failure);
    runState.connectionNumber = number;
}

ClaimStanding KeepConnectionClaimFresh() {
    static bool touched = false;
    static std::int32_t lastTouch = 0;
    std::int32_t now = StationSeconds();
    auto since = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(lastTouch));
    // A station clock set back counts as due, so it cannot hold the touches off.
    if (touched && since >= 0 && since < kClaimTouchSeconds) return ClaimStanding::kOwn;
    touched = true;
    lastTouch = now;
    return CurrentNetworkShell().TouchConnectionClaim();
}

ClaimStanding CheckConnectionClaimNow() { return CurrentNetworkShell().CheckConnectionClaim(); }

std::string DuplicatedAddressMessage() { return DuplicateAddressMessage(stationAddress); }

std::string LostNumberMessage() {
    return "Verbindungsnummer " + std::to_string(runState.connectionNumber) +
           " von anderer Station belegt (ANGEHALTEN ?)";
}

int IsLocalDrive() { return CurrentNetworkShell().CurrentDriveIsLocal() ? 1 : 0; }

void BuildFileNames() {
    if (IsLocalDrive() == 1) FatalError("Der Test sollte nur an einem Novell-Server ausgeführt werden"_cp437);
    runState.statusPath = StatusFileName(runState.BOARDNR, runState.ENDUNG);
    runState.tempPath = "temp" + std::to_string(runState.connectionNumber);
    // The directory is taken whole, whatever its length, and it is the file system's
    // own name, not code-page-437 text.
    std::string directory;
    if (!FileService().CurrentDirectory(directory) || directory.empty() || directory.front() != '/')
        FatalError("Das aktuelle Verzeichnis kann nicht gelesen werden"_cp437);
    if (directory.back() == '/') directory.pop_back();
    runState.ampelPath = directory + "/ampel";
}

int FileExists(const std::string& name) { return FileService().Exists(name) ? 1 : 0; }
