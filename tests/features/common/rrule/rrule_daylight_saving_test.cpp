#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "features/common/rrule/date_time_extension.hpp"
#include "features/common/rrule/rrule.hpp"
#include "moment.hpp"
#include "platform/local_time.hpp"
#include "support/scoped_time_zone.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

using testing::Moment;
using testing::texts;

// Madrid in 2026: clocks go from 02:00 to 03:00 on 29 March (a 23-hour day) and from 03:00
// back to 02:00 on 25 October (a 25-hour day).
DateTime at(int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0) {
    return DateTime::local(2026, month, day, hour, minute, second, millisecond);
}

DateTime springDay() {
    return at(3, 29, 12);
}
DateTime autumnDay() {
    return at(10, 25, 12);
}

// For tables of cases, built when the test runs.
Moment localAt(int month, int day, int hour = 0, int minute = 0, int second = 0,
               int millisecond = 0) {
    return Moment{2026, month, day, hour, minute, second, millisecond};
}

// 02:30 local happens twice on the autumn day; only the UTC instant tells which.
Moment utcAsLocal(int month, int day, int hour, int minute, int second, int millisecond) {
    return Moment{2026, month, day, hour, minute, second, millisecond, 0, true, true};
}

const Moment springNoon = localAt(3, 29, 12);
const Moment autumnNoon = localAt(10, 25, 12);

class DaylightSaving : public ::testing::Test {
protected:
    testing::ScopedTimeZone zone_{"Europe/Madrid"};
};

TEST_F(DaylightSaving, TheNextDayBeginsAtTheNextLocalMidnight) {
    ASSERT_EQ(at(3, 29, 3) - at(3, 29, 1), 1h) << "the zone has no spring change";
    EXPECT_EQ(beginningOfDay(springDay()).toString(), "2026-03-29 00:00:00.000");
    EXPECT_EQ(begninningOfNextDay(springDay()).toString(), "2026-03-30 00:00:00.000");
    EXPECT_EQ(begninningOfNextDay(springDay()) - beginningOfDay(springDay()), 23h);
    EXPECT_EQ(beginningOfDay(autumnDay()).toString(), "2026-10-25 00:00:00.000");
    EXPECT_EQ(begninningOfNextDay(autumnDay()).toString(), "2026-10-26 00:00:00.000");
    EXPECT_EQ(begninningOfNextDay(autumnDay()) - beginningOfDay(autumnDay()), 25h);
    // From the last moment of the day, and from the second pass through the repeated hour.
    EXPECT_EQ(begninningOfNextDay(at(10, 25, 23, 59, 59, 999)), at(10, 26));
    EXPECT_EQ(begninningOfNextDay(DateTime::utc(2026, 10, 25, 1, 30).toLocal()), at(10, 26));
}

TEST_F(DaylightSaving, YearDayIsTheLocalCalendarDay) {
    EXPECT_EQ(yearDay(at(7, 1, 0, 30)), 182);
    EXPECT_EQ(yearDay(at(7, 1, 1)), 182);
    EXPECT_EQ(yearDay(at(6, 30, 23, 59, 59, 999)), 181);
    EXPECT_EQ(yearDay(at(12, 1, 0, 30)), 335);
    EXPECT_EQ(yearDay(at(3, 30)), 89);
}

struct DstCase {
    const char* rule;
    Moment now;
    std::vector<std::string> expected;
};

class DaylightSavingDays : public DaylightSaving, public ::testing::WithParamInterface<DstCase> {};

TEST_P(DaylightSavingDays, MomentsOfTheDay) {
    const DstCase& c = GetParam();
    EXPECT_EQ(texts(RRule::fromString(c.rule).generateTodayLocalTimes(c.now.get())), c.expected)
        << c.rule;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaylightSavingDays,
    ::testing::Values(
        // The day ends at the next midnight, so a daily rule adds it beyond the count as on
        // any other day.
        DstCase{"FREQ=DAILY", springNoon, {"2026-03-29 00:00:00.000", "2026-03-30 00:00:00.000"}},
        DstCase{"FREQ=DAILY;COUNT=1",
                springNoon,
                {"2026-03-29 00:00:00.000", "2026-03-30 00:00:00.000"}},
        DstCase{"FREQ=DAILY;COUNT=1",
                autumnNoon,
                {"2026-10-25 00:00:00.000", "2026-10-26 00:00:00.000"}},
        // 02:00 does not exist on the spring day and becomes 03:00.
        DstCase{"FREQ=HOURLY;BYHOUR=1,2,3",
                springNoon,
                {"2026-03-29 01:00:00.000", "2026-03-29 03:00:00.000"}},
        // 02:00 happens twice on the autumn day; the clock steps past the repetition.
        DstCase{"FREQ=HOURLY;BYHOUR=1,2,3",
                autumnNoon,
                {"2026-10-25 01:00:00.000", "2026-10-25 02:00:00.000", "2026-10-25 03:00:00.000"}},
        // A start in the missing hour moves forward with the clock.
        DstCase{"DTSTART=20260329T023000;FREQ=HOURLY;BYHOUR=3,4",
                springNoon,
                {"2026-03-29 04:00:00.000"}}));

