// The claim files behind the connection numbers: taking the lowest free number,
// taking back the numbers of stations that are certainly gone, stamping the claim for
// the server clock, and giving the number back at the end.
//
// Taking back a dead claim is serialised per number by a lock file created
// exclusively beside it; under the lock the claim is looked at again and moved aside
// to a name of this station's own, and removed only when what was moved is the very
// claim judged dead. A number is therefore never handed to two live stations, even
// when many start at once and find the same dead claim. Whatever else was moved aside
// goes back over what another station made under the name in that moment, and a station
// counts a claim or a lock it made as its own only once it found it still standing.
//
// The index by node address is made after the claim and removed after it, each entry
// created exclusively and removed only through the same move-aside-and-compare; a lost
// or stale entry costs a station only the look along the claims that it had before.
#include "station/connection_claims.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/put_back.h"

namespace {

constexpr std::size_t kMaxClaimBytes = 1024;
constexpr const char* kClaimHeading = "keldo connection claim";
constexpr std::string_view kMarkHeading = "keldo duplicate node address\n";
constexpr int kReleaseAttempts = 3;
// An index looked along ends at this many missing slots in a row: entries are made in the
// lowest free slot, so gaps stay small.
constexpr int kIndexGapEnd = 2;

using ClaimBuffer = std::array<char, kMaxClaimBytes + 1>;

int LastErrorOr(FileServiceBackend& files, int fallback) {
    int error = files.LastError();
    return error != 0 ? error : fallback;
}

// From the start, as much as the buffer holds; -1 when the file cannot be read.
long ReadStart(FileServiceBackend& files, FileHandle file, ClaimBuffer& buffer) {
    if (!files.Seek(file, 0)) return -1;
    std::size_t done = 0;
    while (done < buffer.size()) {
        long n = files.Read(file, buffer.data() + done, buffer.size() - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

// Over the start of the file; every claim text of a station has the same length.
bool WriteWhole(FileServiceBackend& files, FileHandle file, std::string_view text) {
    if (!files.Seek(file, 0)) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        long n = files.Write(file, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Where a file system keeps no separate sync it counts as done.
bool SyncWritten(FileServiceBackend& files, FileHandle file) {
    return files.SyncData(file) || files.LastError() == EINVAL || files.LastError() == ENOSYS;
}

bool SameText(const ClaimBuffer& buffer, long length, std::string_view text) {
    return length == static_cast<long>(text.size()) && std::memcmp(buffer.data(), text.data(), text.size()) == 0;
}

std::int64_t Seconds(const std::timespec& t) { return static_cast<std::int64_t>(t.tv_sec); }

// The station clock's 32 bits, counted on unsigned past 2038.
std::int64_t StationNow(FileServiceBackend& files) {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(files.StationSeconds()));
}

// aa:bb:cc:dd:ee:ff as aabbccddeeff; anything but hex digits is left out of a name.
std::string NodeKey(const std::string& nodeAddress) {
    std::string key;
    for (char c : nodeAddress)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) key += c;
    return key.empty() ? "none" : key;
}

// The number an index entry names; 0 when the text is no entry.
int IndexedNumber(std::string_view text) {
    constexpr std::string_view kPrefix = "connection.";
    if (!text.starts_with(kPrefix) || !text.ends_with('\n')) return 0;
    std::string_view digits = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    if (digits.size() != 3) return 0;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number >= kFirstConnectionNumber && number <= kLastConnectionNumber ? number : 0;
}

}  // namespace

std::string ClaimText(const ClaimOwner& owner) {
    const ProcessIdentity& process = owner.process;
    std::string text = kClaimHeading;
    text += "\nnode " + owner.nodeAddress;
    text += "\nhost " + process.hostName;
    text += "\nboot " + process.bootId;
    text += "\npidns " + process.pidNamespace;
    text += "\npid " + std::to_string(process.pid);
    text += "\nstart " + std::to_string(process.startTime);
    text += "\nend\n";
    return text;
}

bool ParseClaimText(std::string_view text, ClaimOwner& owner) {
    ClaimOwner parsed;
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || line != kClaimHeading) return false;
    int seen = 0;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos) return false;
        std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        char* end = nullptr;
        if (key == "node") parsed.nodeAddress = value;
        else if (key == "host") parsed.process.hostName = value;
        else if (key == "boot") parsed.process.bootId = value;
        else if (key == "pidns") parsed.process.pidNamespace = value;
        else if (key == "pid") {
            parsed.process.pid = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return false;
        } else if (key == "start") {
            parsed.process.startTime = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return false;
        } else return false;
        ++seen;
    }
    // The closing line shows the claim was written whole, not caught half-way.
    if (!ended || seen != 6) return false;
    owner = parsed;
    return true;
}

