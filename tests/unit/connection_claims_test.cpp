// Connection-number claims on a real temporary directory: several stations are played
// by claim owners with made-up identities, and which of their processes still run is
// decided by the test's process table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "station/connection_claims.h"
#include "support/temp_directory.h"
#include "support/fake_file_service.h"
#include "support/fake_process_table.h"

namespace {

namespace fs = std::filesystem;

// Plays stations that take, stamp and give back numbers in a fresh folder, and judges them by the
// claim files they leave. Station makes an identity, Run enters its process in the fake process
// table, and a ConnectionClaim then works on connection.NNN, whose content is compared with
// ClaimText of the expected owner. NewStation and Claim enter the process themselves; LeaveClaim
// does not, so a leftover belongs to a dead process unless the test calls Run. Age is simulated by
// moving file times back, never by waiting.
ClaimOwner Station(long pid, std::string boot = "boot-a", std::string pidNamespace = "pid:[4026531836]",
                   std::string nodeAddress = "02:00:00:00:00:01") {
    ClaimOwner owner;
    owner.nodeAddress = std::move(nodeAddress);
    owner.process.hostName = "station";  // cloned stations: every one has the same host name
    owner.process.bootId = std::move(boot);
    owner.process.pidNamespace = std::move(pidNamespace);
    owner.process.pid = pid;
    // Derived from the pid, so that calling Station again with the same arguments describes the
    // same process: Station(101) starts at 5101 each time. The tests rely on this when they
    // rebuild an owner to compare its text.
    owner.process.startTime = 5000 + static_cast<unsigned long long>(pid);
    return owner;
}

// A missing file reads as empty text, so it shows up as a mismatch. Do not use it on a FIFO:
// opening one without a writer blocks.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConnectionClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into the array, so this cannot be a string constant.
        char pattern[] = "/tmp/keldo-claims.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // Only the path is set; the folder is not created here, so tests also cover the first
        // station making it.
        folder = directory / kClaimFolderName;
    }
    void TearDown() override {
        // Has to come first: the destructors give numbers back and still need the files.
        stations.clear();
        fs::remove_all(directory);
    }

    // A station of this test; it runs until the test says otherwise. Each has a file
    // service of its own, as a process of its own would.
    ConnectionClaim& NewStation(const ClaimOwner& owner) {
        // Without this entry the next station would find the process gone and take the number
        // back.
        Run(owner);
        fileServices.push_back(MakeRealFileService());
        stations.push_back(std::make_unique<ConnectionClaim>(directory.string(), owner, fileServices.back().get()));
        // The reference survives later calls, because the vector holds pointers and growing it
        // does not move the stations. It ends with stations.clear().
        return *stations.back();
    }

    // The pid alone is the key, so a second owner with the same pid replaces the start time of the
    // first.
    void Run(const ClaimOwner& owner) { processes->running[owner.process.pid] = owner.process.startTime; }

    // Folds both results into one int: the number on success, the negated outcome otherwise. The
    // error code is dropped; tests that need it call Take themselves.
    int Claim(const ClaimOwner& owner) {
        int error = 0;
        ConnectionClaim& station = NewStation(owner);
        ClaimOutcome outcome = station.Take(error);
        return outcome == ClaimOutcome::Claimed ? station.Number() : -static_cast<int>(outcome);
    }

    // A claim that a station left behind without giving it back.
    void LeaveClaim(int number, const ClaimOwner& owner) {
        fs::create_directories(folder);
        std::ofstream(ClaimPath(number)) << ClaimText(owner);
    }

    fs::path ClaimPath(int number) {
        char name[32];
        std::snprintf(name, sizeof name, "connection.%03d", number);
        return folder / name;
    }

    void AgeBy(const fs::path& path, int seconds) { ASSERT_TRUE(AgeFile(path, seconds)) << path; }

    fs::path directory, folder;
    ScopedFakeProcessTable processes;
    std::vector<std::unique_ptr<FileServiceBackend>> fileServices;  // outlive the stations
    std::vector<std::unique_ptr<ConnectionClaim>> stations;
};

