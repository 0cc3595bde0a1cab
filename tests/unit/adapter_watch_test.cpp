// The watch over the adapter under test, over a fake sysfs tree: the line under the speed
// bar (row 24, columns 2-57, on the background before the first speed bar and on the
// board window's bottom frame after it), the growth of the counters through wraps and
// resets, the kernel's name over the speed bar, and the adapter file on the server.
#include <gtest/gtest.h>
#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "formats/adapter_record.h"
#include "ground/cp437.h"
#include "platform/network_adapter.h"
#include "results/adapter_watch.h"
#include "screen/speed_bar.h"
#include "screen/start_screen.h"
#include "state/run_state.h"
#include "station/network_shell.h"
#include "support/fake_ethtool.h"
#include "support/fake_file_service.h"
#include "support/fake_network_shell.h"
#include "support/fake_sysfs.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "support/scripted_hardware_bus.h"
#include "support/temp_directory.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kLineRow = 24;
// Columns 2 to 57 make 56 cells, so column 58 is the first one right of the field, and the checks
// from there cover the remaining 22 of the 80 columns.
constexpr int kLineColumn = 2;
constexpr int kLineWidth = 56;
// The file name is the BOARDNR that SetUp puts into runState; change the two together.
const std::string kAdapterFile = "adapter/0a1b2c.rep";

class AdapterWatchTest : public ::testing::Test {
protected:
    // The order of these members matters: sysfs is built from directory, so directory must come
    // first and, as members are destroyed in reverse, goes last.
    TempDirectory directory;
    ScopedFakeFileService files;
    FakeSysfs sysfs{directory / "sys"};
    FakeEthtool ethtool;
    // Not owned here. SetUp points it at the installed fake so that a test can change the
    // interface, the address or the shell's presence before it starts the watch.
    FakeNetworkShell* shell = nullptr;

    // The run state is reset before its fields are filled. The shell's interface must name one
    // that sysfs holds, and "eth0" stands in both.
    void SetUp() override {
        ResetRunState();
        InstallFakeTerminal();
        ResetToolbox();
        InstallScriptedHardwareBus();
        shell = &InstallFakeNetworkShell();
        shell->interface = "eth0";
        runState.BOARDNR = "0a1b2c";
        runState.statusPath = "status/0a1b2c.rep";
        // The first six values are what the record gives back as 2026-12-25, 01:30:05.
        runState.serverNow = {26, 12, 25, 1, 30, 5, 5, 20};
        sysfs.AddPciInterface("eth0", "0000:00:19.0", "0x8086", "0x10d3", "e1000e");
        sysfs.SetLinkUp("eth0");
        // The layer gets a pointer to the fixture's ethtool, so what a test changes in a
        // FakeDriver later is seen by the next WatchAdapter.
        InstallNetworkAdapter(sysfs.MakeLayer("veth", &ethtool));
        BuildScreen();
    }
    // Runs before the fixture's members are destroyed, so no installed layer is left pointing at
    // ethtool or at the temporary tree.
    void TearDown() override {
        InstallNetworkAdapter(nullptr);
        InstallNetworkShell(nullptr);
        InstallHardwareBus(nullptr);
    }

    void SetCounter(const std::string& name, const std::string& value) {
        // carrier_changes lies in the interface's own folder, the other counters in its statistics
        // folder.
        sysfs.Set("eth0", name == "carrier_changes" ? name : "statistics/" + name, value + "\n");
    }
    // Changes the link's four files and no counter; a test that wants the cut counted sets
    // carrier_changes itself. Speed -1 and duplex "unknown" are read as no speed and kUnknown.
    void CutLink() {
        sysfs.Set("eth0", "operstate", "down\n");
        sysfs.Set("eth0", "carrier", "0\n");
        sysfs.Set("eth0", "speed", "-1\n");
        sysfs.Set("eth0", "duplex", "unknown\n");
    }

