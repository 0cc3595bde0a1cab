// Connection numbers for the stations that work in one start directory. A station owns
// a number by a claim file that it created exclusively in a hidden folder there; the
// file names its owner (node address, host, boot id, process id and start time), and
// the owner rewrites it at every server-clock reading (so the server stamps it with its
// own time) and every few seconds of any wait. A claim is taken back only when its owner
// is certainly gone: a process of this very running system (same boot id, process id
// space and node address) that no longer runs, or a claim nobody has touched for 24
// hours. Host names prove nothing: cloned stations share them.
//
// At every rewrite the owner looks whether the claim is still its own. One that another
// boot of its node address took means two machines share the address: the owner leaves
// a mark of the conflict (`duplicate.<node address>`, naming the holder) that the holder
// finds at its own next rewrite, and neither writes the other's files.
//
// This is part of the network-shell platform layer; its files go through the file
// service, quietly (a failure never brings up the critical-error dialog), and whether
// an owner still runs is asked of the process table. Nothing in the
// folder is followed, no open blocks, and only regular files are read, so a FIFO,
// directory or link planted under a claim's name is simply a number in use.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_service.h"
#include "platform/process_table.h"
#include "station/network_shell.h"

inline constexpr int kFirstConnectionNumber = 1;
inline constexpr int kLastConnectionNumber = 250;
inline constexpr const char* kClaimFolderName = ".keldo-stations";
inline constexpr std::int64_t kAbandonedClaimSeconds = 24 * 60 * 60;
// A live station touches its claim this often on its own clock, in every wait: a touch
// due finds the last one at most twice this long ago, well inside kOwnClaimLiveSeconds.
inline constexpr std::int32_t kClaimTouchSeconds = 5;
// A claim of this node address that another boot touched within this many seconds of the
// server's clock belongs to a machine that runs, one whose node address is a clone.
inline constexpr std::int64_t kOwnClaimLiveSeconds = 45;
static_assert(2 * kClaimTouchSeconds < kOwnClaimLiveSeconds, "a live station's claim never looks abandoned");

struct ClaimOwner {
    std::string nodeAddress;  // aa:bb:cc:dd:ee:ff
    ProcessIdentity process;
    bool operator==(const ClaimOwner&) const = default;
};

std::string ClaimText(const ClaimOwner& owner);
// False when the text is not a complete claim (for instance one still being written).
bool ParseClaimText(std::string_view text, ClaimOwner& owner);

// The mark of a conflict: its heading, the claim of the station found holding the number,
// then the claim of the station that found it.
std::string DuplicateMarkText(std::string_view holderClaimText, std::string_view finderClaimText);

// Is the number still this station's? From the text found under its claim's name and the
// text of its node address's conflict mark (empty: no mark). Empty when the claim text is
// no complete claim: one caught being written decides nothing. A claim of this node
// address and another boot is a clone's; one of another node address, or of another
// process of this very system, another station's; a mark decides only when it names
// this very process as the holder, so a later run of the same machine is never held to it.
std::optional<ClaimStanding> JudgeOwnClaim(const ClaimOwner& self, std::string_view claimText,
                                           std::string_view markText);

// OwnClaimRecent: a claim of this node address that another boot touched just now; the
// caller waits kOwnClaimLiveSeconds and takes again, and a claim still being touched
// then is AddressInUse: two running machines share the node address.
enum class ClaimOutcome { Claimed, AllTaken, Refused, OwnClaimRecent, AddressInUse };

class ConnectionClaim {
public:
    // Works through the given file service, or when there is none, through the one in
    // use at each call (tests give each of their stations its own: they play processes).
    // Whether the owner of another claim still runs is asked of the process table in use.
    ConnectionClaim(std::string startDirectory, ClaimOwner self, FileServiceBackend* files = nullptr);
    ~ConnectionClaim();  // releases the claim
    ConnectionClaim(const ConnectionClaim&) = delete;
    ConnectionClaim& operator=(const ConnectionClaim&) = delete;