std::string DuplicateMarkText(std::string_view holderClaimText, std::string_view finderClaimText) {
    std::string text(kMarkHeading);
    text += holderClaimText;
    text += finderClaimText;
    return text;
}

std::optional<ClaimStanding> JudgeOwnClaim(const ClaimOwner& self, std::string_view claimText,
                                           std::string_view markText) {
    ClaimOwner holder;
    if (!ParseClaimText(claimText, holder)) return std::nullopt;
    if (holder != self) {
        const bool clone = holder.nodeAddress == self.nodeAddress && !holder.process.bootId.empty() &&
                           !self.process.bootId.empty() && holder.process.bootId != self.process.bootId;
        return clone ? ClaimStanding::kTakenByClone : ClaimStanding::kTakenByOther;
    }
    const std::string named = DuplicateMarkText(ClaimText(self), "");
    if (markText.size() > named.size() && markText.starts_with(named)) return ClaimStanding::kNamedAsClone;
    return ClaimStanding::kOwn;
}

struct ConnectionClaim::Holder {
    enum Kind { Missing, Regular, Other } kind = Missing;
    int error = 0;  // it could not be looked at or read
    std::string text;
    std::timespec modified{};
};

// An open file or folder of the file service, closed on every way out.
class ConnectionClaim::Handle {
public:
    Handle() = default;
    Handle(FileServiceBackend& files, FileHandle handle) : files_(&files), handle_(handle) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept
        : files_(other.files_), handle_(std::exchange(other.handle_, kNoFile)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            files_ = other.files_;
            handle_ = std::exchange(other.handle_, kNoFile);
        }
        return *this;
    }
    explicit operator bool() const { return handle_ != kNoFile; }
    FileHandle get() const { return handle_; }
    void Close() {
        if (handle_ != kNoFile) files_->Close(handle_);
        handle_ = kNoFile;
    }

private:
    FileServiceBackend* files_ = nullptr;
    FileHandle handle_ = kNoFile;
};

ConnectionClaim::ConnectionClaim(std::string startDirectory, ClaimOwner self, FileServiceBackend* files)
    : startDirectory_(std::move(startDirectory)),
      self_(std::move(self)),
      selfText_(ClaimText(self_)),
      files_(files) {
    creatorPid_ = Files().ProcessId();
    folderPath_ = startDirectory_;
    if (folderPath_.empty() || folderPath_.back() != '/') folderPath_ += '/';
    folderPath_ += kClaimFolderName;
    nodeKey_ = NodeKey(self_.nodeAddress);
    // A name of this station's own: no other station ever moves a file there.
    const ProcessIdentity& process = self_.process;
    tombName_ = ".gone." + process.bootId + "." + std::to_string(process.pid) + "." + std::to_string(process.startTime);
}

ConnectionClaim::~ConnectionClaim() { Release(); }

FileServiceBackend& ConnectionClaim::Files() { return files_ != nullptr ? *files_ : FileService(); }

std::string ConnectionClaim::ClaimName(int number) const {
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "connection.%03d", number);
    return name.data();
}