    // The record's lines, without their line ends.
    static std::vector<std::string> RecordLines() {
        std::vector<std::string> lines;
        std::string text = ReadWholeFile(kAdapterFile);
        // Only CR LF ends a line. A last piece without it is left out, and a bare LF stays inside
        // its line, so a record with wrong line ends fails the comparisons.
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }
    static bool RecordHasLine(const std::string& line) {
        std::vector<std::string> lines = RecordLines();
        // The whole line must match, not just its beginning.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The record's lines from the first that begins with `from`, up to the first that
    // begins with `until`.
    static std::vector<std::string> RecordLinesFrom(const std::string& from, const std::string& until) {
        std::vector<std::string> lines = RecordLines(), part;
        bool in = false;
        for (const std::string& line : lines) {
            // rfind(x, 0) == 0 asks whether the line begins with x. `until` counts only once the
            // part has begun, so an earlier line with that beginning does not end it; if it never
            // comes, the part runs to the record's end.
            if (line.rfind(until, 0) == 0 && in) break;
            // The beginning must be chosen with care: "driver-counters" finds only the heading
            // with the count, as the lines "driver-counter rx_kicks ..." lack the "s", while
            // "selftest" also fits "selftest-result".
            if (line.rfind(from, 0) == 0) in = true;
            if (in) part.push_back(line);
        }
        return part;
    }

    static AdapterRecord Record() {
        AdapterRecord record;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to return. After a failed parse the caller gets the record as the parser left it. Each
        // call reads the file anew.
        EXPECT_EQ(ParseAdapterRecord(ReadWholeFile(kAdapterFile), record), AdapterRecordProblem::kNone)
            << ReadWholeFile(kAdapterFile);
        return record;
    }

    // Row 24 from column 2: the text in its attribute, then the rest of the field as what
    // lies under it: the background's shade, or the board window's frame line.
    static ::testing::AssertionResult LineShows(const std::string& text, std::uint8_t attribute, bool onFrame) {
        // Counted in CP437, where one byte is one cell; in UTF-8 a character such as "─" takes
        // three bytes. The text must not be longer than the field's 56 cells. The longest here,
        // with tx_drop and carrier after a full link, has 55.
        const int length = static_cast<int>(cp437::FromUtf8(text).size());
        // The whole field is compared, so remains of an earlier, longer line are caught too. "
        // Link 1000 Mb/s voll, 0 Fehler " takes 31 cells, and the other 25 must show what lies
        // beneath.
        return ScreenShows({.column = kLineColumn,
                            .row = kLineRow,
                            .text = {text + RepeatedText(onFrame ? "─" : "▓", kLineWidth - length)},
                            .attributes = {RepeatedAttribute(attribute, length) +
                                           RepeatedAttribute(onFrame ? 0x1F : 0x03, kLineWidth - length)}});
    }
};

}  // namespace

TEST_F(AdapterWatchTest, StartShowsTheLinkAndWritesTheRecord) {
    StartAdapterWatch();
    // 0x1F is the line while all is well. The tests below expect 0x4F as soon as a counter they
    // watch for has grown, or the link is down, gone or not what it was at the start.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 0 Fehler ", 0x1F, false));
    // Nothing else of the screen moved: the field ends left of the lamp window's columns.
    EXPECT_EQ(CellsText(0, kLineRow, 2) + CellsText(58, kLineRow, 22), RepeatedText("▓", 24));

    AdapterRecord record = Record();
    EXPECT_EQ(record.station, "0a1b2c");
    EXPECT_EQ(record.interface, "eth0");
    // The name goes with the PCI ids 8086:10d3 set up in sysfs, and the driver follows in
    // brackets.
    EXPECT_EQ(record.adapter, "Intel 82574L Gigabit Network Connection (e1000e)");
    EXPECT_EQ(record.driver, "e1000e");
    EXPECT_EQ(record.busKind + " " + record.busAddress, "pci 0000:00:19.0");
    EXPECT_EQ(record.ids, "8086:10d3");
    EXPECT_EQ(record.mac, "00:1b:21:0a:1b:2c");
    EXPECT_EQ(record.linkAtStart, (AdapterLink{"up", true, 1000, AdapterDuplex::kFull, 1500}));
    EXPECT_EQ(record.linkNow, record.linkAtStart);
    // The three values are the counter's start, its value now and its growth.
    for (const AdapterCounter& counter : record.counters) EXPECT_EQ(counter, (AdapterCounter{0, 0, 0}));
    EXPECT_EQ(record.written, (AdapterRecordTime{2026, 12, 25, 1, 30, 5}));
}

