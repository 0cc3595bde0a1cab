// The outcome codes that end a status line, with their texts: the one set that the
// endurance cycle, the performance test, the orderly end and the status file share.
#pragma once

#include <cstdint>
#include <string_view>

using StatusCode = std::int16_t;

inline constexpr StatusCode kStatusCycleComplete = 0;
inline constexpr StatusCode kStatusCannotCreate = 1;
inline constexpr StatusCode kStatusShortWrite = 2;
inline constexpr StatusCode kStatusShortRead = 3;
inline constexpr StatusCode kStatusVerifyFailed = 4;
inline constexpr StatusCode kStatusTestEnd = 5;
// Outside 0 to 5, so a station stopped by a bad seek does not go on saying its test
// runs: it records as "Unbekannter Fehler".
inline constexpr StatusCode kStatusSeekFailed = 6;
// Two live machines claim one node address: a fault of the lab, never of either board.
// A text of its own, so no verdict of the status line blames the adapter.
inline constexpr StatusCode kStatusDuplicateAddress = 7;

// The text that ends the status line for a code; any code outside 0 to 5 and 7 is unknown.
std::string_view OutcomeText(StatusCode code);
// The message of the " FEHLER " screen for a failure of the endurance test.
std::string_view FailureMessage(StatusCode code);