std::string ConnectionClaim::IndexName(int slot) const {
    std::array<char, 16> number{};
    std::snprintf(number.data(), number.size(), "%03d", slot);
    return "node." + nodeKey_ + "." + number.data();
}

std::string ConnectionClaim::MarkName() const { return "duplicate." + nodeKey_; }

ConnectionClaim::Handle ConnectionClaim::OpenFolder(bool create, int& errorNumber) {
    FileServiceBackend& files = Files();
    if (!create) {
        Handle folder(files, files.Open(folderPath_, kOpenDirectory | kOpenQuiet, 0));
        if (!folder) errorNumber = files.LastError();
        return folder;
    }
    Handle start(files, files.Open(startDirectory_, kOpenDirectory | kOpenQuiet, 0));
    if (!start) {
        errorNumber = files.LastError();
        return {};
    }
    if (files.MakeDirectoryAt(start.get(), kClaimFolderName, 0700)) {
        Handle made(files, files.OpenAt(start.get(), kClaimFolderName, kOpenDirectory, 0));
        if (made) {
            // The folder gets the start directory's rights, so every station that may work
            // there may also claim and take back numbers there.
            FileFacts facts;
            files.SetPermissions(made.get(), files.Facts(start.get(), facts) ? facts.permissions : 0777);
            return made;
        }
    } else if (files.LastError() != EEXIST) {
        errorNumber = files.LastError();
        return {};
    }
    Handle folder(files, files.OpenAt(start.get(), kClaimFolderName, kOpenDirectory, 0));
    if (!folder) errorNumber = files.LastError();
    return folder;
}

// Fails, as it should, while any station holds a claim there.
void ConnectionClaim::RemoveFolderIfEmpty() {
    FileServiceBackend& files = Files();
    Handle start(files, files.Open(startDirectory_, kOpenDirectory | kOpenQuiet, 0));
    if (start) files.RemoveDirectoryAt(start.get(), kClaimFolderName);
}

ClaimOutcome ConnectionClaim::Take(int& errorNumber) {
    errorNumber = 0;
    if (number_ != 0) return ClaimOutcome::Claimed;
    // Another station may remove the empty folder just after this one made it.
    for (int round = 0; round < 5; ++round) {
        Handle folder = OpenFolder(true, errorNumber);
        if (!folder) {
            if (errorNumber == ENOENT) continue;
            return ClaimOutcome::Refused;
        }
        switch (TakeOwnBack(folder.get(), errorNumber)) {
        case Attempt::Claimed:
            released_ = false;
            return ClaimOutcome::Claimed;
        case Attempt::RecentElsewhere:
            if (ownClaimWatched_) {
                // The machine that holds it is told too: both runs name the duplicate.
                if (!recentHolderText_.empty()) LeaveDuplicateMark(folder.get(), recentHolderText_);
                return ClaimOutcome::AddressInUse;
            }
            ownClaimWatched_ = true;
            return ClaimOutcome::OwnClaimRecent;
        case Attempt::FolderGone:
            continue;
        case Attempt::Failed:
            folder.Close();
            RemoveFolderIfEmpty();
            return ClaimOutcome::Refused;
        case Attempt::Taken:
            break;
        }
        bool folderGone = false;
        for (int number = kFirstConnectionNumber; number <= kLastConnectionNumber && !folderGone; ++number) {
            switch (TryNumber(folder.get(), number, errorNumber)) {
            case Attempt::Claimed:
                number_ = number;
                claimName_ = ClaimName(number);
                released_ = false;
                AddIndexEntry(folder.get());
                return ClaimOutcome::Claimed;
            case Attempt::Taken:
            case Attempt::RecentElsewhere:
                break;
            case Attempt::FolderGone:
                folderGone = true;
                break;
            case Attempt::Failed:
                // A folder made for this claim alone does not stay behind.
                folder.Close();
                RemoveFolderIfEmpty();
                return ClaimOutcome::Refused;
            }
        }
        if (!folderGone) return ClaimOutcome::AllTaken;
    }
    errorNumber = ENOENT;
    return ClaimOutcome::Refused;
}