// A value below the last one is taken as counted up from zero, so the new value itself is added to
// the growth. A reset and a wrap are treated alike.
TEST_F(AdapterWatchTest, CounterThatGoesBackCountsOnFromItsNewValue) {
    SetCounter("rx_errors", "10");
    SetCounter("rx_crc_errors", "4294967290");  // a 32-bit counter near its wrap
    StartAdapterWatch();
    struct Step {
        const char* rxErrors;
        const char* crcErrors;
        std::uint64_t rxGrowth;
        std::uint64_t crcGrowth;
    };
    // rx_errors starts at 10: 15 adds 5, then 3 is below 15 and adds 3, which makes 8, then 4 adds
    // 1, which makes 9. The CRC counter adds 5, then 2 after its wrap, and stays at 7.
    const Step steps[] = {
        {"15", "4294967295", 5, 5},
        {"3", "2", 8, 7},    // a driver reset; the CRC counter wrapped
        {"4", "2", 9, 7},
    };
    for (const Step& step : steps) {
        SetCounter("rx_errors", step.rxErrors);
        SetCounter("rx_crc_errors", step.crcErrors);
        WatchAdapter();
        AdapterRecord record = Record();
        EXPECT_EQ(record.counters[kCounterRxErrors].growth, step.rxGrowth) << step.rxErrors;
        EXPECT_EQ(record.counters[2].growth, step.crcGrowth) << step.crcErrors;
    }
    AdapterRecord record = Record();
    // Growth is summed reading by reading. Now minus start would be 4 - 10 here, not 9.
    EXPECT_EQ(record.counters[kCounterRxErrors], (AdapterCounter{10, 4, 9}));
    EXPECT_EQ(record.counters[2], (AdapterCounter{4294967290u, 2, 7}));
    // The CRC errors are named but not added to the sum, which stays at the 9 of rx_errors.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 9 Fehler, rx +9, crc +7 ", 0x4F, false));
}

TEST_F(AdapterWatchTest, LinkCutAndMendedShowsAsCarrierChanges) {
    StartAdapterWatch();
    CutLink();
    SetCounter("carrier_changes", "1");
    // Drops and carrier changes turn the line to 0x4F and are named on it, but are not counted as
    // "Fehler".
    SetCounter("tx_dropped", "3");  // what a veth drops while its peer is down
    WatchAdapter();
    EXPECT_TRUE(LineShows(" Link unterbrochen, 0 Fehler, tx_drop +3, carrier +1 ", 0x4F, false));
    EXPECT_EQ(Record().linkNow, (AdapterLink{"down", false, std::nullopt, AdapterDuplex::kUnknown, 1500}));

    sysfs.SetLinkUp("eth0");
    // Both counters are set after SetLinkUp, so the watch reads 2 and 3 whatever that call writes.
    SetCounter("carrier_changes", "2");
    SetCounter("tx_dropped", "3");
    WatchAdapter();
    // Up again, but the flap stays in sight.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 0 Fehler, tx_drop +3, carrier +2 ", 0x4F, false));
    AdapterRecord record = Record();
    EXPECT_EQ(record.linkNow, record.linkAtStart);
    EXPECT_EQ(record.counters[kCounterCarrierChanges], (AdapterCounter{0, 2, 2}));
    EXPECT_EQ(AdapterErrorGrowth(record.counters), 0u);
}