TEST_F(ConnectionClaimTest, StationsGetTheLowestFreeNumbers) {
    EXPECT_EQ(Claim(Station(101)), 1);
    EXPECT_EQ(Claim(Station(102)), 2);
    EXPECT_EQ(Claim(Station(103)), 3);
    // Index 1 is Station(102), as stations are kept in the order they claimed. The next one has to
    // fill the gap at 2 rather than go on to 4.
    stations[1]->Release();
    EXPECT_FALSE(fs::exists(ClaimPath(2)));
    EXPECT_EQ(Claim(Station(104)), 2);
    EXPECT_EQ(ReadWhole(ClaimPath(2)), ClaimText(Station(104)));
}

TEST_F(ConnectionClaimTest, TheLastStationToEndLeavesNothingBehind) {
    EXPECT_EQ(Claim(Station(101)), 1);
    EXPECT_EQ(Claim(Station(102)), 2);
    stations[0]->Release();
    EXPECT_TRUE(fs::exists(folder));
    // This also destroys the station that has already released, so giving back twice must do no
    // harm. An empty directory afterwards means that the claim folder itself is gone.
    stations.clear();  // the destructor gives the number back as well
    EXPECT_TRUE(fs::is_empty(directory));
}

TEST_F(ConnectionClaimTest, TheClaimNamesItsOwner) {
    ClaimOwner owner = Station(101);
    ASSERT_EQ(Claim(owner), 1);
    ClaimOwner read;
    ASSERT_TRUE(ParseClaimText(ReadWhole(ClaimPath(1)), read));
    EXPECT_EQ(read, owner);
}

TEST_F(ConnectionClaimTest, ClaimTextRoundTripsAndHalfWrittenTextIsNoClaim) {
    ClaimOwner owner = Station(42, "3f1e", "pid:[1]");
    std::string text = ClaimText(owner);
    ClaimOwner read;
    ASSERT_TRUE(ParseClaimText(text, read));
    EXPECT_EQ(read, owner);
    // The last cut lacks just four characters: the parser has to notice a missing end, not only
    // missing fields.
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, text.size() / 2, text.size() - 4})
        EXPECT_FALSE(ParseClaimText(text.substr(0, cut), read)) << cut;
}

// One abandoned claim under number 1 and what becomes of it when Station(200) arrives.
struct Leftover {
    const char* name;
    ClaimOwner owner;
    bool processRuns;
    int ageSeconds;
    int expectedNumber;  // 1: taken back, 2: left alone
};

void PrintTo(const Leftover& c, std::ostream* out) { *out << c.name; }

class LeftoverClaimTest : public ConnectionClaimTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverClaimTest, IsTakenBackOnlyWhenItsOwnerIsCertainlyGone) {
    const Leftover& c = GetParam();
    LeaveClaim(1, c.owner);
    if (c.processRuns) Run(c.owner);
    if (c.ageSeconds) AgeBy(ClaimPath(1), c.ageSeconds);
    // Read after the ageing and before the new claim, so that a claim left alone can be shown to
    // be unchanged to the byte.
    std::string before = ReadWhole(ClaimPath(1));
    EXPECT_EQ(Claim(Station(200)), c.expectedNumber);
    if (c.expectedNumber == 1) EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(Station(200)));
    else EXPECT_EQ(ReadWhole(ClaimPath(1)), before);
    // Neither taking a claim back nor leaving it alone may leave the lock file behind.
    EXPECT_FALSE(fs::exists(ClaimPath(1).string() + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverClaimTest,
    ::testing::Values(
        Leftover{"ProcessGoneSameSystem", Station(7), false, 0, 1},
        Leftover{"ProcessRuns", Station(7), true, 0, 2},
        Leftover{"SameHostOtherBoot", Station(7, "boot-b"), false, 0, 2},
        Leftover{"OtherProcessIdSpace", Station(7, "boot-a", "pid:[99]"), false, 0, 2},
        Leftover{"SameBootOtherNodeAddress", Station(7, "boot-a", "pid:[4026531836]", "02:00:00:00:00:02"), false, 0, 2},
        Leftover{"OtherBootUntouchedFor25Hours", Station(7, "boot-b"), false, 25 * 3600, 1},
        Leftover{"OtherStationUntouchedFor23Hours", Station(7, "boot-b", "pid:[4026531836]", "02:00:00:00:00:02"),
                 false, 23 * 3600, 2},
        Leftover{"SameNodeAddressOtherBootUntouchedForMinutes", Station(7, "boot-b"), false, 5 * 60, 1},
        Leftover{"RunningButUntouchedFor25Hours", Station(7), true, 25 * 3600, 1}),
    [](const ::testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

TEST_F(ConnectionClaimTest, AClaimStillBeingWrittenIsLeftAlone) {
    fs::create_directories(folder);
    // The text breaks off inside the node line, so no owner can be read from it. While young it
    // counts as in use; only the ageing below frees the number.
    std::ofstream(ClaimPath(1)) << "keldo connection claim\nnode ";
    EXPECT_EQ(Claim(Station(200)), 2);
    AgeBy(ClaimPath(1), 25 * 3600);
    EXPECT_EQ(Claim(Station(201)), 1);
}

TEST_F(ConnectionClaimTest, ThingsPlantedUnderClaimNamesAreNumbersInUse) {
    fs::create_directories(folder);
    ASSERT_EQ(mkfifo(ClaimPath(1).c_str(), 0600), 0);
    fs::create_directory(ClaimPath(2));
    fs::path target = directory / "target";
    std::ofstream(target) << "untouched";
    fs::create_symlink(target, ClaimPath(3));
    // Old enough that an ordinary claim would be taken back, so it is the kind of entry that
    // protects these two and not their age.
    AgeBy(ClaimPath(1), 25 * 3600);
    AgeBy(ClaimPath(3), 25 * 3600);

    EXPECT_EQ(Claim(Station(200)), 4);
    // Shows that the link under number 3 was not written through.
    EXPECT_EQ(ReadWhole(target), "untouched");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(ClaimPath(1))));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(ClaimPath(2))));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ClaimPath(3))));
}