bool ConnectionClaim::CreateOwnFile(FileHandle folder, const std::string& name, std::timespec* stamp,
                                    int& errorNumber) {
    return CreateFileHolding(folder, name, selfText_, stamp, errorNumber);
}

bool ConnectionClaim::CreateFileHolding(FileHandle folder, const std::string& name, std::string_view text,
                                        std::timespec* stamp, int& errorNumber) {
    FileServiceBackend& files = Files();
    Handle file(files, files.OpenAt(folder, name, kOpenRead | kOpenWrite | kOpenExclusive, 0644));
    if (!file) {
        errorNumber = files.LastError();
        return false;
    }
    FileFacts facts;
    if (!WriteWhole(files, file.get(), text) || !SyncWritten(files, file.get()) ||
        !files.Facts(file.get(), facts)) {
        errorNumber = LastErrorOr(files, EIO);
        file.Close();
        files.DeleteAt(folder, name);
        return false;
    }
    if (stamp) *stamp = facts.modified;
    return true;
}

// A name found free may have been one that another station had moved aside for a moment
// to compare it: what it puts back goes over the file made meanwhile. The file is this
// station's only while its text stands there; a name missing or unreadable decides nothing.
bool ConnectionClaim::OwnFileStands(FileHandle folder, const std::string& name) {
    Holder there = ReadHolder(folder, name);
    if (there.kind == Holder::Missing || there.error != 0) return true;
    return there.kind == Holder::Regular && there.text == selfText_;
}

// sftp has no status for "exists": an exclusive create that lost the race to another
// station's comes back from sshfs as a plain failure (EPERM). A name that is there now
// is taken, whatever the create said.
bool ConnectionClaim::NameExists(FileHandle folder, const std::string& name) {
    FileFacts facts;
    return Files().FactsAt(folder, name, facts);
}

ConnectionClaim::Attempt ConnectionClaim::TryNumber(FileHandle folder, int number, int& errorNumber) {
    std::string name = ClaimName(number);
    // A claim given back between the two looks is free again: look a few times, no more.
    for (int look = 0; look < 3; ++look) {
        if (CreateOwnFile(folder, name, nullptr, errorNumber))
            return OwnFileStands(folder, name) ? Attempt::Claimed : Attempt::Taken;
        if (errorNumber == ENOENT) return Attempt::FolderGone;
        if (errorNumber != EEXIST && !NameExists(folder, name)) return Attempt::Failed;
        errorNumber = 0;

        Holder holder = ReadHolder(folder, name);
        if (holder.kind == Holder::Missing) continue;
        if (holder.kind == Holder::Other) return Attempt::Taken;
        if (!MayBeAbandoned(holder, StationNow(Files()))) return Attempt::Taken;
        return TakeBack(folder, number, holder, errorNumber);
    }
    return Attempt::Taken;
}

ConnectionClaim::Holder ConnectionClaim::ReadHolder(FileHandle folder, const std::string& name) {
    FileServiceBackend& files = Files();
    Holder holder;
    FileFacts facts;
    // Looked at before it is opened: an open of a FIFO on a file server can block there,
    // whatever the station asks for.
    if (!files.FactsAt(folder, name, facts)) {
        holder.error = files.LastError();
        holder.kind = holder.error == ENOENT ? Holder::Missing : Holder::Other;
        return holder;
    }
    holder.kind = Holder::Other;
    if (!facts.regular) return holder;
    Handle file(files, files.OpenAt(folder, name, kOpenRead, 0));
    if (!file) {
        holder.error = files.LastError();
        if (holder.error == ENOENT) holder.kind = Holder::Missing;
        return holder;
    }
    ClaimBuffer buffer{};
    long n = files.Facts(file.get(), facts) ? ReadStart(files, file.get(), buffer) : -1;
    if (n < 0) {
        holder.error = LastErrorOr(files, EIO);
        return holder;
    }
    holder.kind = Holder::Regular;
    holder.text.assign(buffer.data(), static_cast<std::size_t>(n));
    holder.modified = facts.modified;
    return holder;
}