TEST_F(AdapterWatchTest, CarrierDecidesWhetherTheLinkIsDownWhereTheKernelGivesIt) {
    sysfs.Set("eth0", "operstate", "down\n");  // not yet caught up with the carrier
    StartAdapterWatch();
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 0 Fehler ", 0x1F, false));
    // A missing file is not the same as a "0" in it: without the carrier the watch falls back on
    // operstate, which still says "down".
    std::filesystem::remove(sysfs.Folder("eth0") + "/carrier");
    WatchAdapter();
    EXPECT_TRUE(LineShows(" Link unterbrochen, 0 Fehler ", 0x4F, false));
}

// The operational state lags the carrier at start-up: the record's start takes the
// carrier where the kernel gives it, and the state as it stands where it does not.
struct StartStateCase {
    const char* operstate;
    const char* carrier;  // nullptr: no carrier file
    const char* recorded;
};

// GoogleTest prints the parameter through this, as "down/1" or "unknown/none", instead of as raw
// bytes.
void PrintTo(const StartStateCase& c, std::ostream* out) {
    *out << c.operstate << "/" << (c.carrier ? c.carrier : "none");
}

class AdapterStartStateTest : public AdapterWatchTest, public ::testing::WithParamInterface<StartStateCase> {};

TEST_P(AdapterStartStateTest, RecordsTheStartStateAsTheCarrierSays) {
    sysfs.Set("eth0", "operstate", std::string(GetParam().operstate) + "\n");
    if (GetParam().carrier) {
        sysfs.Set("eth0", "carrier", std::string(GetParam().carrier) + "\n");
    } else {
        std::filesystem::remove(sysfs.Folder("eth0") + "/carrier");
    }
    // The files must be as the case wants them before this call, since it takes the start state
    // that the record keeps.
    StartAdapterWatch();
    AdapterRecord record = Record();
    EXPECT_EQ(record.linkAtStart.state, GetParam().recorded);
    EXPECT_EQ(record.linkNow.state, GetParam().recorded);
}

// With a carrier file, 1 gives "up" and 0 gives "down" whatever operstate says, even for
// "dormant". Without one, operstate is recorded word for word, "unknown" included.
INSTANTIATE_TEST_SUITE_P(States, AdapterStartStateTest,
                         ::testing::Values(StartStateCase{"down", "1", "up"}, StartStateCase{"up", "0", "down"},
                                           StartStateCase{"dormant", "0", "down"},
                                           StartStateCase{"unknown", nullptr, "unknown"},
                                           StartStateCase{"down", nullptr, "down"}));

TEST_F(AdapterWatchTest, SlowerOrHalfDuplexLinkShowsWhatItWasAtTheStart) {
    StartAdapterWatch();
    sysfs.Set("eth0", "speed", "100\n");
    sysfs.Set("eth0", "duplex", "half\n");
    WatchAdapter();
    // The brackets hold only what differs from the start: here speed and duplex, but just "(war
    // 1000)" where the duplex stayed the same.
    EXPECT_TRUE(LineShows(" Link 100 Mb/s halb (war 1000 voll), 0 Fehler ", 0x4F, false));
}

TEST_F(AdapterWatchTest, LinkWithoutSpeedAndAdapterThatWentAway) {
    // Set before StartAdapterWatch, which takes up the interface the shell names.
    shell->interface = "veth0";
    sysfs.AddVirtualInterface("veth0");
    sysfs.SetLinkUp("veth0");
    sysfs.Set("veth0", "speed", "-1\n");
    sysfs.Set("veth0", "statistics/rx_errors", "2\n");
    StartAdapterWatch();
    // A link that is up but gives no speed is no trouble, so the line stays at 0x1F. The 2 errors
    // already there at the start are not counted either.
    EXPECT_TRUE(LineShows(" Link steht, 0 Fehler ", 0x1F, false));
    EXPECT_EQ(Record().adapter, "veth");
    EXPECT_EQ(Record().busKind + " " + Record().busAddress, "virtual -");

    sysfs.Set("veth0", "statistics/rx_errors", "5\n");
    WatchAdapter();
    // Takes away just the entry under class/net, as for an interface that has vanished.
    std::filesystem::remove(directory / "sys/class/net/veth0");
    WatchAdapter();
    EXPECT_TRUE(LineShows(" Link ?, 3 Fehler, rx +3 ", 0x4F, false));
    AdapterRecord record = Record();
    // Nothing of the last link is kept once the adapter is gone, but the counter below keeps its
    // start of 2 and its growth of 3 and only loses its present value.
    EXPECT_EQ(record.linkNow, AdapterLink{});
    EXPECT_EQ(record.counters[kCounterRxErrors], (AdapterCounter{2, std::nullopt, 3}));
}

