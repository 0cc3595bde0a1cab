// The real network shell on Linux. The node address is the hardware address of the
// interface the kernel would route the file server's traffic over; the server comes
// from the mount that holds the current directory. The connection number is a claim
// file in the start directory (connection_claims.h), and the server's date and time
// is the modification time the server gives that claim when the station writes it.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "platform/file_service.h"
#include "platform/mount_table.h"
#include "platform/process_table.h"
#include "station/connection_claims.h"
#include "station/network_shell.h"
#include "station/server_date_time.h"
#include "toolbox/toolbox.h"

namespace {

// Answers a station's questions about itself and its file server from the kernel's interface list,
// routing tables and mount table, and from a claim the server stamps. The node address is to be
// read first: that call stores the address and interface name, and the stored address becomes part
// of the claim's owner. Clock readings and touches fail until a claim object exists, and each
// successful stamp is noted so that a touch soon after can be skipped. A file-level pointer lets
// the plain end-of-program function reach the claim held by the shell object.
struct Interface {
    std::string name;
    unsigned flags = 0;
    NodeAddress hardwareAddress{};
    bool hasHardwareAddress = false;
    std::vector<sockaddr_storage> addresses;
};

bool IsLoopback(const Interface& i) { return (i.flags & IFF_LOOPBACK) != 0; }

// getifaddrs gives one entry per address, so entries of the same name are merged into one
// Interface. A failed call gives an empty list, which ReadNodeAddress reports as no network.
std::vector<Interface> ListInterfaces() {
    std::vector<Interface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return interfaces;
    // The reference points into the vector, and a later push_back may move the elements, so it is
    // used only within one turn of the loop below.
    auto find = [&](const char* name) -> Interface& {
        for (Interface& i : interfaces)
            if (i.name == name) return i;
        interfaces.push_back(Interface{name, 0, {}, false, {}});
        return interfaces.back();
    };
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        Interface& i = find(a->ifa_name);
        i.flags = a->ifa_flags;
        // The flags are stored before this check, so an interface without any address still counts
        // as present.
        if (!a->ifa_addr) continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // Only six-byte addresses fit a NodeAddress. One that is all zeros leaves
            // hasHardwareAddress false, so the interface is never chosen.
            if (link->sll_halen == 6) {
                std::memcpy(i.hardwareAddress.data(), link->sll_addr, 6);
                for (std::uint8_t b : i.hardwareAddress)
                    if (b != 0) i.hasHardwareAddress = true;
            }
        } else if (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) {
            sockaddr_storage address{};
            // Only the size of the family's own structure is copied; reading a whole
            // sockaddr_storage could run past the end of the source.
            std::memcpy(&address, a->ifa_addr,
                        a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            i.addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return interfaces;
}

// Compares the bare IP addresses. The port has to stay out of it, because a connected socket has a
// local port and the interface list has none.
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

// The interface the kernel picks for the server: a datagram socket connected to it
// (which sends nothing) is given the source address of that route.
std::string InterfaceTowardHost(const std::string& host, const std::vector<Interface>& interfaces) {
    if (host.empty()) return "";
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // No family is set in the hints, so IPv4 and IPv6 addresses both come back. The port only
    // completes the address for connect, as no datagram is sent.
    if (::getaddrinfo(host.c_str(), "9", &hints, &found) != 0) return "";
    std::string name;
    // An address without a route fails in connect and the next one is tried; the first that leads
    // to a listed interface ends the search.
    for (addrinfo* a = found; a && name.empty(); a = a->ai_next) {
        int s = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            for (const Interface& i : interfaces)
                for (const sockaddr_storage& address : i.addresses)
                    if (name.empty() && SameAddress(address, local)) name = i.name;
        }
        ::close(s);
    }
    ::freeaddrinfo(found);
    return name;
}

// Takes the IPv4 default route with the lowest metric, and looks at IPv6 only when there is none.
// Empty when neither table has one.
std::string DefaultRouteInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line, best;
    unsigned long bestMetric = ULONG_MAX;
    std::getline(routes, line);  // heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned long flags = 0, references = 0, use = 0, metric = 0;
        // The flags column is hexadecimal while the counters and the metric are decimal, hence the
        // switch back.
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> references >> use >> metric >> mask;
        if (!fields) continue;
        // Destination and mask must both be zero to mean every address. With metrics 600 and 100
        // the route with 100 wins; on a tie the first one listed stays.
        if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP) && metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    if (!best.empty()) return best;
    std::ifstream routes6("/proc/net/ipv6_route");
    while (std::getline(routes6, line)) {
        std::istringstream fields(line);
        std::string destination, destinationLength, source, sourceLength, nextHop, name;
        unsigned long metric = 0, references = 0, use = 0, flags = 0;
        // Here the numeric columns are all hexadecimal, so std::hex stays on: a metric of 00000064
        // is 100.
        fields >> destination >> destinationLength >> source >> sourceLength >> nextHop >> std::hex >> metric >>
            references >> use >> flags >> name;
        if (!fields || name == "lo") continue;
        // Thirty-two zeros with prefix length 00 is ::/0. A reject route has the same form but
        // carries no traffic, so it is passed over.
        if (destination == std::string(32, '0') && destinationLength == "00" && (flags & RTF_UP) &&
            !(flags & RTF_REJECT) && metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

// Null for an empty name, a loopback or an interface without a hardware address (a tunnel, say),
// so the caller can go on to its next choice. The pointer is valid only as long as the caller's
// vector.
const Interface* Named(const std::vector<Interface>& interfaces, const std::string& name) {
    for (const Interface& i : interfaces)
        if (!name.empty() && i.name == name && !IsLoopback(i) && i.hasHardwareAddress) return &i;
    return nullptr;
}

// Never through the critical-error dialog; a directory that cannot be read is looked at as ".".
std::string CurrentDirectoryOrDot() {
    WithoutCriticalErrorDialog quiet;
    std::string path;
    return FileService().CurrentDirectory(path) ? path : ".";
}

// Empty when the mount is not found or is not a network one; InterfaceTowardHost then finds
// nothing and the default route decides.
std::string ServerHostOfCurrentDirectory() {
    MountEntry mount;
    if (!FindMountOf(CurrentDirectoryOrDot(), ReadMountTable(), mount) || !IsNetworkFileSystemType(mount.fileSystemType)) return "";
    return ServerHostOfMountSource(mount.source);
}

// Magic numbers of network file systems, for a station whose mount table cannot be read.
bool StatfsSaysNetwork(long type) {
    // Where long has 32 bits, a value such as 0xFF534D42 arrives negative; as unsigned it matches
    // its label again.
    switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
        return true;
    default:
        return false;
    }
}

// The likely cause, in the program's manner; plain ASCII, so it serves on the screen
// and on standard error alike.
std::string ClaimFailureCause(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
        return "(CREAT-RECHTE ?)";
    case ENOTDIR:
    case ELOOP:
    case EEXIST:
        return "(.keldo-stations ?)";
    case ENOSPC:
    case EDQUOT:
        return "(PLATTE VOLL ?)";
    default:
        return "(NETZWERK OK ?)";
    }
}