TEST_F(DaylightSaving, UtcUntilBoundsTheDayByItsInstant) {
    // 12:00 UTC is 14:00 on the spring day and 13:00 on the autumn day.
    const auto spring = RRule::fromString("FREQ=HOURLY;UNTIL=20260329T120000Z")
                            .generateTodayLocalTimes(springDay());
    ASSERT_EQ(spring.size(), 14u);
    EXPECT_EQ(spring.back().toString(), "2026-03-29 14:00:00.000");
    EXPECT_EQ(spring.back().toUtc(), DateTime::utc(2026, 3, 29, 12));

    const RRule autumnRule = RRule::fromString("FREQ=HOURLY;UNTIL=20261025T120000Z");
    ASSERT_TRUE(autumnRule.until()->isUtc());
    const auto autumn = autumnRule.generateTodayLocalTimes(autumnDay());
    ASSERT_EQ(autumn.size(), 14u);
    EXPECT_EQ(autumn.back().toString(), "2026-10-25 13:00:00.000");
    EXPECT_EQ(autumn.back().toUtc(), DateTime::utc(2026, 10, 25, 12));
}

TEST_F(DaylightSaving, ParsedLocalTimesInTheChangedHoursFollowTheZone) {
    const DateTime skipped = *RRule::fromString("DTSTART=20260329T023000;FREQ=DAILY").dtStart();
    EXPECT_EQ(skipped.toString(), "2026-03-29 03:30:00.000");
    const DateTime repeated = *RRule::fromString("FREQ=DAILY;UNTIL=20261025T023000").until();
    EXPECT_EQ(repeated.toString(), "2026-10-25 02:30:00.000");
    EXPECT_FALSE(repeated.isUtc());
    // The first pass through the repeated hour, whatever was converted before.
    EXPECT_EQ(repeated.toUtc(), DateTime::utc(2026, 10, 25, 0, 30));
}

TEST_F(DaylightSaving, AStepFromTheSecondPassOfTheRepeatedHourMovesForward) {
    const DateTime secondPass = DateTime::utc(2026, 10, 25, 1, 10).toLocal();
    ASSERT_EQ(secondPass.hour(), 2);
    const DateTime next = localDateTimeAfter(secondPass, 2026, 10, 25, 2, 20);
    EXPECT_EQ(next.toUtc(), DateTime::utc(2026, 10, 25, 1, 20));
    EXPECT_EQ(nextDate(RRuleFrequency::secondly, secondPass, beginningOfDay(secondPass)).toUtc(),
              DateTime::utc(2026, 10, 25, 1, 10, 1));
    EXPECT_EQ(nextDate(RRuleFrequency::minutely, secondPass, beginningOfDay(secondPass)).toUtc(),
              DateTime::utc(2026, 10, 25, 1, 11));
}

TEST_F(DaylightSaving, HourlyStepsFollowTheWallClockAcrossTheChange) {
    const RRule hourly = RRule::fromString("FREQ=HOURLY");

    const auto spring = hourly.generateTodayLocalTimes(springDay());
    ASSERT_EQ(spring.size(), 23u);
    EXPECT_EQ(spring[1].toString(), "2026-03-29 01:00:00.000");
    EXPECT_EQ(spring[2].toString(), "2026-03-29 03:00:00.000");
    EXPECT_EQ(spring.back().toString(), "2026-03-29 23:00:00.000");
    for (std::size_t i = 1; i < spring.size(); ++i) {
        EXPECT_EQ(spring[i] - spring[i - 1], 1h) << i;
    }

    const auto autumn = hourly.generateTodayLocalTimes(autumnDay());
    ASSERT_EQ(autumn.size(), 24u);
    EXPECT_EQ(autumn.back().toString(), "2026-10-25 23:00:00.000");
    for (std::size_t i = 1; i < autumn.size(); ++i) {
        // 02:00 summer time to 03:00 winter time takes two hours.
        EXPECT_EQ(autumn[i] - autumn[i - 1], i == 3 ? 2h : 1h) << i;
        EXPECT_EQ(autumn[i].hour(), static_cast<int>(i));
    }
}