TEST_F(AdapterWatchTest, SpeedBarNamesTheKernelsAdapterAndKeepsTheLineOnItsBottomFrame) {
    SetCounter("rx_missed_errors", "0");
    StartAdapterWatch();
    // The speed bar is drawn from this value, so it is set before ShowSpeedBar.
    runState.lastSpeed = 412;
    ShowSpeedBar();
    // The title is centred in the 80 columns: two corners, 14 line cells on each side and 50 cells
    // of name with its blanks.
    EXPECT_TRUE(ScreenShows({.row = 22,
                             .text = {"┌" + RepeatedText("─", 14) + " Intel 82574L Gigabit Network Connection (e1000e) " +
                                      RepeatedText("─", 14) + "┐"}}));
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 0 Fehler ", 0x1F, true));
    EXPECT_EQ(CellsText(0, kLineRow, 2), "└─");
    EXPECT_EQ(CellsText(58, kLineRow, 22), RepeatedText("─", 21) + "┘");

    // A longer line, then a shorter one: the frame comes back where the longer one was.
    sysfs.Set("eth0", "speed", "100\n");
    // Missed packets do count as "Fehler", unlike drops and CRC errors.
    SetCounter("rx_missed_errors", "6");
    WatchAdapter();
    EXPECT_TRUE(LineShows(" Link 100 Mb/s voll (war 1000), 6 Fehler, missed +6 ", 0x4F, true));
    sysfs.Set("eth0", "speed", "1000\n");
    WatchAdapter();
    // The line shrinks from 52 cells to 42, and the 10 cells set free must show the frame again.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 6 Fehler, missed +6 ", 0x4F, true));
    // Every speed bar draws the frame afresh, and the line again on it.
    ShowSpeedBar();
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 6 Fehler, missed +6 ", 0x4F, true));
}

TEST_F(AdapterWatchTest, BoardFoundByTheProbesKeepsItsOwnName) {
    // With this address the speed bar shows a board's name instead of the kernel's, while the
    // record still takes the kernel's.
    shell->address = {0x00, 0x00, 0x3C, 0x00, 0x12, 0x34};
    StartAdapterWatch();
    runState.lastSpeed = 412;
    ShowSpeedBar();
    EXPECT_EQ(CellsText(32, 22, 16), " ORLAN - BOARD  ");
    EXPECT_EQ(Record().adapter, "Intel 82574L Gigabit Network Connection (e1000e)");
}

TEST_F(AdapterWatchTest, RecordIsRewrittenWhenItChangesAndOnceAMinuteOtherwise) {
    StartAdapterWatch();
    runState.serverNow.second = 30;
    // The file service's clock moves along with the server's time, here and below, so that both
    // tell of the same time gone by.
    files->seconds += 30;
    WatchAdapter();
    EXPECT_EQ(Record().written.second, 5) << "nothing changed within the minute";

    SetCounter("tx_errors", "1");
    WatchAdapter();
    // A counter that has grown writes the record at once, without waiting for the minute.
    EXPECT_EQ(Record().written.second, 30);
    EXPECT_EQ(Record().counters[kCounterTxErrors].growth, 1u);

    runState.serverNow.minute = 31;
    files->seconds += 60;
    WatchAdapter();
    // Nothing has changed since, so this write is due to the minute that passed after the last one
    // at 1:30:30.
    EXPECT_EQ(Record().written, (AdapterRecordTime{2026, 12, 25, 1, 31, 30}));
}