std::string ClaimFailureMessage(int errorNumber) {
    return "Die Verbindungsnummer kann nicht belegt werden " + ClaimFailureCause(errorNumber);
}

// Still well inside the time after which another boot may take the claim.
constexpr std::int32_t kFailedTouchPauseSeconds = 3 * kClaimTouchSeconds;
static_assert(kFailedTouchPauseSeconds < kOwnClaimLiveSeconds, "a touch after a failure comes within the watch");

// Said on the screen for the whole watch, so that neither a person nor a starting job
// takes the still screen for a hung station.
constexpr std::string_view kOwnClaimWatchText =
    "Verbindungsnummer dieser Station eben noch belegt: Prüfung 46 s (NEUSTART ?)"_cp437;
constexpr std::uint8_t kWatchTextAttribute = 0x07;  // grey on black, before any window
static_assert(kOwnClaimLiveSeconds + 1 == 46, "the watch's text names its length");

// Keys are read and dropped: before the screen is built they have nothing to act on,
// and none may cut the watch short.
void WatchOwnClaim() {
    const std::int32_t start = StationSeconds();
    ScreenFill(' ', kWatchTextAttribute);
    ScreenPutText(0, kScreenRows / 2, kOwnClaimWatchText);
    ScreenFlush();
    for (;;) {
        auto passed = static_cast<std::int32_t>(static_cast<std::uint32_t>(StationSeconds()) -
                                                static_cast<std::uint32_t>(start));
        if (passed > kOwnClaimLiveSeconds || passed < 0) return;
        KeyRead();
    }
}

