// The test network shell, its installation, and the server readings it is given.
#include "support/fake_network_shell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>

// Stands in for the station's network shell by answering from fields that a test sets, so no
// server is needed. InstallFakeNetworkShell gives the object to the shell module and returns a
// reference through which the test goes on changing it. Dates come off a queue one by one, while
// the clock for file stamps is the machine's own plus a shift.
bool FakeNetworkShell::ReadNodeAddress(NodeAddress& out) {
    out = address;
    return shellPresent;
}

bool FakeNetworkShell::ClaimConnectionNumber(std::uint8_t& number, std::string& failure) {
    if (!claimFailure.empty()) {
        failure = claimFailure;
        return false;
    }
    number = connectionNumber;
    return true;
}

bool FakeNetworkShell::ReadServerDateTime(ServerDateTime& now) {
    // Counted before the queue is looked at, so a reading that fails is counted too.
    ++serverTimeRequests;
    if (serverTimes.empty()) return false;
    now = serverTimes.front();
    serverTimes.pop_front();
    return true;
}

bool FakeNetworkShell::ReadServerTime(std::timespec& now) {
    if (serverClockFails) return false;
    std::timespec_get(&now, TIME_UTC);
    now.tv_sec += serverClockShift;
    return true;
}

FakeNetworkShell& InstallFakeNetworkShell() {
    auto fake = std::make_unique<FakeNetworkShell>();
    // Taken before the move, which leaves fake empty; the object itself stays where it is.
    FakeNetworkShell& shell = *fake;
    InstallNetworkShell(std::move(fake));
    return shell;
}

ServerDateTime ServerAt(int hour, int minute, int second, int day, int month, int year) {
    // The time comes first here, where other helpers put the date first.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || day < 1 || day > 31 || month < 1 || month > 12)
        ADD_FAILURE() << "ServerAt(hour, minute, second, day, month, year) given " << hour << ", " << minute << ", "
                      << second << ", " << day << ", " << month << ", " << year;
    constexpr std::int8_t kTuesday = 2;
    // The year is split to fit 8-bit fields: 1995 gives 95 first and 19 last.
    return {static_cast<std::int8_t>(year % 100), static_cast<std::int8_t>(month),  static_cast<std::int8_t>(day),
            static_cast<std::int8_t>(hour),       static_cast<std::int8_t>(minute), static_cast<std::int8_t>(second),
            kTuesday,                             static_cast<std::int8_t>(year / 100)};
}