ConnectionClaim::Verdict ConnectionClaim::Judge(const Holder& holder, std::int64_t nowSeconds) {
    ClaimOwner owner;
    if (!ParseClaimText(holder.text, owner) || owner.nodeAddress != self_.nodeAddress) return Verdict::Foreign;
    if (owner == self_) return Verdict::OwnRunning;
    const ProcessIdentity &theirs = owner.process, &ours = self_.process;
    if (theirs.bootId.empty() || ours.bootId.empty()) return Verdict::OwnRunning;
    if (theirs.bootId != ours.bootId) {
        // This machine was started again since, or another machine has its node address;
        // only the second keeps touching the claim.
        return nowSeconds - Seconds(holder.modified) > kOwnClaimLiveSeconds ? Verdict::OwnGone
                                                                            : Verdict::OwnRecentElsewhere;
    }
    // A live clone of a running system keeps its boot id but not its node address.
    if (theirs.pidNamespace.empty() || theirs.pidNamespace != ours.pidNamespace) return Verdict::OwnRunning;
    return Processes().HasEnded(theirs.pid, theirs.startTime) ? Verdict::OwnGone : Verdict::OwnRunning;
}

bool ConnectionClaim::MayBeAbandoned(const Holder& holder, std::int64_t nowSeconds) {
    if (nowSeconds - Seconds(holder.modified) > kAbandonedClaimSeconds) return true;
    return Judge(holder, nowSeconds) == Verdict::OwnGone;
}

bool ConnectionClaim::TakeLock(FileHandle folder, const std::string& lockName, std::timespec& serverNow) {
    int errorNumber = 0;
    if (CreateOwnFile(folder, lockName, &serverNow, errorNumber)) return OwnFileStands(folder, lockName);
    if (errorNumber != EEXIST) return false;
    // A lock is held for a moment only; one left behind is cleared by the same rules as
    // a claim, and at most once per look.
    Holder lock = ReadHolder(folder, lockName);
    if (lock.kind != Holder::Regular) return false;
    if (!MayBeAbandoned(lock, StationNow(Files()))) return false;
    if (CaptureIfUnchanged(folder, lockName, lock.text, errorNumber) != Capture::Removed) return false;
    return CreateOwnFile(folder, lockName, &serverNow, errorNumber) && OwnFileStands(folder, lockName);
}

ConnectionClaim::Attempt ConnectionClaim::TakeBack(FileHandle folder, int number, const Holder& seen,
                                                   int& errorNumber) {
    std::string name = ClaimName(number);
    std::string lockName = name + ".lock";
    std::timespec serverNow{};
    if (!TakeLock(folder, lockName, serverNow)) return Attempt::Taken;

    Attempt result = Attempt::Taken;
    Holder holder = ReadHolder(folder, name);
    // The age is judged again on the server's own clock: the lock was stamped just now.
    bool unchanged = holder.kind == Holder::Regular && holder.text == seen.text;
    bool stillDead = unchanged && MayBeAbandoned(holder, Seconds(serverNow));
    if (unchanged && !stillDead && Judge(holder, Seconds(serverNow)) == Verdict::OwnRecentElsewhere) {
        result = Attempt::RecentElsewhere;
        recentHolderText_ = holder.text;
    }
    int captureError = 0;
    if (holder.kind == Holder::Missing ||
        (stillDead && CaptureIfUnchanged(folder, name, holder.text, captureError) == Capture::Removed)) {
        if (CreateOwnFile(folder, name, nullptr, errorNumber))
            result = OwnFileStands(folder, name) ? Attempt::Claimed : Attempt::Taken;
        else if (errorNumber == EEXIST) errorNumber = 0;
        else result = Attempt::Failed;
    }
    CaptureIfUnchanged(folder, lockName, selfText_, captureError);
    return result;
}

