// A server's time stamp as the program keeps it: each field, the day of the week from
// Sunday, the year as two digits and a century, all in the station's local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "state/run_state.h"
#include "station/server_date_time.h"

namespace {

struct StampCase {
    const char* name;
    const char* zone;  // POSIX TZ: "KLD+5" is five hours west of UTC
    std::time_t stamp;
    int century, year, month, day, hour, minute, second, dayOfWeek;
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

// The zone for one test, and the one before it back afterwards.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        const char* before = std::getenv("TZ");
        hadZone_ = before != nullptr;
        if (hadZone_) before_ = before;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTest() {
        if (hadZone_) {
            setenv("TZ", before_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string before_;
};

class ServerDateTimeTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(ServerDateTimeTest, EveryFieldInLocalTime) {
    const StampCase& c = GetParam();
    ZoneForTest zone(c.zone);
    ServerDateTime now;
    ASSERT_TRUE(ServerDateTimeFromStamp(c.stamp, now));
    EXPECT_EQ(now.century, c.century);
    EXPECT_EQ(now.year, c.year);
    EXPECT_EQ(now.month, c.month);
    EXPECT_EQ(now.day, c.day);
    EXPECT_EQ(now.hour, c.hour);
    EXPECT_EQ(now.minute, c.minute);
    EXPECT_EQ(now.second, c.second);
    EXPECT_EQ(now.dayOfWeek, c.dayOfWeek);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, ServerDateTimeTest,
    ::testing::Values(StampCase{"ChristmasEve2026", "UTC0", 1798115696, 20, 26, 12, 24, 12, 34, 56, 4},
                      StampCase{"LastSecondOf1999", "UTC0", 946684799, 19, 99, 12, 31, 23, 59, 59, 5},
                      StampCase{"LeapDay2000", "UTC0", 951811200, 20, 0, 2, 29, 8, 0, 0, 2},
                      StampCase{"SundayIsDayZero", "UTC0", 1710064800, 20, 24, 3, 10, 10, 0, 0, 0},
                      // New Year in UTC is still the old year five hours west.
                      StampCase{"NewYearWestOfUtc", "KLD+5", 1767227400, 20, 25, 12, 31, 19, 30, 0, 3},
                      StampCase{"NewCenturyWestOfUtc", "KLD+5", 4102444800, 20, 99, 12, 31, 19, 0, 0, 4},
                      StampCase{"NewCenturyInUtc", "UTC0", 4102444800, 21, 0, 1, 1, 0, 0, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
