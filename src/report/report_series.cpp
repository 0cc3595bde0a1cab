// The series of the lab's throughput: each history's bytes spread over the minutes its
// lines cover, summed into equal steps of the run.
#include "report/report_series.h"

#include <algorithm>

namespace {

// The lab's chart is drawn one point per two of its 960 units: more would only make the
// page heavier at 250 stations.
constexpr std::size_t kLabChartPoints = 480;

ChartWindow ChartWindowOf(const LabReport& report) {
    ChartWindow window;
    bool any = false;
    long long latest = report.clock.localSeconds + kMostSecondsAhead;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.stationName || !entry.history || !entry.history->lastLine) continue;
        // A line dated ahead of the server is the station's clock, not the run's time.
        long long last = std::min(*entry.history->lastLine, latest);
        long long first = std::min(*entry.history->firstLine, last);
        for (const HistoryPoint& point : entry.history->points)
            if (point.at <= latest) first = std::min(first, point.at - 60LL * point.spanMinutes);
        window.start = any ? std::min(window.start, first) : first;
        window.end = any ? std::max(window.end, last) : last;
        any = true;
    }
    if (!any) return window;
    window.start = std::max(window.start, window.end - kLongestChartSeconds);
    if (window.end <= window.start) window.end = window.start + 60;
    // One point a minute at most: a short run is drawn as its minutes.
    window.points = static_cast<std::size_t>(std::clamp<long long>((window.end - window.start + 59) / 60, 1, kLabChartPoints));
    return window;
}

}  // namespace

std::vector<double> StationRates(const StationHistory& history, const ChartWindow& window, std::size_t points) {
    std::vector<double> bytes(points, 0.0);
    if (points == 0) return bytes;
    double step = static_cast<double>(window.end - window.start) / static_cast<double>(points);
    for (const HistoryPoint& point : history.points) {
        double to = static_cast<double>(point.at - window.start);
        double from = to - 60.0 * point.spanMinutes;
        if (to < 0 || from > static_cast<double>(window.end - window.start)) continue;
        if (point.spanMinutes == 0) {
            bytes[std::min(points - 1, static_cast<std::size_t>(to / step))] += static_cast<double>(point.bytes);
            continue;
        }
        double perSecond = static_cast<double>(point.bytes) / (to - from);
        auto first = static_cast<std::size_t>(std::max(0.0, from / step));
        for (std::size_t i = first; i < points && static_cast<double>(i) * step < to; ++i) {
            double overlap = std::min(to, (i + 1) * step) - std::max(from, i * step);
            if (overlap > 0) bytes[i] += perSecond * overlap;
        }
    }
    for (double& b : bytes) b /= step;
    return bytes;
}

LabSeries LabSeriesOf(const LabReport& report) {
    LabSeries series;
    series.window = ChartWindowOf(report);
    series.lab.assign(series.window.points, 0.0);
    series.folders.assign(report.folders.size(), std::vector<double>(series.window.points, 0.0));
    // The entries come folder by folder, in the folders' order.
    std::size_t folder = 0;
    for (const ReportEntry& entry : report.entries) {
        if (!entry.stationName || !entry.history) continue;
        std::vector<double> rates = StationRates(*entry.history, series.window, series.window.points);
        for (std::size_t i = 0; i < rates.size(); ++i) series.lab[i] += rates[i];
        while (folder < report.folders.size() && report.folders[folder].label != entry.folder) ++folder;
        if (folder < report.folders.size())
            for (std::size_t i = 0; i < rates.size(); ++i) series.folders[folder][i] += rates[i];
        for (double rate : StationRates(*entry.history, series.window, std::min(kTileChartPoints, series.window.points)))
            series.fastestStation = std::max(series.fastestStation, rate);
        series.stations.emplace_back(&entry, std::move(rates));
    }
    return series;
}