TEST_F(ConnectionClaimTest, AllNumbersTakenIsSaidSoAndChangesNothing) {
    for (int n = kFirstConnectionNumber; n <= kLastConnectionNumber; ++n) {
        LeaveClaim(n, Station(1000 + n));
        // All the owners run, otherwise the first number would simply be taken back.
        Run(Station(1000 + n));
    }
    EXPECT_EQ(Claim(Station(200)), -static_cast<int>(ClaimOutcome::AllTaken));
    EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(Station(1001)));
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++entries;
    // Numbers start at 1, so the last number is also the count of files. A lock or helper file
    // left behind would make it larger.
    EXPECT_EQ(entries, kLastConnectionNumber);
}

TEST_F(ConnectionClaimTest, AFileWhereTheFolderBelongsRefusesTheClaim) {
    std::ofstream(folder) << "not a folder";
    int error = 0;
    EXPECT_EQ(NewStation(Station(200)).Take(error), ClaimOutcome::Refused);
    EXPECT_EQ(error, ENOTDIR);
}

TEST_F(ConnectionClaimTest, AStartDirectoryThatTakesNoFolderRefusesTheClaim) {
    // sysfs takes no new directories, not even from root.
    ConnectionClaim station("/sys", Station(200));
    // The station is built directly because NewStation would use the test's own directory. Which
    // error comes back can depend on the user running the test, so it is only required to be
    // nonzero.
    int error = 0;
    EXPECT_EQ(station.Take(error), ClaimOutcome::Refused);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(fs::exists(fs::path("/sys") / kClaimFolderName));
}

TEST_F(ConnectionClaimTest, ManyStationsTakingBackTheSameDeadClaimsGetDistinctNumbers) {
    for (int round = 0; round < 20; ++round) {
        // The stations of the last round release their claims before the folder is removed and
        // filled again.
        stations.clear();
        fs::remove_all(folder);
        for (int n = 1; n <= 3; ++n) LeaveClaim(n, Station(900 + n));  // their processes are gone
        constexpr int kStations = 8;
        std::vector<ConnectionClaim*> claims;
        // Done before the threads start, since NewStation changes the shared vectors and the
        // process table without a lock. The threads themselves only call Take.
        for (int s = 0; s < kStations; ++s) claims.push_back(&NewStation(Station(300 + s)));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // Sized in advance so that each thread writes an element of its own and needs no lock.
        std::vector<ClaimOutcome> outcomes(kStations);
        for (int s = 0; s < kStations; ++s) {
            threads.emplace_back([&, s] {
                ++ready;
                // Spins until all eight threads are here, so that they go for the three dead
                // claims at nearly the same moment.
                while (ready.load() < kStations) {
                }
                int error = 0;
                outcomes[s] = claims[s]->Take(error);
            });
        }
        // Joined before the first ASSERT: that returns on failure, and destroying a thread not yet
        // joined would end the whole program.
        for (auto& t : threads) t.join();
        std::set<int> numbers;
        for (int s = 0; s < kStations; ++s) {
            ASSERT_EQ(outcomes[s], ClaimOutcome::Claimed) << "round " << round;
            numbers.insert(claims[s]->Number());
            EXPECT_EQ(ReadWhole(ClaimPath(claims[s]->Number())), ClaimText(Station(300 + s))) << "round " << round;
        }
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kStations)) << "round " << round;
        // Eight different numbers with 8 as the highest can only be 1 to 8, so the dead claims
        // were reused and no number was skipped.
        EXPECT_EQ(*numbers.rbegin(), kStations) << "round " << round;
    }
}