// Along this node address's index. A number whose owner is gone (or that was given back
// without its entry) is taken back, the first one found; the others of that kind are
// given back. Entries that name another station's number now are cleared. A claim that
// another boot of this node address touched just now takes nothing: it may be a clone.
ConnectionClaim::Attempt ConnectionClaim::TakeOwnBack(FileHandle folder, int& errorNumber) {
    struct Candidate {
        int number;
        std::string entryName;
        Holder claim;
    };
    std::vector<Candidate> candidates;
    int missingInRow = 0;
    for (int slot = 1; slot <= kLastConnectionNumber && missingInRow < kIndexGapEnd; ++slot) {
        const std::string entryName = IndexName(slot);
        Holder entry = ReadHolder(folder, entryName);
        if (entry.kind == Holder::Missing) {
            ++missingInRow;
            continue;
        }
        missingInRow = 0;
        const int number = entry.kind == Holder::Regular ? IndexedNumber(entry.text) : 0;
        if (number == 0) continue;
        Holder claim = ReadHolder(folder, ClaimName(number));
        const Verdict verdict = claim.kind == Holder::Regular ? Judge(claim, StationNow(Files())) : Verdict::Foreign;
        if (claim.kind == Holder::Missing || verdict == Verdict::OwnGone || verdict == Verdict::OwnRecentElsewhere) {
            candidates.push_back({number, entryName, claim});
        } else if (claim.kind == Holder::Regular && verdict == Verdict::Foreign) {
            ClaimOwner owner;
            int ignored = 0;
            if (ParseClaimText(claim.text, owner)) CaptureIfUnchanged(folder, entryName, entry.text, ignored);
        }
    }

    bool recentElsewhere = false;
    for (const Candidate& candidate : candidates) {
        if (number_ != 0) {
            GiveDeadClaimBack(folder, candidate.number, candidate.claim, candidate.entryName);
            continue;
        }
        switch (TakeBack(folder, candidate.number, candidate.claim, errorNumber)) {
        case Attempt::Claimed:
            number_ = candidate.number;
            claimName_ = ClaimName(candidate.number);
            indexName_ = candidate.entryName;
            break;
        case Attempt::RecentElsewhere:
            recentElsewhere = true;
            break;
        case Attempt::Failed:
            return Attempt::Failed;
        default:
            errorNumber = 0;
            break;
        }
    }
    if (!recentElsewhere) return number_ != 0 ? Attempt::Claimed : Attempt::Taken;
    // A machine that runs has this node address: what was taken back goes back.
    if (number_ != 0) {
        int ignored = 0;
        CaptureIfUnchanged(folder, claimName_, selfText_, ignored);
        number_ = 0;
        claimName_.clear();
        indexName_.clear();
    }
    return Attempt::RecentElsewhere;
}

// Under the number's lock, as a take-back; the claim goes only when it is still the one
// judged dead, and its entry with it.
void ConnectionClaim::GiveDeadClaimBack(FileHandle folder, int number, const Holder& seen,
                                        const std::string& entryName) {
    const std::string name = ClaimName(number);
    const std::string lockName = name + ".lock";
    std::timespec serverNow{};
    if (!TakeLock(folder, lockName, serverNow)) return;
    Holder holder = ReadHolder(folder, name);
    int ignored = 0;
    bool gone = holder.kind == Holder::Missing;
    if (!gone && holder.kind == Holder::Regular && holder.text == seen.text &&
        Judge(holder, Seconds(serverNow)) == Verdict::OwnGone)
        gone = CaptureIfUnchanged(folder, name, holder.text, ignored) == Capture::Removed;
    if (gone) CaptureIfUnchanged(folder, entryName, name + "\n", ignored);
    CaptureIfUnchanged(folder, lockName, selfText_, ignored);
}