    // Takes back a number of this node address whose owner is gone, else claims the
    // lowest free one. Refused leaves the error number of the failure.
    ClaimOutcome Take(int& errorNumber);
    int Number() const { return number_; }
    // Rewrites the claim so the server stamps it, and reads the stamp back: the server's
    // time. Looks first whether the claim is still this station's, and after the rewrite
    // for a conflict mark that names it (Standing). False when the claim cannot be
    // reached or is no longer this station's; once it is not, never written again.
    bool StampAndRead(std::timespec& serverTime);
    // What the latest look found; kOwn until a look found otherwise.
    ClaimStanding Standing() const { return standing_; }
    // Gives the number back when the claim is still this station's, and removes the
    // folder when it is empty. False, with the error number, when the claim could not be
    // reached: it then stays as it was, and nothing else is left behind.
    bool Release(int& errorNumber);
    bool Release() {
        int errorNumber = 0;
        return Release(errorNumber);
    }

    std::string ClaimName(int number) const;
    std::string IndexName(int slot) const;
    std::string MarkName() const;

private:
    enum class Attempt { Claimed, Taken, FolderGone, Failed, RecentElsewhere };
    enum class Verdict { Foreign, OwnRunning, OwnGone, OwnRecentElsewhere };
    enum class Capture { Removed, LeftAlone, Failed };
    struct Holder;
    class Handle;

    FileServiceBackend& Files();
    Handle OpenFolder(bool create, int& errorNumber);
    void RemoveFolderIfEmpty();
    Attempt TryNumber(FileHandle folder, int number, int& errorNumber);
    bool NameExists(FileHandle folder, const std::string& name);
    bool OwnFileStands(FileHandle folder, const std::string& name);
    // Another station holds the number now: its claim is never written or given back here.
    bool NumberGivenUp() const {
        return standing_ == ClaimStanding::kTakenByClone || standing_ == ClaimStanding::kTakenByOther;
    }
    bool CreateOwnFile(FileHandle folder, const std::string& name, std::timespec* stamp, int& errorNumber);
    bool CreateFileHolding(FileHandle folder, const std::string& name, std::string_view text, std::timespec* stamp,
                           int& errorNumber);
    Holder ReadHolder(FileHandle folder, const std::string& name);
    Verdict Judge(const Holder& holder, std::int64_t nowSeconds);
    bool MayBeAbandoned(const Holder& holder, std::int64_t nowSeconds);
    Attempt TakeBack(FileHandle folder, int number, const Holder& seen, int& errorNumber);
    Attempt TakeOwnBack(FileHandle folder, int& errorNumber);
    void GiveDeadClaimBack(FileHandle folder, int number, const Holder& seen, const std::string& entryName);
    void AddIndexEntry(FileHandle folder);
    bool TakeLock(FileHandle folder, const std::string& lockName, std::timespec& serverNow);
    Capture CaptureIfUnchanged(FileHandle folder, const std::string& name, std::string_view expected, int& errorNumber);
    bool ReleaseOnce(bool again, int& errorNumber);
    void GiveUpNumber(FileHandle folder, ClaimStanding standing, const std::string& holderText);
    void LeaveDuplicateMark(FileHandle folder, const std::string& holderText);
    void LookForDuplicateMark(FileHandle folder, const std::timespec& serverNow);

    std::string startDirectory_;
    std::string folderPath_;
    ClaimOwner self_;
    std::string selfText_;
    int number_ = 0;
    std::string claimName_;
    std::string indexName_;  // this station's entry in the index, empty when it has none
    std::string nodeKey_;    // the node address as it names index entries
    bool ownClaimWatched_ = false;
    std::string recentHolderText_;  // the claim another boot of this node address kept touching
    std::string tombName_;
    long creatorPid_ = 0;
    FileServiceBackend* files_ = nullptr;
    bool released_ = false;
    ClaimStanding standing_ = ClaimStanding::kOwn;
};