// Not owned. Set by a successful claim and cleared by the destructor of the shell that owns it;
// null means there is nothing to release.
ConnectionClaim* releasedAtEnd = nullptr;
// Kept at file level because an atexit handler takes no arguments; TellReleaseFailure reads it
// after ReleaseConnectionClaim has filled it.
std::string releaseFailure;

void TellReleaseFailure() {
    if (!releaseFailure.empty()) std::fprintf(stderr, "keldo: %s\n", releaseFailure.c_str());
}

void ReleaseConnectionClaim() {
    if (!releasedAtEnd) return;
    int errorNumber = 0;
    if (releasedAtEnd->Release(errorNumber)) return;
    releaseFailure = "Die Verbindungsnummer " + std::to_string(releasedAtEnd->Number()) +
                     " konnte nicht freigegeben werden " + ClaimFailureCause(errorNumber);
    // Said once the terminal is given back, where the user can still read it.
    std::atexit(TellReleaseFailure);
}

class LinuxNetworkShell : public NetworkShell {
public:
    ~LinuxNetworkShell() override {
        // The claim dies with this shell, so the end action must not find it afterwards. A claim
        // that belongs to another shell is left alone.
        if (releasedAtEnd == claim_.get()) releasedAtEnd = nullptr;
    }

    bool ReadNodeAddress(NodeAddress& address) override {
        std::vector<Interface> interfaces = ListInterfaces();
        bool anyNetwork = false;
        for (const Interface& i : interfaces)
            if (!IsLoopback(i)) anyNetwork = true;
        if (!anyNetwork) return false;

        // The choices run from best to weakest: the route to the server, the default route, the
        // first interface that is up, then any with a hardware address. Each later step acts only
        // while nothing is chosen.
        const Interface* chosen = Named(interfaces, InterfaceTowardHost(ServerHostOfCurrentDirectory(), interfaces));
        if (!chosen) chosen = Named(interfaces, DefaultRouteInterface());
        for (const Interface& i : interfaces)
            if (!chosen && !IsLoopback(i) && i.hasHardwareAddress && (i.flags & IFF_UP)) chosen = &i;
        for (const Interface& i : interfaces)
            if (!chosen && !IsLoopback(i) && i.hasHardwareAddress) chosen = &i;
        // With a network but no usable hardware address, the result is still true, with an
        // all-zero address and an empty interface name.
        address_ = chosen ? chosen->hardwareAddress : NodeAddress{};
        interface_ = chosen ? chosen->name : "";
        address = address_;
        return true;
    }

    std::string TrafficInterface() override { return interface_; }

    bool ClaimConnectionNumber(std::uint8_t& number, std::string& failure) override {
        if (!claim_) claim_ = std::make_unique<ConnectionClaim>(".", ClaimOwner{NodeAddressText(address_), Processes().ThisProcess()});
        int errorNumber = 0;
        ClaimOutcome outcome = claim_->Take(errorNumber);
        if (outcome == ClaimOutcome::OwnClaimRecent) {
            // Another boot of this node address touched its claim just now: this machine,
            // reset a moment ago, or a clone that runs. Only the clone touches it again.
            WatchOwnClaim();
            outcome = claim_->Take(errorNumber);
        }
        switch (outcome) {
        case ClaimOutcome::Claimed:
            releasedAtEnd = claim_.get();
            RegisterEndAction(ReleaseConnectionClaim);
            number = static_cast<std::uint8_t>(claim_->Number());
            return true;
        case ClaimOutcome::AllTaken:
            failure = std::string("Alle 250 Verbindungsnummern sind belegt (ZU VIELE STATIONEN ?)"_cp437);
            return false;
        case ClaimOutcome::OwnClaimRecent:
        case ClaimOutcome::AddressInUse:
            failure = DuplicateAddressMessage(address_);
            return false;
        case ClaimOutcome::Refused:
            break;
        }
        failure = ClaimFailureMessage(errorNumber);
        return false;
    }