TEST_F(AdapterWatchTest, FullServerDiskStillTakesTheRecord) {
    StartAdapterWatch();
    // A write that needs a new block fails, as on a full disk over sshfs.
    files->Inject({.call = FileCall::kWrite, .times = -1, .errorNumber = EIO, .onlyGrowing = true});
    SetCounter("rx_errors", "7");
    WatchAdapter();
    EXPECT_EQ(Record().counters[kCounterRxErrors].growth, 7u);
}

TEST_F(AdapterWatchTest, RecordThatCannotBeWrittenNeverEndsTheRun) {
    // A plain file of this name keeps the folder from being made, so every write of the record
    // fails while the line on the screen must go on.
    WriteWholeFile("adapter", "a file where the folder should be\n");
    StartAdapterWatch();
    SetCounter("rx_errors", "7");
    WatchAdapter();
    EXPECT_EQ(ReadWholeFile("adapter"), "a file where the folder should be\n");
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 7 Fehler, rx +7 ", 0x4F, false));
}

TEST_F(AdapterWatchTest, StationWithoutAnAdapterShowsAndWritesNothing) {
    // The interface is still in the fake sysfs; only the missing shell keeps the watch from
    // starting.
    shell->shellPresent = false;
    ScreenSnapshot before = TakeScreenSnapshot();
    StartAdapterWatch();
    WatchAdapter();
    EXPECT_TRUE(ScreenShows(AllRowsOf(before)));
    // Not even the folder may be made.
    EXPECT_FALSE(std::filesystem::exists("adapter"));
}

TEST_F(AdapterWatchTest, DriversErrorCounterThatGrewStandsInPlaceOfNoErrors) {
    FakeDriver& driver = ethtool.Driver("eth0");
    // Values already there count as the start: the 5 CRC errors alone leave the line at "0
    // Fehler".
    driver.counters = {{"rx_kicks", 100}, {"rx_crc_errors", 5}, {"tx_tx_timeouts", 0}, {"rx_drops", 0}};
    StartAdapterWatch();
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 0 Fehler ", 0x1F, false));
    EXPECT_EQ(RecordLinesFrom("driver-counters", "written"),
              (std::vector<std::string>{"driver-counters 4 of 4", "driver-counter rx_kicks start=100 now=100 growth=0",
                                        "driver-counter rx_crc_errors start=5 now=5 growth=0",
                                        "driver-counter tx_tx_timeouts start=0 now=0 growth=0",
                                        "driver-counter rx_drops start=0 now=0 growth=0"}));

    // Traffic alone is no error, and no reason to write the record before its minute.
    runState.serverNow.second = 30;
    driver.counters[0].second = 900;
    WatchAdapter();
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 0 Fehler ", 0x1F, false));
    // The driver is at 900 by now, but the file still holds the record from the start.
    EXPECT_TRUE(RecordHasLine("driver-counter rx_kicks start=100 now=100 growth=0"));

    driver.counters[1].second = 417;
    driver.counters[3].second = 2;
    WatchAdapter();
    // 417 - 5 = 412. The driver's error takes the place of "0 Fehler", while the 2 drops appear
    // only in the record.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, rx CRC +412 ", 0x4F, false));
    EXPECT_TRUE(RecordHasLine("driver-counter rx_crc_errors start=5 now=417 growth=412"));
    // The grown error counter had the whole record written, which brings the traffic counter up to
    // date as well.
    EXPECT_TRUE(RecordHasLine("driver-counter rx_kicks start=100 now=900 growth=800"));
    EXPECT_TRUE(RecordHasLine("driver-counter rx_drops start=0 now=2 growth=2"));

    // A driver reset: the counter counts on from its new value, as the kernel's do.
    driver.counters[1].second = 3;
    WatchAdapter();
    // 3 is below 417, so it is added whole: 412 + 3 = 415.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, rx CRC +415 ", 0x4F, false));
    EXPECT_TRUE(RecordHasLine("driver-counter rx_crc_errors start=5 now=3 growth=415"));

    // The kernel's own counters, once they grew, say the errors as before.
    SetCounter("rx_errors", "2");
    WatchAdapter();
    // The driver's CRC growth leaves the line as soon as a kernel error counter has grown.
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, 2 Fehler, rx +2 ", 0x4F, false));
}