// In the lowest free slot. Without an entry the station still runs; after a restart it
// then finds its number by the look along the claims.
void ConnectionClaim::AddIndexEntry(FileHandle folder) {
    const std::string text = claimName_ + "\n";
    for (int slot = 1; slot <= kLastConnectionNumber; ++slot) {
        const std::string name = IndexName(slot);
        int errorNumber = 0;
        if (CreateFileHolding(folder, name, text, nullptr, errorNumber)) {
            indexName_ = name;
            return;
        }
        if (errorNumber != EEXIST && !NameExists(folder, name)) return;
    }
}

// Moves the file aside to a name of this station's own and removes it only when it is
// the expected one; anything else goes back over what was made under the name meanwhile.
ConnectionClaim::Capture ConnectionClaim::CaptureIfUnchanged(FileHandle folder, const std::string& name,
                                                             std::string_view expected, int& errorNumber) {
    FileServiceBackend& files = Files();
    if (!files.RenameAt(folder, name, tombName_)) {
        errorNumber = files.LastError();
        return errorNumber == ENOENT ? Capture::LeftAlone : Capture::Failed;
    }
    Holder moved = ReadHolder(folder, tombName_);
    if (moved.kind == Holder::Regular && moved.text == expected) {
        if (files.DeleteAt(folder, tombName_)) return Capture::Removed;
        errorNumber = LastErrorOr(files, EIO);
        return Capture::Failed;
    }
    // Nothing may stay under this station's own name. A claim that could not go back is
    // found missing by its owner at its next touch and made again while the number is free.
    if (!PutBackOverGap(files, folder, tombName_, name, tombName_ + ".gap")) files.DeleteAt(folder, tombName_);
    // What could not be read may have been this station's own: not given back yet.
    if (moved.error == 0) return Capture::LeftAlone;
    errorNumber = moved.error;
    return Capture::Failed;
}

bool ConnectionClaim::StampAndRead(std::timespec& serverTime) {
    if (number_ == 0 || released_ || NumberGivenUp()) return false;
    FileServiceBackend& files = Files();
    int errorNumber = 0;
    Handle folder = OpenFolder(false, errorNumber);
    if (!folder && errorNumber == ENOENT) folder = OpenFolder(true, errorNumber);
    if (!folder) return false;

    FileFacts facts;
    if (!files.FactsAt(folder.get(), claimName_, facts)) {
        // Cleared away while this station ran: made again when the number is still free.
        if (files.LastError() != ENOENT) return false;
        std::timespec stamp{};
        if (!CreateOwnFile(folder.get(), claimName_, &stamp, errorNumber)) return false;
        serverTime = stamp;
        LookForDuplicateMark(folder.get(), stamp);
        return true;
    }
    if (!facts.regular) return false;
    Handle file(files, files.OpenAt(folder.get(), claimName_, kOpenRead | kOpenWrite, 0));
    if (!file) return false;
    ClaimBuffer buffer{};
    const long length = ReadStart(files, file.get(), buffer);
    if (length < 0) return false;
    if (!SameText(buffer, length, selfText_)) {
        // Another station's claim now: never written over. A text caught being written
        // is looked at again at the next touch.
        const std::string found(buffer.data(), static_cast<std::size_t>(length));
        const std::optional<ClaimStanding> standing = JudgeOwnClaim(self_, found, "");
        file.Close();
        if (standing && *standing != ClaimStanding::kOwn) GiveUpNumber(folder.get(), *standing, found);
        return false;
    }
    // Bytes written, not a time set: only a write makes the server use its own clock.
    if (!WriteWhole(files, file.get(), selfText_) || !SyncWritten(files, file.get()) || !files.Facts(file.get(), facts))
        return false;
    serverTime = facts.modified;
    file.Close();
    LookForDuplicateMark(folder.get(), facts.modified);
    return true;
}