TEST_F(DaylightSaving, MinutelyStopsAtTheNextMidnight) {
    const RRule minutely = RRule::fromString("FREQ=MINUTELY;COUNT=5000");
    // 23 hours hold 1380 minutes.
    const auto spring = minutely.generateTodayLocalTimes(springDay());
    ASSERT_EQ(spring.size(), 1380u);
    EXPECT_EQ(spring.back().toString(), "2026-03-29 23:59:00.000");
    // The wall clock steps from 02:59 summer time to 03:00 winter time, once through each
    // minute of the date.
    const auto autumn = minutely.generateTodayLocalTimes(autumnDay());
    ASSERT_EQ(autumn.size(), 1440u);
    EXPECT_EQ(autumn.back().toString(), "2026-10-25 23:59:00.000");
}

// Stepping second by second into the repeated hour once made the platform's conversion
// jump back to the first pass, so the walk never reached the end of the day.
TEST_F(DaylightSaving, SecondlyWalksEndOnBothChangeDays) {
    const RRule secondly = RRule::fromString("FREQ=SECONDLY;COUNT=1000000");
    for (const auto& [day, expected] :
         {std::pair{springDay(), std::size_t{82800}}, std::pair{autumnDay(), std::size_t{86400}}}) {
        const auto times = secondly.generateTodayLocalTimes(day);
        ASSERT_EQ(times.size(), expected) << day.toString();
        for (std::size_t i = 1; i < times.size(); ++i) {
            ASSERT_TRUE(times[i].isAfter(times[i - 1])) << times[i].toString();
        }
    }
    // Nothing matches, so only the end of the day ends the walk.
    EXPECT_TRUE(RRule::fromString("FREQ=SECONDLY;DTSTART=20261026T000000")
                    .generateTodayLocalTimes(autumnDay())
                    .empty());
}

struct DstValidCase {
    const char* rule;
    Moment moment;
    bool valid;
};

class DaylightSavingValidity : public DaylightSaving,
                               public ::testing::WithParamInterface<DstValidCase> {};

TEST_P(DaylightSavingValidity, WindowsOnChangeDays) {
    const DstValidCase& c = GetParam();
    const DateTime moment = c.moment.get();
    EXPECT_EQ(RRule::fromString(c.rule).isValidCurrentTime(moment), c.valid)
        << c.rule << " at " << moment.toString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaylightSavingValidity,
    ::testing::Values(
        DstValidCase{"FREQ=HOURLY;BYHOUR=1,2,3", localAt(3, 29, 1, 59, 59, 500), true},
        DstValidCase{"FREQ=HOURLY;BYHOUR=1,2,3", localAt(3, 29, 3, 0, 0, 500), false},
        // Both passes through 02:30 on the autumn day lie inside 01:00 to 03:00.
        DstValidCase{"FREQ=HOURLY;BYHOUR=1,2,3", utcAsLocal(10, 25, 0, 30, 0, 500), true},
        DstValidCase{"FREQ=HOURLY;BYHOUR=1,2,3", utcAsLocal(10, 25, 1, 30, 0, 500), true},
        DstValidCase{"FREQ=HOURLY;BYHOUR=1,2,3", localAt(10, 25, 3, 0, 0, 500), false},
        DstValidCase{"FREQ=HOURLY;BYHOUR=21,22,23", localAt(10, 25, 21, 30, 0, 500), true}));

// Both change days of a zone east and of a zone west of UTC: "today" runs to the next local
// midnight, and the day of the year is the calendar's, as on every other day.
constexpr auto madrid = "Europe/Madrid";      // 29 March (23 hours), 25 October (25 hours)
constexpr auto newYork = "America/New_York";  // 8 March (23 hours), 1 November (25 hours)

struct ZoneDayCase {
    const char* zone;
    const char* rule;
    Moment now;
    std::vector<std::string> expected;
};

void PrintTo(const ZoneDayCase& c, std::ostream* out) {
    *out << c.zone << " " << c.rule << " on " << c.now.month << "-" << c.now.day;
}

class ChangeDays : public ::testing::TestWithParam<ZoneDayCase> {};