TEST_F(AdapterWatchTest, AerErrorsOfThePciExpressDeviceAreDriverErrorsToo) {
    sysfs.Set("eth0", "device/aer_dev_fatal", "DLP 0\nTOTAL_ERR_FATAL 0\n");
    StartAdapterWatch();
    sysfs.Set("eth0", "device/aer_dev_fatal", "DLP 1\nTOTAL_ERR_FATAL 1\n");
    WatchAdapter();
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, AER fatal +1 ", 0x4F, false));
    // The growth is 1 and not 2, so the total line is not added to the single error it sums up.
    // The two kinds without a file read "-" and do not grow.
    EXPECT_EQ(RecordLinesFrom("aer", "driver-counters"),
              (std::vector<std::string>{"aer correctable start=- now=- growth=0", "aer nonfatal start=- now=- growth=0",
                                        "aer fatal start=0 now=1 growth=1"}));
}

TEST_F(AdapterWatchTest, DriversFactsAndCountersAreMadeSafeAndBounded) {
    FakeDriver& driver = ethtool.Driver("eth0");
    // Left as it is, the line break would put a line into the record that looks like its own
    // "written" line. CR and LF each become "?".
    driver.firmware = "0.13-4\r\nwritten 1999";
    driver.partnerBits = {5, 6};
    for (int i = 0; i < 600; ++i) driver.counters.push_back({"rx_queue_" + std::to_string(i) + "_packets", 1});
    driver.counters[0].first = "rx queue(0)";
    // Two lines of the same name could not be told apart, so the second is left out of the record.
    driver.counters[1].first = "rx_queue_0";  // the first name, once made safe
    StartAdapterWatch();
    const std::vector<std::string> facts = RecordLinesFrom("driver-name", "selftest");
    EXPECT_EQ(facts, (std::vector<std::string>{"driver-name e1000e", "driver-version 3.2.6-k",
                                               "firmware-version 0.13-4??written 1999", "bus-info 0000:00:19.0",
                                               "autoneg on", "partner-modes 1000baseT/Full Autoneg"}));
    std::vector<std::string> counters = RecordLinesFrom("driver-counters", "written");
    ASSERT_EQ(counters.size(), 1 + kMostDriverCounters);
    // 512 is the number kept, 600 the number the driver offers, the doubled name included.
    EXPECT_EQ(counters[0], "driver-counters 512 of 600");
    EXPECT_EQ(counters[1], "driver-counter rx_queue_0 start=1 now=1 growth=0");
    EXPECT_EQ(counters[2], "driver-counter rx_queue_2_packets start=1 now=1 growth=0");
    // Place 0 and places 2 to 512 fill the 512 lines, since place 1 was dropped as a double. That
    // is why the last name kept is 512 and not 511.
    EXPECT_EQ(counters.back(), "driver-counter rx_queue_512_packets start=1 now=1 growth=0");

    // Queues taken away and others added: the gone keep their growth and read "-".
    driver.counters.resize(3);
    driver.counters[2].second = 4;
    driver.counters.push_back({"rx_new_errors", 9});
    WatchAdapter();
    counters = RecordLinesFrom("driver-counters", "written");
    // The 4 are the three counters left and the new one. Counters that are gone keep their lines,
    // so no room comes free.
    EXPECT_EQ(counters[0], "driver-counters 512 of 4") << "full: no room for the new one";
    EXPECT_EQ(counters[2], "driver-counter rx_queue_2_packets start=1 now=4 growth=3");
    EXPECT_EQ(counters[3], "driver-counter rx_queue_3_packets start=1 now=- growth=0");
}