// The number is another station's now: its claim, its index entry and its endurance file
// stay as they are, and this station never writes the claim again.
void ConnectionClaim::GiveUpNumber(FileHandle folder, ClaimStanding standing, const std::string& holderText) {
    standing_ = standing;
    if (standing == ClaimStanding::kTakenByClone) LeaveDuplicateMark(folder, holderText);
}

// Made exclusively; a mark of an earlier conflict that does not name this holder is
// replaced, once, by the same move-aside-and-compare as a claim.
void ConnectionClaim::LeaveDuplicateMark(FileHandle folder, const std::string& holderText) {
    const std::string name = MarkName();
    const std::string text = DuplicateMarkText(holderText, selfText_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int errorNumber = 0;
        if (CreateFileHolding(folder, name, text, nullptr, errorNumber)) return;
        if (errorNumber != EEXIST && !NameExists(folder, name)) return;
        Holder there = ReadHolder(folder, name);
        if (there.kind != Holder::Regular) return;
        if (there.text.starts_with(DuplicateMarkText(holderText, ""))) return;
        if (CaptureIfUnchanged(folder, name, there.text, errorNumber) != Capture::Removed) return;
    }
}

// A mark that names this process: another machine found it holding that machine's
// number, so the holder learns of the conflict and takes the mark away. A mark that names
// another process is left for it, until a day untouched shows that no one will come.
void ConnectionClaim::LookForDuplicateMark(FileHandle folder, const std::timespec& serverNow) {
    const std::string name = MarkName();
    Holder mark = ReadHolder(folder, name);
    if (mark.kind != Holder::Regular) return;
    int ignored = 0;
    if (JudgeOwnClaim(self_, selfText_, mark.text) == ClaimStanding::kNamedAsClone) {
        standing_ = ClaimStanding::kNamedAsClone;
        CaptureIfUnchanged(folder, name, mark.text, ignored);
    } else if (Seconds(serverNow) - Seconds(mark.modified) > kAbandonedClaimSeconds) {
        CaptureIfUnchanged(folder, name, mark.text, ignored);
    }
}

bool ConnectionClaim::ReleaseOnce(bool again, int& errorNumber) {
    FileServiceBackend& files = Files();
    Handle start(files, files.Open(startDirectory_, kOpenDirectory | kOpenQuiet, 0));
    if (!start) {
        errorNumber = files.LastError();
        return false;
    }
    Handle folder(files, files.OpenAt(start.get(), kClaimFolderName, kOpenDirectory, 0));
    if (!folder) {
        errorNumber = files.LastError();
        return errorNumber == ENOENT;  // cleared away: nothing left to give back
    }
    // An attempt before may have failed with the claim moved aside.
    if (again) files.DeleteAt(folder.get(), tombName_);
    if (CaptureIfUnchanged(folder.get(), claimName_, selfText_, errorNumber) == Capture::Failed) return false;
    if (!indexName_.empty()) {
        int ignored = 0;
        CaptureIfUnchanged(folder.get(), indexName_, claimName_ + "\n", ignored);
    }
    folder.Close();
    files.RemoveDirectoryAt(start.get(), kClaimFolderName);
    errorNumber = 0;
    return true;
}

bool ConnectionClaim::Release(int& errorNumber) {
    errorNumber = 0;
    if (released_ || number_ == 0) return true;
    if (NumberGivenUp()) return true;
    // A child of this process (the command shell) must not give the parent's number away.
    if (Files().ProcessId() != creatorPid_) return true;
    released_ = true;
    // A passing error of the server is no reason to hold the number until it ages out.
    for (int attempt = 0; attempt < kReleaseAttempts; ++attempt)
        if (ReleaseOnce(attempt > 0, errorNumber)) return true;
    return false;
}