TEST_P(ChangeDays, MomentsRunToTheNextLocalMidnight) {
    const ZoneDayCase& c = GetParam();
    testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(texts(RRule::fromString(c.rule).generateTodayLocalTimes(c.now.get())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeDays,
    ::testing::Values(
        ZoneDayCase{madrid,
                    "FREQ=DAILY;BYHOUR=23;BYMINUTE=30",
                    localAt(10, 25, 12),
                    {"2026-10-25 23:30:00.000"}},
        ZoneDayCase{newYork,
                    "FREQ=DAILY;BYHOUR=23;BYMINUTE=30",
                    localAt(11, 1, 12),
                    {"2026-11-01 23:30:00.000"}},
        ZoneDayCase{madrid,
                    "FREQ=DAILY;BYHOUR=23;BYMINUTE=30",
                    localAt(3, 29, 12),
                    {"2026-03-29 23:30:00.000"}},
        ZoneDayCase{newYork,
                    "FREQ=DAILY;BYHOUR=23;BYMINUTE=30",
                    localAt(3, 8, 12),
                    {"2026-03-08 23:30:00.000"}},
        ZoneDayCase{madrid,
                    "FREQ=DAILY",
                    localAt(10, 25, 12),
                    {"2026-10-25 00:00:00.000", "2026-10-26 00:00:00.000"}},
        ZoneDayCase{newYork,
                    "FREQ=DAILY",
                    localAt(11, 1, 12),
                    {"2026-11-01 00:00:00.000", "2026-11-02 00:00:00.000"}},
        ZoneDayCase{newYork,
                    "FREQ=DAILY",
                    localAt(3, 8, 12),
                    {"2026-03-08 00:00:00.000", "2026-03-09 00:00:00.000"}},
        ZoneDayCase{madrid,
                    "FREQ=HOURLY;BYHOUR=22,23",
                    localAt(10, 25, 12),
                    {"2026-10-25 22:00:00.000", "2026-10-25 23:00:00.000"}},
        ZoneDayCase{newYork,
                    "FREQ=HOURLY;BYHOUR=22,23",
                    localAt(11, 1, 12),
                    {"2026-11-01 22:00:00.000", "2026-11-01 23:00:00.000"}},
        // The first hour of a summer day belongs to its date.
        ZoneDayCase{
            madrid, "FREQ=YEARLY;BYYEARDAY=182", localAt(7, 1, 12), {"2026-07-01 00:00:00.000"}},
        ZoneDayCase{
            newYork, "FREQ=YEARLY;BYYEARDAY=182", localAt(7, 1, 12), {"2026-07-01 00:00:00.000"}},
        ZoneDayCase{madrid,
                    "FREQ=YEARLY;BYYEARDAY=182;BYHOUR=0,1",
                    localAt(7, 1, 12),
                    {"2026-07-01 00:00:00.000", "2026-07-01 01:00:00.000"}},
        // The step to a later day of the year lands on its midnight, the end of today.
        ZoneDayCase{
            madrid, "FREQ=DAILY;BYYEARDAY=182", localAt(6, 30, 12), {"2026-07-01 00:00:00.000"}},
        ZoneDayCase{
            newYork, "FREQ=DAILY;BYYEARDAY=182", localAt(6, 30, 12), {"2026-07-01 00:00:00.000"}},
        ZoneDayCase{newYork,
                    "FREQ=DAILY;BYYEARDAY=5",
                    Moment{2026, 1, 4, 12},
                    {"2026-01-05 00:00:00.000"}}));

struct ZoneValidCase {
    const char* zone;
    const char* rule;
    Moment moment;
    bool valid;
};

void PrintTo(const ZoneValidCase& c, std::ostream* out) {
    *out << c.zone << " " << c.rule << " at " << c.moment.month << "-" << c.moment.day << " "
         << c.moment.hour << ":" << c.moment.minute;
}

class ChangeDayValidity : public ::testing::TestWithParam<ZoneValidCase> {};

TEST_P(ChangeDayValidity, RadiosStayOnAirUntilMidnight) {
    const ZoneValidCase& c = GetParam();
    testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(RRule::fromString(c.rule).isValidCurrentTime(c.moment.get()), c.valid);
}

constexpr auto untilYearEnd = "FREQ=DAILY;UNTIL=20261231T000000";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeDayValidity,
    ::testing::Values(
        ZoneValidCase{madrid, untilYearEnd, localAt(10, 25, 23, 30), true},
        ZoneValidCase{newYork, untilYearEnd, localAt(11, 1, 23, 30), true},
        ZoneValidCase{madrid, untilYearEnd, localAt(3, 29, 23, 30), true},
        ZoneValidCase{newYork, untilYearEnd, localAt(3, 8, 23, 30), true},
        ZoneValidCase{madrid, untilYearEnd, localAt(10, 25, 12, 0, 0, 500), true},
        ZoneValidCase{madrid, "FREQ=HOURLY;BYHOUR=21,22,23", localAt(10, 25, 22, 30, 0, 500), true},
        ZoneValidCase{newYork, "FREQ=HOURLY;BYHOUR=21,22,23", localAt(11, 1, 22, 30, 0, 500), true},
        ZoneValidCase{newYork, "FREQ=HOURLY;BYHOUR=21,22,23", localAt(11, 1, 23, 0, 0, 500),
                      false}));

}  // namespace
}  // namespace melvora