    ClaimStanding TouchConnectionClaim() override {
        if (!claim_) return ClaimStanding::kOwn;
        std::int32_t now = StationSeconds();
        auto since = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(lastStamp_));
        // A clock reading of the main loop stamped it just now: no second request.
        if (stamped_ && since >= 0 && since < kClaimTouchSeconds) return claim_->Standing();
        // A server that does not answer holds every touch up for seconds; while it is
        // away, a wait (the critical-error dialog among them) asks it less often.
        auto sinceFailure =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(lastFailure_));
        if (failed_ && sinceFailure >= 0 && sinceFailure < kFailedTouchPauseSeconds) return claim_->Standing();
        std::timespec stamp{};
        failed_ = !claim_->StampAndRead(stamp);
        if (failed_) lastFailure_ = now;
        else NoteStamp(now);
        return claim_->Standing();
    }

    ClaimStanding CheckConnectionClaim() override {
        if (!claim_) return ClaimStanding::kOwn;
        std::timespec stamp{};
        if (claim_->StampAndRead(stamp)) NoteStamp(StationSeconds());
        return claim_->Standing();
    }

    bool CurrentDriveIsLocal() override {
        MountEntry mount;
        // The mount table decides when it knows the directory; statfs is asked only otherwise, and
        // if that fails too the drive counts as local.
        if (FindMountOf(CurrentDirectoryOrDot(), ReadMountTable(), mount)) return !IsNetworkFileSystemType(mount.fileSystemType);
        struct statfs fs {};
        if (::statfs(".", &fs) == 0) return !StatfsSaysNetwork(static_cast<long>(fs.f_type));
        return true;
    }

    // The main loop asks for the run time several times a cycle, each a write and a read
    // of the claim on the server. A reading serves the next seconds too, moved on by the
    // station clock, for as long as the claim's touch may wait: the server's stamp has
    // whole seconds on sshfs, so that is as near as a fresh reading, and every station's
    // run time is still the server's.
    bool ReadServerDateTime(ServerDateTime& now) override {
        const std::int32_t second = StationSeconds();
        if (readingKept_) {
            const std::int32_t since = static_cast<std::int32_t>(static_cast<std::uint32_t>(second) -
                                                                 static_cast<std::uint32_t>(readingSecond_));
            if (since >= 0 && since < kClaimTouchSeconds && ServerDateTimeFromStamp(keptStamp_ + since, now))
                return true;
        }
        std::timespec stamp{};
        if (!claim_ || !claim_->StampAndRead(stamp)) return false;
        NoteStamp(second);
        if (!ServerDateTimeFromStamp(stamp.tv_sec, now)) return false;
        keptStamp_ = stamp.tv_sec;
        readingSecond_ = second;
        readingKept_ = true;
        return true;
    }

    bool ReadServerTime(std::timespec& now) override {
        // Hands out the stamp unconverted, nanoseconds included, so it can be compared directly
        // with file times.
        if (!claim_ || !claim_->StampAndRead(now)) return false;
        return NoteStamp(StationSeconds());
    }

private:
    // Touches of the claim, on the station clock: a wait need not touch it again soon.
    bool NoteStamp(std::int32_t now) {
        stamped_ = true;
        lastStamp_ = now;
        // Constant, so that callers can end their chain of conditions with this call.
        return true;
    }

    NodeAddress address_{};
    std::string interface_;
    std::unique_ptr<ConnectionClaim> claim_;
    bool stamped_ = false;
    std::int32_t lastStamp_ = 0;
    bool failed_ = false;
    std::int32_t lastFailure_ = 0;
    bool readingKept_ = false;
    std::int32_t readingSecond_ = 0;
    std::time_t keptStamp_ = 0;
};

}  // namespace

// Construction reads and claims nothing; the work begins with the first call.
std::unique_ptr<NetworkShell> MakeRealNetworkShell() { return std::make_unique<LinuxNetworkShell>(); }
