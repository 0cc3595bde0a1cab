// The metrics for Prometheus: the lab in the text exposition format, a family for each
// figure with its HELP and TYPE, named as Prometheus names things (the keldo_ prefix,
// base units, _total for what only grows), so that a lab's dashboards need no
// translation. Every label value is escaped as the format asks: backslash, double quote
// and line end.
#include "report/lab_report_output.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ground/cp437.h"
#include "ground/escaping.h"
#include "report/report_rows.h"

namespace {

// Goes over the source text once, so a backslash put in for a quote is not escaped a second time:
// a"b becomes a\"b and a\b becomes a\\b. Bytes above ASCII pass through, which keeps UTF-8 names
// whole.
std::string LabelValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// One line of a family. Both parts are finished text: whoever fills the labels has already escaped
// and joined them, and AppendFamily only adds the braces around them.
struct Sample {
    std::string labels;  // name="value",... without the braces; empty for none
    std::string value;
};

// Name, type and help are views, so they must point at text that outlives the family. String
// literals do; a string built on the spot would leave them dangling.
struct Family {
    std::string_view name, type, help;
    std::vector<Sample> samples;
};

// Who the station is and what it runs on; its file too, since a station may have two.
std::string StationLabels(const ReportEntry& entry) {
    // A station without an adapter record keeps these dashes, so the same label names stand on
    // each station's series whether or not the record is there.
    std::string adapter = "-", driver = "-", firmware = "-";
    if (entry.adapter) {
        // The adapter's name is turned from code page 437 into UTF-8 before it is escaped; driver
        // and firmware are taken as they stand.
        adapter = cp437::ToUtf8(entry.adapter->adapter);
        driver = entry.adapter->facts.driver;
        firmware = entry.adapter->facts.firmware;
    }
    // A folder's stations are labelled with it apart, as Prometheus labels a series.
    std::string folder = entry.folder.empty() ? "" : "folder=\"" + LabelValue(entry.folder) + "\",";
    // The folder part brings its own trailing comma, so it can be put in front or be empty without
    // leaving a stray one: folder="A",station="..." or just station="...".
    return folder + "station=\"" + LabelValue(StationNameOf(entry)) + "\",file=\"" + LabelValue(EscapeFileName(entry.fileName)) +
           "\",adapter=\"" + LabelValue(adapter) + "\",driver=\"" + LabelValue(driver) + "\",firmware=\"" +
           LabelValue(firmware) + "\"";
}

// A family without samples is left out: a lab without adapter records has no adapter figures.
void AppendFamily(std::string& text, const Family& family) {
    if (family.samples.empty()) return;
    std::string name(family.name);
    // The help text goes out unescaped, so a help literal must hold no backslash and no line end.
    text += "# HELP " + name + " " + std::string(family.help) + "\n# TYPE " + name + " " + std::string(family.type) + "\n";
    // A sample without labels gets no braces: "keldo_stations 12", but
    // "keldo_folder_stations{folder="A"} 5".
    for (const Sample& sample : family.samples)
        text += name + (sample.labels.empty() ? "" : "{" + sample.labels + "}") + " " + sample.value + "\n";
}

// A template, so that int, std::size_t and long long each reach std::to_string in their own width
// with no narrowing on the way.
template <typename Integer>
std::string Number(Integer value) {
    return std::to_string(value);
}
std::string Flag(bool value) { return value ? "1" : "0"; }

std::vector<Family> LabFamilies(const LabReport& report) {
    // These have one unlabelled sample each whatever the lab holds, so a count of nothing is
    // written as 0 and the series does not vanish.
    std::vector<Family> families = {
        {"keldo_stations", "gauge", "Stations with a file in status/.", {{"", Number(CountStations(report))}}},
        {"keldo_stations_flagged", "gauge", "Stations of any verdict but ok.", {{"", Number(CountFlagged(report))}}},
        {"keldo_stations_missing", "gauge", "Stations expected and without a status file.",
         {{"", Number(CountMissing(report))}}},
        {"keldo_other_names", "gauge", "Names in status/ that no station gives its file.", {{"", Number(report.otherNames)}}},
        {"keldo_lab_events", "gauge", "Stops that several stations share, in the report's window.",
         {{"", Number(report.labEvents.size())}}},
        {"keldo_report_needs_a_look", "gauge", "1 when anything in the lab is flagged.", {{"", Flag(NeedsALook(report))}}},
        {"keldo_report_cut_short", "gauge", "1 when status/ holds more names than the report reads.",
         {{"", Flag(IsCutShort(report))}}},
        {"keldo_report_server_clock", "gauge", "1 when the lab was judged by the server's clock, 0 by this machine's.",
         {{"", Flag(report.clock.fromServer)}}},
    };
    // Without an expected number the family is left out; a 0 would read as a lab that expects no
    // stations.
    if (report.expected > 0)
        families.push_back({"keldo_stations_expected", "gauge", "Stations the lab is expected to have.",
                            {{"", Number(report.expected)}}});
    Family stations{"keldo_folder_stations", "gauge", "Stations with a file in the folder's status/.", {}};
    Family flagged{"keldo_folder_stations_flagged", "gauge", "Stations of the folder of any verdict but ok.", {}};
    Family others{"keldo_folder_other_names", "gauge", "Names in the folder's status/ that no station gives its file.", {}};
    Family clock{"keldo_folder_server_clock", "gauge", "1 when the folder was judged by its server's clock, 0 by this machine's.", {}};
    // One sample per folder goes into each of the four families, under the same label, so that
    // they can be joined on it.
    for (const ReportFolder& folder : report.folders) {
        std::string label = "folder=\"" + LabelValue(folder.label) + "\"";
        FolderCounts counts = CountsOfFolder(report, folder.label);
        stations.samples.push_back({label, Number(counts.stations)});
        flagged.samples.push_back({label, Number(counts.flagged)});
        others.samples.push_back({label, Number(folder.otherNames)});
        clock.samples.push_back({label, Flag(folder.clock.fromServer)});
    }
    // Without folders these have no samples and are left out.
    for (Family* family : {&stations, &flagged, &others, &clock}) families.push_back(std::move(*family));
    return families;
}

// One pass over the entries fills the families side by side. The format wants a family's samples
// together under one header, so nothing is written until the pass is done.
std::vector<Family> StationFamilies(const LabReport& report) {
    Family verdict{"keldo_station_verdict", "gauge", "1 for the station's verdict, 0 for each other verdict.", {}};
    Family up{"keldo_station_up", "gauge", "1 when the station's line runs recent or ended without an error.", {}};
    Family speed{"keldo_station_speed_bytes_per_second", "gauge", "The speed the station last measured; 0 for none.", {}};
    Family runTime{"keldo_station_run_time_seconds", "gauge", "The run time the station's line says.", {}};
    Family age{"keldo_station_line_age_seconds", "gauge", "How long ago the station wrote its line, by the report's clock.", {}};
    Family outcome{"keldo_station_outcome_code", "gauge", "The outcome code of the station's line.", {}};
    Family errors{"keldo_adapter_errors_total", "counter", "Errors the adapter logged since the run's start.", {}};
    Family carrier{"keldo_adapter_carrier_changes_total", "counter", "Times the adapter's carrier changed since the run's start.", {}};
    Family link{"keldo_adapter_link_speed_bits_per_second", "gauge", "The adapter's link speed now, where the kernel gives it.", {}};
    Family driver{"keldo_driver_counter_growth_total", "counter",
                  "Growth since the run's start of each driver counter that counts errors.", {}};
    Family selfTest{"keldo_adapter_self_test_failed", "gauge",
                    "1 when the driver's online self-test failed or ended in error, 0 when it passed; only where it ran.", {}};
    Family aer{"keldo_adapter_aer_errors_growth_total", "counter",
               "Growth since the run's start of the PCI Express AER error reports of each kind, where the device gives them.",
               {}};
    // Entries come folder by folder, in the folders' order: each line is aged by its own folder's clock.
    std::size_t folder = 0;
    for (const ReportEntry& entry : report.entries) {
        // An entry without a station name has nothing to be labelled with as a station and gives
        // no samples here.
        if (!entry.stationName) continue;
        while (folder < report.folders.size() && report.folders[folder].label != entry.folder) ++folder;
        // The folder index only moves forward. Were an entry of folder A to follow one of folder
        // B, the search would run to the end, and that entry and those after it would be aged by
        // the report's own clock.
        long long now = folder < report.folders.size() ? report.folders[folder].clock.localSeconds : report.clock.localSeconds;
        std::string labels = StationLabels(entry);
        // A sample for each verdict, with 1 at the station's own and 0 elsewhere: when the verdict
        // changes, the 1 moves to another series and the old one drops to 0 instead of going
        // stale.
        for (Verdict each : kVerdicts)
            verdict.samples.push_back(
                {labels + ",verdict=\"" + std::string(VerdictText(each)) + "\"", Flag(entry.verdict == each)});
        // ADAPTER counts as up beside ok; the other verdicts give 0.
        up.samples.push_back({labels, Flag(entry.verdict == Verdict::kOk || entry.verdict == Verdict::kAdapter)});
        // A file that is no status line has no speed, run time, age or outcome. Those samples are
        // left out, while the verdict above still tells of the station.
        if (entry.isStatusLine) {
            const StatusLine& line = entry.line;
            // KELDO's KB are 1000 bytes.
            speed.samples.push_back({labels, Number(1000LL * std::max<std::int32_t>(line.speed, 0))});
            // Hours become minutes first, then seconds: 2 hours 30 minutes are 150 minutes, or
            // 9000 seconds.
            runTime.samples.push_back({labels, Number(60LL * (line.runHours * 60LL + line.runMinutes))});
            // A line whose date and time give no moment has no age. The difference is not clamped,
            // so a line ahead of the clock gives a negative one.
            if (std::optional<long long> at = LineSeconds(line))
                age.samples.push_back({labels, Number(now - *at)});
            outcome.samples.push_back({labels, Number(line.outcome)});
        }
        if (!entry.adapter) continue;
        const AdapterRecord& record = *entry.adapter;
        errors.samples.push_back({labels, Number(AdapterErrorGrowth(record.counters))});
        carrier.samples.push_back({labels, Number(record.counters[kCounterCarrierChanges].growth)});
        // A speed that is absent, zero or negative gives no sample. The factor turns 1000 into
        // 1000000000 bits per second.
        if (record.linkNow.speed && *record.linkNow.speed > 0)
            link.samples.push_back({labels, Number(*record.linkNow.speed * 1000000LL)});
        // Each counter becomes a series of its own under the "counter" label, so a station may
        // have several samples in this family or none.
        for (const DriverCounter* counter : DriverErrorCounters(record))
            driver.samples.push_back(
                {labels + ",counter=\"" + LabelValue(counter->name) + "\"", Number(counter->counter.growth)});
        // A 0 must mean that the test ran and did not fail. Records below version 2, and tests not
        // run or with no result, therefore give no sample.
        AdapterSelfTest test = record.facts.selfTest;
        if (record.version >= 2 && test != AdapterSelfTest::kNotRun && test != AdapterSelfTest::kNone)
            selfTest.samples.push_back({labels, Flag(SelfTestFailed(record))});
        // Names and counters are paired by index, so both arrays must keep the same order. HasAer
        // stands in the loop's condition: without those counters the body does not run once.
        for (std::size_t i = 0; i < kAerCounterCount && HasAer(record); ++i)
            aer.samples.push_back(
                {labels + ",kind=\"" + std::string(kAerCounterNames[i]) + "\"", Number(record.aer[i].growth)});
    }
    // The order here is the order in the output. Families left without samples go along and are
    // dropped by AppendFamily.
    return {verdict, up, speed, runTime, age, outcome, errors, carrier, link, driver, selfTest, aer};
}

}  // namespace

// The lab's families come first, then the stations'. Each family is written in one piece, as the
// format wants its header once with its samples right behind.
std::string FormatReportMetrics(const LabReport& report) {
    std::string text;
    for (const Family& family : LabFamilies(report)) AppendFamily(text, family);
    for (const Family& family : StationFamilies(report)) AppendFamily(text, family);
    return text;
}
