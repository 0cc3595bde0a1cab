// The history file: history/<status file name> in the start directory, one line a minute
// of run time, one at each measurement, at each stop and at the start and end of a run,
// so that the report can tell when a station failed, slowed, stood still or had its link
// flap. Every run appends to the same file; earlier runs stay. The station appends; the
// report reads. Both go through this one format and parser.
//
// A line, ASCII, ending in CR LF, its fields in this order:
//
//   h2 seq=42 at=2027-01-02T02:15:00 run=137 kind=minute span=1 bytes=104857600
//      cycles=12 speed=19417 errors=0 carrier=0 outcome=0 id=5f0e3a2b9c4d1e07
//      lasted=0 why=- crc=89abcdef
//
// (one line in the file). seq counts the lines of a run from 1 and only grows; at is the
// server's date and time of the line (for a stop: when it began); run the run time in
// minutes; kind one of start, minute, measure, end, stop; span the minutes of run time a
// minute line covers (more than one once old minutes are thinned; 0 for the other
// kinds); bytes and cycles what the endurance test moved and completed in that span;
// speed the last measured KB/s (0: none yet); errors and carrier the adapter's error and
// carrier-change growth since the start; outcome the status code so far; id the run's
// own number, sixteen lower-case hexadecimal digits, the same on every line of a run and
// never 0; lasted the seconds a stop lasted (0 for the other kinds); why what stopped
// the station (see HistoryStopReason; "-" for the other kinds); crc the CRC-32 of every
// byte of the line before " crc=", as eight lower-case hexadecimal digits.
//
// The first version, h1, had neither id, lasted nor why; its lines still read, a run of
// them beginning at each line numbered 1. A line with id 0 is written in that version.
//
// A fault may lose a line; it must never make one read as data. So a line is taken only
// when it is exactly what FormatHistoryLine writes for its fields and its checksum
// holds, and a file is read as runs whose numbers only grow: a torn, doubled or
// reordered line is dropped and counted, never shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class HistoryKind { kStart, kMinute, kMeasure, kEnd, kStop };

struct HistoryTime {
    int year = 0;  // with its century
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const HistoryTime&) const = default;
};

struct HistoryLine {
    std::uint32_t sequence = 0;  // 1 for a run's first line
    HistoryTime at;
    std::int32_t runMinutes = 0;
    HistoryKind kind = HistoryKind::kMinute;
    std::uint32_t spanMinutes = 0;
    std::uint64_t bytes = 0;
    std::uint32_t cycles = 0;
    std::int32_t speed = 0;  // KB/s
    std::uint64_t errors = 0;
    std::uint64_t carrierChanges = 0;
    std::int32_t outcome = 0;  // a StatusCode, in its 16 bits
    std::uint64_t runId = 0;   // 0: a line of the first version
    std::uint32_t lastedSeconds = 0;
    std::string why = "-";     // a stop's reason as FormatStopReason writes it
    bool operator==(const HistoryLine&) const = default;
};

// Why a station stood still, as a stop line's why= says it:
//   dialog,EIO,host:/share  the critical-error dialog, for an error of that name, on the
//                           server and share of the current directory
//   hold,7                  the light held beyond its normal wait by connection 7 (0:
//                           no station named)
//   away,ENOTCONN           the server did not answer, without a dialog
enum class StopCause { kDialog, kHold, kAway };

struct HistoryStopReason {
    StopCause cause = StopCause::kDialog;
    std::string error;   // dialog and away: the error's name, as strerrorname_np gives it
    std::string server;  // dialog: host and share; may be empty
    int holder = 0;      // hold: the connection number that held the light
    bool operator==(const HistoryStopReason&) const = default;
};

// The reason as one why= token: only letters, digits and . _ : / @ + - are kept (anything
// else becomes _), the error cut to 16 and the server to 64 characters.
std::string FormatStopReason(const HistoryStopReason& reason);
// False for a token FormatStopReason could not have written.
bool ParseStopReason(std::string_view why, HistoryStopReason& reason);

// No line is longer; a reader takes no more than this of a line.
inline constexpr std::size_t kLongestHistoryLine = 256;

// The line's bytes with its CR LF; empty when a field is out of its range (a sequence
// of 0, a date that is none), so that nothing is written the reader would refuse.
std::string FormatHistoryLine(const HistoryLine& line);
// One line without its CR LF back into fields; false for anything FormatHistoryLine
// could not have written for those fields, or a checksum that does not hold.
bool ParseHistoryLine(std::string_view text, HistoryLine& line);

struct HistoryRun {
    std::uint64_t runId = 0;         // 0: a run of the first version
    std::vector<HistoryLine> lines;  // in the order written, their numbers growing
};

struct History {
    std::vector<HistoryRun> runs;  // in the order written
    std::size_t damaged = 0;       // lines that were no line of the format, or torn
    std::size_t outOfOrder = 0;    // lines whose number did not grow: doubled or reordered
    bool cutShort = false;         // the last line, without CR LF, may be one being written
};

// The whole contents of a history file. A run begins at a line of a run id not seen
// before (a first-version line: at each line numbered 1); a run whose first line was lost
// begins at its first line that was not. A line whose number does not grow within its run,
// or of a run that has ended, is dropped and counted. Bytes after the last CR LF count as
// a line being written only when they could still become one; else they are damage.
History ParseHistory(std::string_view contents);

// A run's id from the identity its connection claim names (boot id, process id and the
// process's start time), so that the report can tell which run a claim belongs to:
// FNV-1a over "boot pid start", never 0.
std::uint64_t HistoryRunId(std::string_view bootId, long pid, unsigned long long startTime);

// Seconds since 1970 of a history time counted as if it were UTC (a line's time is the
// server's local time, and is counted the same way wherever it is compared), and back.
long long HistorySeconds(const HistoryTime& at);
HistoryTime HistoryTimeOfSeconds(long long seconds);

std::string_view HistoryKindText(HistoryKind kind);
// CRC-32 (the polynomial of zlib and Ethernet) of the bytes.
std::uint32_t HistoryChecksum(std::string_view bytes);