TEST_F(ConnectionClaimTest, StampingRewritesTheClaimAndReadsTheServersTime) {
    ConnectionClaim& station = NewStation(Station(101));
    int error = 0;
    ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
    AgeBy(ClaimPath(1), 3600);
    timespec stamp{};
    ASSERT_TRUE(station.StampAndRead(stamp));
    struct stat st {};
    ASSERT_EQ(stat(ClaimPath(1).c_str(), &st), 0);
    // The stamp has to be the file's own modification time, down to the nanosecond, and not a
    // reading of the local clock.
    EXPECT_EQ(stamp.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(stamp.tv_nsec, st.st_mtim.tv_nsec);
    timespec now{};
    timespec_get(&now, TIME_UTC);
    // A file left as it was would be at least 3600 seconds old here.
    EXPECT_LT(now.tv_sec - stamp.tv_sec, 3600);  // touched, not left an hour old
    EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(Station(101)));
}

TEST_F(ConnectionClaimTest, AClaimClearedAwayIsMadeAgainAtTheNextStamp) {
    ConnectionClaim& station = NewStation(Station(101));
    int error = 0;
    ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
    // Takes the folder away as well, so the stamp has to make both again, under the same number.
    fs::remove_all(folder);
    timespec stamp{};
    EXPECT_TRUE(station.StampAndRead(stamp));
    EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(Station(101)));
}

TEST_F(ConnectionClaimTest, AClaimThatIsAnotherStationsNowIsNeitherStampedNorGivenBack) {
    ConnectionClaim& station = NewStation(Station(101));
    int error = 0;
    ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
    // Station(555) is not in the process table, yet its claim is respected: stamp and release go
    // by the text in the file, not by whether the other process runs.
    std::ofstream(ClaimPath(1), std::ios::trunc) << ClaimText(Station(555));
    timespec stamp{};
    EXPECT_FALSE(station.StampAndRead(stamp));
    station.Release();
    EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(Station(555)));
}

TEST_F(ConnectionClaimTest, AFifoPlantedUnderTheOwnClaimStopsStampsWithoutBlocking) {
    ConnectionClaim& station = NewStation(Station(101));
    int error = 0;
    ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
    fs::remove(ClaimPath(1));
    // Opening a FIFO to write blocks while nobody reads it, so a plain open in the stamp or the
    // release would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(ClaimPath(1).c_str(), 0600), 0);
    timespec stamp{};
    EXPECT_FALSE(station.StampAndRead(stamp));
    station.Release();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(ClaimPath(1))));
}

// A name that a station moved aside for a moment, to compare what stood there, looked free
// to any other: a newcomer may make its own claim there in that gap.
class ClaimGapTest : public ConnectionClaimTest {
protected:
    // A station whose file calls the test can act between.
    ConnectionClaim& NewWatchedStation(const ClaimOwner& owner) {
        Run(owner);
        auto fake = std::make_unique<FakeFileService>();
        watched = fake.get();
        fileServices.push_back(std::move(fake));
        stations.push_back(std::make_unique<ConnectionClaim>(directory.string(), owner, watched));
        return *stations.back();
    }

    // Another station's file under the claim's name, made beside it and renamed there.
    ino_t ReplaceClaim(int number, const ClaimOwner& owner) {
        const fs::path made = folder / "made";
        std::ofstream(made) << ClaimText(owner);
        fs::rename(made, ClaimPath(number));
        return InodeOf(ClaimPath(number));
    }

    static ino_t InodeOf(const fs::path& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    static bool MakeExclusively(const fs::path& path, const std::string& text) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return close(fd) == 0 && written;
    }