TEST_F(AdapterWatchTest, CounterThatComesLaterHasNoStart) {
    FakeDriver& driver = ethtool.Driver("eth0");
    driver.hasCounters = false;
    StartAdapterWatch();
    // "-" says that the driver gives no counters at all.
    EXPECT_EQ(RecordLinesFrom("driver-counters", "written"), (std::vector<std::string>{"driver-counters -"}));
    driver.hasCounters = true;
    driver.counters = {{"rx_fifo_errors", 7}};
    WatchAdapter();
    driver.counters[0].second = 9;
    WatchAdapter();
    // The first value seen, 7, is only what later readings are measured from: it is neither a
    // start nor growth. The next reading of 9 gives 2.
    EXPECT_EQ(RecordLinesFrom("driver-counters", "written"),
              (std::vector<std::string>{"driver-counters 1 of 1", "driver-counter rx_fifo_errors start=- now=9 growth=2"}));
    EXPECT_TRUE(LineShows(" Link 1000 Mb/s voll, rx FIFO +2 ", 0x4F, false));
}

struct SelfTestCase {
    const char* what;
    // Goes into runState.SELFTEST; 0 means that no test is wanted.
    std::uint16_t asked;
    std::vector<std::string> tests;
    bool fails;
    std::vector<std::string> lines;  // the record's from "selftest" to "aer"
};

void PrintTo(const SelfTestCase& c, std::ostream* out) { *out << c.what; }

class AdapterSelfTestTest : public AdapterWatchTest, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(AdapterSelfTestTest, OnlineTestRunsAtTheStartWhenAskedAndIsRecorded) {
    const SelfTestCase& c = GetParam();
    FakeDriver& driver = ethtool.Driver("eth0");
    driver.testNames = c.tests;
    // One value for each test name, in the same order.
    driver.testValues = {0, 12};
    driver.testFails = c.fails;
    driver.counters = {{"rx_errors", 0}};
    // Must be set before StartAdapterWatch, as the test runs only within it.
    runState.SELFTEST = c.asked;
    StartAdapterWatch();
    EXPECT_EQ(RecordLinesFrom("selftest", "aer"), c.lines);
    // Online only, and before the first reading of the counters, so what it counts is
    // no growth.
    const auto& commands = ethtool.commands();
    // The fake keeps the ethtool commands in the order they came, so the places of the first test
    // and the first counter reading tell which ran earlier.
    auto test = std::find_if(commands.begin(), commands.end(), [](const auto& k) { return k.cmd == ETHTOOL_TEST; });
    auto stats = std::find_if(commands.begin(), commands.end(), [](const auto& k) { return k.cmd == ETHTOOL_GSTATS; });
    const bool ran = c.asked != 0 && !c.tests.empty();
    EXPECT_EQ(test != commands.end(), ran);
    if (ran) {
        // No flag means no offline test, which would take the interface out of service while the
        // station works over it.
        EXPECT_EQ(test->testFlags, 0u);
        EXPECT_LT(test - commands.begin(), stats - commands.begin());
    }
}

// In a test's name each run of blanks, brackets and slashes becomes one "_", and none is left at
// the end. "(*)" has nothing left, so it is called by its place, "test2". The verdict comes from
// the driver's own fail mark: the value 12 stands in a passed test as well as in a failed one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterSelfTestTest,
    ::testing::Values(
        SelfTestCase{"not asked", 0, {"Link test   (on/offline)"}, false, {"selftest not-run"}},
        SelfTestCase{"passed",
                     1,
                     {"Register test  (offline)", "Link test   (on/offline)"},
                     false,
                     {"selftest passed", "selftest-result Register_test_offline 0",
                      "selftest-result Link_test_on_offline 12"}},
        SelfTestCase{"failed",
                     1,
                     {"Register test  (offline)", "(*)"},
                     true,
                     {"selftest failed", "selftest-result Register_test_offline 0", "selftest-result test2 12"}},
        SelfTestCase{"none offered, as virtio_net", 1, {}, false, {"selftest none"}}));
