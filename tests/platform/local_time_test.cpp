#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/date_time.hpp"
#include "platform/local_time.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/windows_local_time.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

using testing::ScopedTimeZone;
using testing::WindowsLocalTimeLimits;

struct Reading {
    int year, month, day, hour, minute, second;
};

std::string text(const Reading& r) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day,
                  r.hour, r.minute, r.second);
    return buffer;
}

DateTime local(const Reading& r) {
    return DateTime::local(r.year, r.month, r.day, r.hour, r.minute, r.second);
}

struct ZoneReadingCase {
    const char* zone;
    Reading reading;
    // Offset in force at the reading under the Windows limits.
    std::chrono::seconds offset;
};

void PrintTo(const ZoneReadingCase& c, std::ostream* out) {
    *out << c.zone << " " << text(c.reading);
}

class WindowsRuntimeReadings : public ::testing::TestWithParam<ZoneReadingCase> {};

// Every reading the schedules build, 1 January 1970 included, and rule dates from 1900 to
// 9999, read back as built; where the Windows runtime converts the instant itself, the
// instant is the one this runtime gives.
TEST_P(WindowsRuntimeReadings, ConvertBackAndForthInBothRuntimes) {
    const ZoneReadingCase& c = GetParam();
    ScopedTimeZone zone(c.zone);
    const DateTime direct = local(c.reading);
    std::optional<DateTime> limited;
    {
        WindowsLocalTimeLimits windows;
        ASSERT_NO_THROW(limited = local(c.reading)) << text(c.reading);
        const DateTime::Fields f = limited->fields();
        const DateTime::Fields calendar =
            DateTime::utc(c.reading.year, c.reading.month, c.reading.day, c.reading.hour,
                          c.reading.minute, c.reading.second)
                .fields();
        EXPECT_EQ(limited->toString().substr(0, 19), text(c.reading));
        EXPECT_EQ(f.weekday, calendar.weekday) << text(c.reading);
        EXPECT_EQ(f.yearDay, calendar.yearDay) << text(c.reading);
        EXPECT_EQ(f.offset, c.offset) << text(c.reading);
        EXPECT_EQ(limited->timeZoneOffset(), c.offset) << text(c.reading);
        EXPECT_EQ(limited->toUtc(),
                  DateTime::utc(c.reading.year, c.reading.month, c.reading.day, c.reading.hour,
                                c.reading.minute, c.reading.second) -
                      c.offset);
        EXPECT_EQ(DateTime::parse(text(c.reading)), *limited);
    }
    const std::int64_t seconds = limited->microsecondsSinceEpoch() / 1'000'000;
    if (seconds >= 0 && seconds <= WindowsLocalTimeLimits::latestSecond) {
        EXPECT_EQ(*limited, direct) << text(c.reading);
    }
}

constexpr auto madrid = "Europe/Madrid";
constexpr auto newYork = "America/New_York";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsRuntimeReadings,
    ::testing::Values(
        // Segment windows: Madrid's early hours of 1 January 1970 lie before the epoch.
        ZoneReadingCase{madrid, {1970, 1, 1, 0, 0, 0}, 1h},
        ZoneReadingCase{madrid, {1970, 1, 1, 0, 30, 0}, 1h},
        ZoneReadingCase{madrid, {1970, 1, 1, 0, 59, 59}, 1h},
        ZoneReadingCase{madrid, {1970, 1, 1, 1, 0, 0}, 1h},
        ZoneReadingCase{madrid, {1970, 1, 1, 8, 0, 0}, 1h},
        ZoneReadingCase{madrid, {1970, 1, 1, 23, 59, 0}, 1h},
        ZoneReadingCase{newYork, {1970, 1, 1, 0, 30, 0}, -5h},
        ZoneReadingCase{newYork, {1970, 1, 1, 8, 0, 0}, -5h},
        ZoneReadingCase{newYork, {1970, 1, 1, 23, 59, 0}, -5h},
        ZoneReadingCase{newYork, {1969, 12, 31, 19, 0, 0}, -5h},
        ZoneReadingCase{newYork, {1969, 12, 31, 18, 59, 59}, -5h},
        // Before 1970: the rules the runtime applies 400 years later, summer time included.
        ZoneReadingCase{madrid, {1900, 1, 1, 0, 0, 0}, 1h},
        ZoneReadingCase{madrid, {1900, 7, 1, 12, 0, 0}, 2h},
        ZoneReadingCase{newYork, {1901, 2, 28, 23, 0, 0}, -5h},
        ZoneReadingCase{newYork, {1960, 7, 4, 12, 0, 0}, -4h},
        // Around the end of the year 3000 UTC and after it.
        ZoneReadingCase{madrid, {3001, 1, 1, 0, 59, 59}, 1h},
        ZoneReadingCase{madrid, {3001, 1, 1, 1, 0, 0}, 1h},
        ZoneReadingCase{newYork, {3000, 12, 31, 18, 59, 59}, -5h},
        ZoneReadingCase{newYork, {3000, 12, 31, 19, 0, 0}, -5h},
        ZoneReadingCase{newYork, {3000, 12, 31, 23, 59, 59}, -5h},
        ZoneReadingCase{madrid, {9999, 12, 31, 23, 59, 59}, 1h},
        ZoneReadingCase{newYork, {9999, 12, 31, 23, 59, 59}, -5h},
        ZoneReadingCase{madrid, {9999, 7, 1, 12, 0, 0}, 2h},
        ZoneReadingCase{newYork, {9999, 7, 1, 12, 0, 0}, -4h},
        // 29 February of a leap year beyond the range, and an ordinary date inside it.
        ZoneReadingCase{madrid, {6000, 2, 29, 12, 0, 0}, 1h},
        ZoneReadingCase{newYork, {2026, 6, 15, 9, 30, 0}, -4h}));

