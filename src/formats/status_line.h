// The status line itself: its fields, the bytes the station writes for them, and the
// way back from bytes to fields. The station's status file and the lab report both use
// it, so the report accepts exactly what a station writes and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/status_codes.h"

struct StatusLine {
    std::string station;  // BOARDNR: six lower-case hexadecimal digits
    int day = 0;
    int month = 0;
    int year = 0;  // last two digits, as the server gives them
    int hour = 0;
    int minute = 0;
    int second = 0;
    int runHours = 0;    // elapsed minutes divided by 60
    int runMinutes = 0;  // and the remainder
    std::int32_t speed = 0;  // KB/s; 0 until the performance test has measured
    StatusCode outcome = kStatusCycleComplete;
};

// The code a parsed "Unbekannter Fehler" gets: every code outside 0 to 5 and 7 writes that text.
inline constexpr StatusCode kStatusUnknownOutcome = -1;

// Fields in the ranges their sources can hold: date and time are signed bytes, the
// elapsed minutes a signed 16-bit count, the speed a signed 32-bit number.
inline constexpr std::size_t kLongestStatusLine = 8 + 16 + 16 + 23 + 17 + 23 + 2;

enum class StatusLineProblem {
    kNone,
    kEmpty,
    kNoLineEnd,       // CR LF missing: cut short, or written by something else
    kTextAfterLine,   // the file holds more than the one line
    kWrongFormat,
};

// The line as the station writes it, in code page 437, with its CR LF.
std::string FormatStatusLine(const StatusLine& line);
// The whole contents of a status file back into fields. Only bytes that FormatStatusLine
// could have written are accepted.
StatusLineProblem ParseStatusLine(std::string_view contents, StatusLine& line);
// What a problem means, in a few words of English for the report.
std::string_view DescribeStatusLineProblem(StatusLineProblem problem);
