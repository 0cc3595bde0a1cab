// The lab's throughput over the run, from the stations' histories: the one series the
// page draws its charts from and the JSON carries, so the two never disagree.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "report/lab_report.h"

// The time the charts cover and how finely: one point per step of the page's width.
struct ChartWindow {
    long long start = 0, end = 0;
    std::size_t points = 0;  // 0: no history to draw
};

// A tile's chart is drawn one point per two of its 80 pixels.
inline constexpr std::size_t kTileChartPoints = 40;
// KELDO's KB are 1000 bytes; so are its MB.
inline constexpr double kBytesPerMegabyte = 1e6;

struct LabSeries {
    ChartWindow window;
    std::vector<double> lab;                             // bytes a second, all stations
    std::vector<std::pair<const ReportEntry*, std::vector<double>>> stations;  // at the lab's points
    double fastestStation = 0;                           // bytes a second, at a tile's points
    // In a lab of several folders, each folder's bytes a second at the lab's points, in
    // the order of LabReport::folders; empty for a lab of one.
    std::vector<std::vector<double>> folders;
};

// Bytes a second of one station in each of `points` equal steps of the window; the bytes
// of a line are spread over the minutes it covers.
std::vector<double> StationRates(const StationHistory& history, const ChartWindow& window, std::size_t points);
LabSeries LabSeriesOf(const LabReport& report);