// The local clock runs on without a jump where the Windows runtime's range begins and ends.
TEST(WindowsRuntimeLocalTime, NoJumpAtTheEdgesOfTheRuntimesRange) {
    for (const char* zoneName : {madrid, newYork}) {
        ScopedTimeZone zone(zoneName);
        WindowsLocalTimeLimits windows;
        for (const DateTime edge : {DateTime::utc(1970), DateTime::utc(3001)}) {
            for (std::chrono::seconds step = -3h; step <= 3h; step += 1799s) {
                const DateTime instant = edge + step;
                const DateTime::Fields f = instant.toLocal().fields();
                const DateTime rebuilt =
                    DateTime::local(f.year, f.month, f.day, f.hour, f.minute, f.second);
                EXPECT_TRUE(rebuilt.isAtSameMomentAs(instant))
                    << zoneName << " " << instant.toString() << " read as "
                    << instant.toLocal().toString();
            }
        }
        EXPECT_GT(WindowsLocalTimeLimits::refused(), 0) << zoneName;
    }
}

TEST(WindowsRuntimeLocalTime, ReadingsOnClockChangeDaysBeyondTheRangeFollowTheRules) {
    ScopedTimeZone zone(madrid);
    WindowsLocalTimeLimits windows;
    // The last Sundays of March 3026 and of October 1926, read 400 years nearer.
    EXPECT_EQ(DateTime::local(3026, 3, 26, 2, 30).toString(), "3026-03-26 03:30:00.000");
    EXPECT_EQ(DateTime::local(3026, 3, 27) - DateTime::local(3026, 3, 26), 23h);
    EXPECT_EQ(DateTime::local(1926, 10, 31, 2, 30).toUtc(), DateTime::utc(1926, 10, 31, 0, 30));
    EXPECT_EQ(DateTime::local(1926, 11, 1) - DateTime::local(1926, 10, 31), 25h);
    EXPECT_GT(WindowsLocalTimeLimits::refused(), 0);
}

// Both play the Windows runtime's limits on one that has none; on Windows the limits are the
// runtime's own and the tests above run on them.
#ifndef _WIN32
// Where this runtime converts an instant itself, its answer stands: Madrid kept its local
// mean time until 1901.
TEST(WindowsRuntimeLocalTime, TheRuntimesOwnAnswerStandsWhereItGivesOne) {
    ScopedTimeZone zone(madrid);
    EXPECT_EQ(DateTime::local(1900, 1, 1).timeZoneOffset(), -(14min + 44s));
    WindowsLocalTimeLimits windows;
    EXPECT_EQ(DateTime::local(1900, 1, 1).timeZoneOffset(), 1h);
}

TEST(WindowsRuntimeLocalTime, TheConverterIsRestoredAfterTheScope) {
    ScopedTimeZone zone(madrid);
    { WindowsLocalTimeLimits windows; }
    std::tm local{};
    const LocalTimeConverter previous = setLocalTimeConverter(nullptr);
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(runtimeLocalTime(-86400, local));
    EXPECT_EQ(local.tm_year, 69);
}
#endif

}  // namespace
}  // namespace melvora