    std::vector<std::string> LeftAside() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(".gone")) names.push_back(entry.path().filename());
        return names;
    }

    FakeFileService* watched = nullptr;
};

struct GapCase {
    const char* name;
    bool givingBack;  // the capture gives the station's own number back; else it takes back a dead claim
    bool renameCannotReplace;
};

void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

class ClaimPutBackTest : public ClaimGapTest, public ::testing::WithParamInterface<GapCase> {};

// What the station moved aside is a live station's claim; the newcomer's claim made in the
// gap goes, the live one comes back as it was.
TEST_P(ClaimPutBackTest, BringsTheLiveClaimBackOverOneMadeInTheGap) {
    const GapCase& c = GetParam();
    const ClaimOwner live = Station(102), newcomer = Station(104);
    Run(live);
    ConnectionClaim& station = NewWatchedStation(Station(c.givingBack ? 101 : 103));
    ino_t liveFile = 0;
    int error = 0;
    if (c.givingBack) {
        ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
        liveFile = ReplaceClaim(1, live);
    } else {
        LeaveClaim(1, Station(7));  // its process is gone
    }
    // Taking back: the dead claim was given way to a live one just before it is moved aside.
    std::function<void()> beforeCapture = nullptr;
    if (!c.givingBack) beforeCapture = [&] { liveFile = ReplaceClaim(1, live); };
    bool madeInGap = false;
    watched->Inject({.call = FileCall::kRename,
                     .namePrefix = "connection.001",
                     .meanwhile = beforeCapture,
                     .afterwards = [&] { madeInGap = MakeExclusively(ClaimPath(1), ClaimText(newcomer)); }});
    if (c.renameCannotReplace) watched->Inject({.call = FileCall::kRename, .errorNumber = EEXIST, .namePrefix = ".gone"});

    if (c.givingBack) {
        EXPECT_TRUE(station.Release());
    } else {
        ASSERT_EQ(station.Take(error), ClaimOutcome::Claimed);
        EXPECT_EQ(station.Number(), 2);
    }
    ASSERT_TRUE(madeInGap);
    EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(live));
    EXPECT_EQ(InodeOf(ClaimPath(1)), liveFile) << "the live station's own file, not a copy";
    EXPECT_TRUE(LeftAside().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaimPutBackTest,
                         ::testing::Values(GapCase{"GivingItsNumberBack", true, false},
                                           GapCase{"TakingBackADeadClaim", false, false},
                                           GapCase{"RenameThatCannotReplace", true, true}),
                         [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

// The newcomer's side: the claim it made in another station's gap is gone under the
// put-back before it counts it. It takes the next free number, and the holder keeps its own.
TEST_F(ClaimGapTest, AClaimMadeInAnothersGapIsNotCountedAndTheNextNumberIsTaken) {
    ConnectionClaim& holder = NewStation(Station(102));
    int error = 0;
    ASSERT_EQ(holder.Take(error), ClaimOutcome::Claimed);
    ASSERT_EQ(holder.Number(), 1);
    const ino_t held = InodeOf(ClaimPath(1));
    const fs::path aside = folder / ".gone.capturer";
    // Of another machine: the holder's entry in the index is none of its business.
    const ClaimOwner other = Station(104, "boot-b", "pid:[4026531836]", "02:00:00:00:00:04");
    ConnectionClaim& newcomer = NewWatchedStation(other);
    watched->Inject({.call = FileCall::kOpen,
                     .namePrefix = "connection.001",
                     .meanwhile = [&] { fs::rename(ClaimPath(1), aside); },
                     .afterwards = [&] { fs::rename(aside, ClaimPath(1)); }});

    ASSERT_EQ(newcomer.Take(error), ClaimOutcome::Claimed);
    EXPECT_EQ(newcomer.Number(), 2);
    EXPECT_EQ(ReadWhole(ClaimPath(2)), ClaimText(other));
    EXPECT_EQ(ReadWhole(ClaimPath(1)), ClaimText(Station(102)));
    EXPECT_EQ(InodeOf(ClaimPath(1)), held);
    timespec stamp{};
    EXPECT_TRUE(holder.StampAndRead(stamp));
    EXPECT_EQ(holder.Standing(), ClaimStanding::kOwn);
}

}  // namespace
