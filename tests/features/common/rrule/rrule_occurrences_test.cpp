/*
 * Checks which moments a rule gives for one day and whether a time lies inside that day's window,
 * then the date helpers for stepping, day of the year, day bounds, ISO text and truncation. Most
 * checks are tables: a case holds plain values, and the test body turns its Moments into DateTime
 * values once the fixture has set Europe/Madrid. The rule cases stay in January 2026, when Madrid
 * is one hour ahead of UTC, so their UTC times shift by exactly one hour. One fixture uses a
 * virtual clock instead, to check which day is taken when no time is passed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/common/rrule/date_time_extension.hpp"
#include "features/common/rrule/rrule.hpp"
#include "moment.hpp"
#include "support/event_loop_test.hpp"
#include "support/scoped_time_zone.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

using testing::Moment;
using testing::texts;

// Monday 5 January 2026, read in the fixed zone that every test here sets.
DateTime monday(int hour, int minute = 0, int second = 0, int millisecond = 0,
                int microsecond = 0) {
    // The components are read in the current zone, so call this from a test body, after the
    // fixture has set the zone, and not from a table of cases.
    return DateTime::local(2026, 1, 5, hour, minute, second, millisecond, microsecond);
}

// The same, for tables of cases.
Moment onMonday(int hour, int minute = 0, int second = 0, int millisecond = 0,
                int microsecond = 0) {
    // Holds plain numbers, and get() makes the DateTime later. GoogleTest evaluates the table
    // expressions before it constructs the fixture, when the zone is not set yet.
    return Moment{2026, 1, 5, hour, minute, second, millisecond, microsecond};
}

Moment localAt(int month, int day, int hour = 0) {
    return Moment{2026, month, day, hour};
}

Moment utcAt(int month, int day, int hour, int minute = 0, int second = 0, int millisecond = 0) {
    // The trailing true marks the components as UTC: utcAt(1, 5, 23, 30) is 00:30 on 6 January in
    // Madrid.
    return Moment{2026, month, day, hour, minute, second, millisecond, 0, true};
}

// GoogleTest constructs a new fixture object for each test, so the zone is in place before a body
// or a GetParam().get() call runs.
class ZonedTest : public ::testing::Test {
protected:
    testing::ScopedTimeZone zone_{"Europe/Madrid"};
};

// The expected texts must match in number and order; an empty list means that the rule gives
// nothing on that day.
struct GenerateCase {
    const char* rule;
    Moment now;
    std::vector<std::string> expected;
};

class RRuleGenerate : public ZonedTest, public ::testing::WithParamInterface<GenerateCase> {};

TEST_P(RRuleGenerate, TodaysMomentsInOrder) {
    const GenerateCase& c = GetParam();
    // Comparing texts instead of DateTime values makes a failure readable, and shows the local
    // wall clock down to the millisecond.
    EXPECT_EQ(texts(RRule::fromString(c.rule).generateTodayLocalTimes(c.now.get())), c.expected)
        << c.rule;
}

// The walk starts at midnight, not at DTSTART: an hourly rule from 10:30 gives 11:00 first, not
// 10:30. With hours 8 to 12 and INTERVAL=2 the matches are numbered from the first, so 8, 10 and
// 12 stay; INTERVAL=0 keeps just the first match. Tomorrow's midnight of a daily rule must still
// pass the filters: BYHOUR=9 and BYDAY=MO remove it, while BYDAY=TU on a Monday leaves it as the
// only moment. A count of zero or below gives nothing, not even that midnight.
INSTANTIATE_TEST_SUITE_P(
    Cases, RRuleGenerate,
    ::testing::Values(
        // Daily rules also give tomorrow's midnight, outside the count.
        GenerateCase{
            "FREQ=DAILY", onMonday(9), {"2026-01-05 00:00:00.000", "2026-01-06 00:00:00.000"}},
        GenerateCase{"FREQ=DAILY;COUNT=1",
                     onMonday(9),
                     {"2026-01-05 00:00:00.000", "2026-01-06 00:00:00.000"}},
        GenerateCase{"FREQ=DAILY;BYHOUR=9", onMonday(9), {"2026-01-05 09:00:00.000"}},
        GenerateCase{"FREQ=DAILY;BYDAY=MO", onMonday(9), {"2026-01-05 00:00:00.000"}},
        GenerateCase{"FREQ=DAILY;BYDAY=MO,TU",
                     onMonday(23, 59, 59),
                     {"2026-01-05 00:00:00.000", "2026-01-06 00:00:00.000"}},
        GenerateCase{"FREQ=DAILY;BYDAY=TU", onMonday(9), {"2026-01-06 00:00:00.000"}},
        GenerateCase{"FREQ=DAILY;BYHOUR=9;BYMINUTE=0,30",
                     onMonday(0),
                     {"2026-01-05 09:00:00.000", "2026-01-05 09:30:00.000"}},
        GenerateCase{"FREQ=HOURLY;BYHOUR=9,10,11,12",
                     onMonday(15),
                     {"2026-01-05 09:00:00.000", "2026-01-05 10:00:00.000",
                      "2026-01-05 11:00:00.000", "2026-01-05 12:00:00.000"}},
        // The interval counts matching moments only.
        GenerateCase{
            "FREQ=HOURLY;BYHOUR=9,10;INTERVAL=2", onMonday(9), {"2026-01-05 09:00:00.000"}},
        GenerateCase{
            "FREQ=HOURLY;BYHOUR=8,9,10,11,12;INTERVAL=2",
            onMonday(9),
            {"2026-01-05 08:00:00.000", "2026-01-05 10:00:00.000", "2026-01-05 12:00:00.000"}},
        GenerateCase{
            "FREQ=HOURLY;BYHOUR=9,10,11;INTERVAL=0", onMonday(9), {"2026-01-05 09:00:00.000"}},
        GenerateCase{"FREQ=HOURLY;BYHOUR=9,10,11;COUNT=2",
                     onMonday(9),
                     {"2026-01-05 09:00:00.000", "2026-01-05 10:00:00.000"}},
        GenerateCase{"FREQ=DAILY;COUNT=0", onMonday(9), {}},
        GenerateCase{"FREQ=DAILY;COUNT=-5", onMonday(9), {}},
        GenerateCase{
            "FREQ=MINUTELY;COUNT=3",
            onMonday(9),
            {"2026-01-05 00:00:00.000", "2026-01-05 00:01:00.000", "2026-01-05 00:02:00.000"}},
        // Minutely rules step minute by minute; the sets only filter.
        GenerateCase{"FREQ=MINUTELY;BYHOUR=10;BYMINUTE=15,45",
                     onMonday(9),
                     {"2026-01-05 10:15:00.000", "2026-01-05 10:45:00.000"}},
        GenerateCase{"FREQ=SECONDLY;COUNT=2",
                     onMonday(9),
                     {"2026-01-05 00:00:00.000", "2026-01-05 00:00:01.000"}},
        GenerateCase{"FREQ=HOURLY;BYHOUR=9;BYMINUTE=15;BYSECOND=5,10",
                     onMonday(9),
                     {"2026-01-05 09:15:05.000", "2026-01-05 09:15:10.000"}},
        GenerateCase{"FREQ=WEEKLY;BYDAY=MO", onMonday(9), {"2026-01-05 00:00:00.000"}},
        GenerateCase{"FREQ=WEEKLY;BYDAY=MO", localAt(1, 6, 9), {}},
        GenerateCase{"FREQ=MONTHLY;BYMONTHDAY=15", localAt(1, 15, 9), {"2026-01-15 00:00:00.000"}},
        GenerateCase{"FREQ=MONTHLY;BYMONTHDAY=15", localAt(1, 14, 9), {}},
        GenerateCase{"FREQ=YEARLY;BYYEARDAY=5", onMonday(9), {"2026-01-05 00:00:00.000"}},
        GenerateCase{
            "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=5", onMonday(9), {"2026-01-05 00:00:00.000"}},
        GenerateCase{"FREQ=YEARLY;BYMONTH=2", onMonday(9), {}},
        // Out-of-range values steer past the day without effect.
        GenerateCase{"FREQ=HOURLY;BYHOUR=9,99999999999;BYYEARDAY=5,4000000000",
                     onMonday(9),
                     {"2026-01-05 09:00:00.000"}},
        // DTSTART and UNTIL bound the moments, both ends included.
        GenerateCase{"FREQ=HOURLY;BYHOUR=9,10;DTSTART=20260105T090000",
                     onMonday(9),
                     {"2026-01-05 09:00:00.000", "2026-01-05 10:00:00.000"}},
        GenerateCase{
            "FREQ=HOURLY;DTSTART=20260105T103000;UNTIL=20260105T133000",
            onMonday(9),
            {"2026-01-05 11:00:00.000", "2026-01-05 12:00:00.000", "2026-01-05 13:00:00.000"}},
        GenerateCase{"FREQ=HOURLY;BYHOUR=13,14,15;UNTIL=20260105T140000",
                     onMonday(9),
                     {"2026-01-05 13:00:00.000", "2026-01-05 14:00:00.000"}},
        // A trailing "Z" makes UNTIL 13:00 UTC, 14:00 here.
        GenerateCase{"FREQ=HOURLY;BYHOUR=13,14,15;UNTIL=20260105T130000Z",
                     onMonday(9),
                     {"2026-01-05 13:00:00.000", "2026-01-05 14:00:00.000"}},
        // A night window written as hours gives the hours of today in clock order.
        GenerateCase{"FREQ=HOURLY;BYHOUR=22,23,0,1",
                     onMonday(9),
                     {"2026-01-05 00:00:00.000", "2026-01-05 01:00:00.000",
                      "2026-01-05 22:00:00.000", "2026-01-05 23:00:00.000"}},
        // The day is the date of `now` in its own zone: 23:30 UTC on Monday is Tuesday here.
        GenerateCase{"FREQ=DAILY;BYHOUR=9", utcAt(1, 5, 23, 30), {"2026-01-05 09:00:00.000"}},
        GenerateCase{"FREQ=DAILY;BYHOUR=9",
                     utcAt(1, 5, 23, 30).inOtherKind(),
                     {"2026-01-06 09:00:00.000"}}));

TEST_F(ZonedTest, MinutelyGivesAtMostCountMomentsOneMinuteApart) {
    const auto times = RRule::fromString("FREQ=MINUTELY").generateTodayLocalTimes(monday(12));
    // 24 hours of 60 minutes. The assertion also protects front() and back() below, which are
    // undefined on an empty vector.
    ASSERT_EQ(times.size(), 1440u);
    EXPECT_EQ(times.front(), monday(0));
    EXPECT_EQ(times.back(), monday(23, 59));
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Stops at the first wrong gap, so one shift does not produce a long run of failures.
        ASSERT_EQ(times[i] - times[i - 1], 60s) << i;
    }
    // A count larger than the day changes nothing: the walk ends at 23:59 and, unlike a daily
    // rule's, does not add the next midnight.
    EXPECT_EQ(RRule::fromString("FREQ=MINUTELY;COUNT=100000").generateTodayLocalTimes(monday(12)),
              times);
}

// The moment serves both as the time to test and as the source of "today", since
// isValidCurrentTime takes no other time.
struct ValidCase {
    const char* rule;
    Moment moment;
    bool valid;
};

class RRuleValidity : public ZonedTest, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(RRuleValidity, CurrentTimeAgainstTodaysWindow) {
    const ValidCase& c = GetParam();
    // Built once, so that the value tested is the one printed on failure.
    const DateTime moment = c.moment.get();
    EXPECT_EQ(RRule::fromString(c.rule).isValidCurrentTime(moment), c.valid)
        << c.rule << " at " << moment.toString();
}

// The window runs from 09:00 to 12:00, not to 13:00, because the last occurrence closes it.
constexpr const char* workHours = "FREQ=HOURLY;BYHOUR=9,10,11,12";

// Two checks combine in the hourly cases. At 10:30:00.250 the time truncated to the hour is
// 10:00:00.250, which equals no occurrence, and it lies between 09:00 and 12:00, so it is valid.
// At 10:30:00.000 truncation gives 10:00:00.000, an occurrence, so it is not. For hours 22, 23, 0
// and 1 the day's moments run from 00:00 to 23:00, which puts 12:30 inside and 23:30 outside.
// UNTIL at 10:00 UTC is 11:00 here, so 10:59:59 is valid and 11:00 is not. A daily rule with
// weekdays ignores BYHOUR, hence valid at 22:00 with BYHOUR=9.
INSTANTIATE_TEST_SUITE_P(
    Cases, RRuleValidity,
    ::testing::Values(
        // An hourly window is valid from its first to its last hour...
        ValidCase{workHours, onMonday(10, 30, 0, 250), true},
        ValidCase{workHours, onMonday(9, 0, 0, 0, 1), true},
        ValidCase{workHours, onMonday(11, 59, 59, 999, 999), true},
        ValidCase{workHours, onMonday(12, 0, 0, 500), false},
        ValidCase{workHours, onMonday(8, 59), false},
        ValidCase{workHours, onMonday(8, 59, 59, 999, 999), false},
        // ...except where the time truncated to the hour, sub-second parts kept, equals an
        // occurrence: a moment on a whole second in hours 9 to 12.
        ValidCase{workHours, onMonday(12, 0), false}, ValidCase{workHours, onMonday(10, 30), false},
        ValidCase{"FREQ=HOURLY;BYHOUR=10,11", onMonday(10), false},
        ValidCase{"FREQ=HOURLY;BYHOUR=10,11", onMonday(10, 0, 0, 1), true},
        ValidCase{"FREQ=HOURLY;BYHOUR=10", onMonday(10, 0, 0, 1), false},
        ValidCase{"FREQ=HOURLY;BYHOUR=10", onMonday(10), false},
        // The comparison needs the same kind: the UTC form of 10:00 here is not excluded.
        ValidCase{"FREQ=HOURLY;BYHOUR=10,11", onMonday(10).inOtherKind(), true},
        ValidCase{"FREQ=MINUTELY;BYHOUR=10", onMonday(10, 30, 15, 500), true},
        ValidCase{"FREQ=MINUTELY;BYHOUR=10", onMonday(10, 30, 15), false},
        ValidCase{"FREQ=MINUTELY;BYHOUR=10", onMonday(10, 58, 59, 500), true},
        ValidCase{"FREQ=MINUTELY;BYHOUR=10", onMonday(10, 59, 0, 1), false},
        // Daily rules without weekdays span today's and tomorrow's midnight.
        ValidCase{"FREQ=DAILY", onMonday(9, 0, 0, 500), true},
        ValidCase{"FREQ=DAILY", onMonday(0), false},
        // A single moment today never makes a window.
        ValidCase{"FREQ=DAILY;BYHOUR=9", onMonday(9), false},
        ValidCase{"FREQ=DAILY;BYHOUR=9", onMonday(9, 0, 0, 1), false},
        ValidCase{"FREQ=WEEKLY;BYDAY=MO", onMonday(10), false},
        ValidCase{"FREQ=WEEKLY;BYDAY=MO", onMonday(0), false},
        // Daily rules with weekdays are valid all day on those days.
        ValidCase{"FREQ=DAILY;BYDAY=MO,TU", onMonday(0), true},
        ValidCase{"FREQ=DAILY;BYDAY=MO,TU", onMonday(23, 59, 59, 999, 999), true},
        ValidCase{"FREQ=DAILY;BYDAY=MO,TU", localAt(1, 6, 12), true},
        ValidCase{"FREQ=DAILY;BYDAY=MO,TU", localAt(1, 7, 12), false},
        ValidCase{"FREQ=DAILY;BYDAY=MO,TU;BYHOUR=9", onMonday(22), true},
        // DTSTART and UNTIL exclude their own instant.
        ValidCase{"FREQ=DAILY;BYDAY=MO;DTSTART=20260105T100000", onMonday(10), false},
        ValidCase{"FREQ=DAILY;BYDAY=MO;DTSTART=20260105T100000", onMonday(10, 0, 0, 1), true},
        ValidCase{"FREQ=DAILY;BYDAY=MO;UNTIL=20260105T100000Z", onMonday(11), false},
        ValidCase{"FREQ=DAILY;BYDAY=MO;UNTIL=20260105T100000Z", onMonday(10, 59, 59), true},
        ValidCase{"FREQ=DAILY;BYDAY=MO;UNTIL=20260105T100000", onMonday(10), false},
        ValidCase{"FREQ=DAILY;BYDAY=MO;UNTIL=20251231", onMonday(1), false},
        // Moments of a window written across midnight: the day between counts as inside.
        ValidCase{"FREQ=HOURLY;BYHOUR=22,23,0,1", onMonday(12, 30, 0, 500), true},
        ValidCase{"FREQ=HOURLY;BYHOUR=22,23,0,1", onMonday(23, 30, 0, 500), false},
        ValidCase{"FREQ=HOURLY;BYHOUR=22,23,0,1", onMonday(0, 30, 0, 500), true},
        ValidCase{"FREQ=DAILY;COUNT=0", onMonday(12, 0, 0, 1), false}));

TEST_F(ZonedTest, DtStartAndUntilAreExcludedAtTheirOwnInstantForEveryFrequency) {
    // The last entry carries its own BYDAY part, because the text is simply pasted after "FREQ=".
    // In that round the rule without bounds is valid all day, so there the bound alone decides the
    // two false results.
    for (const char* frequency : {"HOURLY", "MINUTELY", "DAILY;BYDAY=MO"}) {
        const std::string base = std::string("FREQ=") + frequency;
        // The extra millisecond keeps the truncated time from equalling an occurrence, which would
        // make even the rule without bounds invalid for hourly and minutely.
        const DateTime inside = monday(10, 30, 0, 1);
        // Proves that the base rule has an open window around 10:30 before the bounds are added.
        ASSERT_TRUE(RRule::fromString(base + ";BYHOUR=9,10,11").isValidCurrentTime(inside)) << base;
        EXPECT_FALSE(RRule::fromString(base + ";BYHOUR=9,10,11;DTSTART=20260105T103000")
                         .isValidCurrentTime(monday(10, 30)))
            << base;
        EXPECT_FALSE(RRule::fromString(base + ";BYHOUR=9,10,11;UNTIL=20260105T103000")
                         .isValidCurrentTime(monday(10, 30)))
            << base;
    }
}

// Has its own zone member because it derives from the event loop fixture and not from ZonedTest.
// The member is constructed after the base class but before GoogleTest calls SetUp().
class RRuleOnTheClock : public testing::EventLoopTest {
protected:
    // Set before the fixture's clock reads the zone.
    testing::ScopedTimeZone zone_{"Europe/Madrid"};
};

// The same rule object is asked twice, so the day must be read from the clock at each call and not
// when the rule is parsed.
TEST_F(RRuleOnTheClock, WithoutNowTheClocksCurrentDayIsUsed) {
    const RRule rule = RRule::fromString("FREQ=DAILY");
    EXPECT_EQ(texts(rule.generateTodayLocalTimes()),
              (std::vector<std::string>{"2026-01-05 00:00:00.000", "2026-01-06 00:00:00.000"}));
    // The expected days need a clock that starts on 5 January at 09:00 or later; from an earlier
    // hour, 15 hours would not reach 6 January.
    virtualClock().advance(15h);
    EXPECT_EQ(texts(rule.generateTodayLocalTimes()),
              (std::vector<std::string>{"2026-01-06 00:00:00.000", "2026-01-07 00:00:00.000"}));
}

struct NextDateCase {
    RRuleFrequency frequency;
    const char* expected;
};

class NextDate : public ZonedTest, public ::testing::WithParamInterface<NextDateCase> {};

// The current value is the last minute of a month, so that steps overflow into the next one, and
// the start differs from it in day, hour, minute and second, so the result shows which of the two
// each component came from. Fractions of both values are dropped.
TEST_P(NextDate, TakesLargerComponentsFromCurrentSmallerFromStartAndCarriesOver) {
    const DateTime current = DateTime::local(2026, 1, 31, 23, 59, 58, 500, 7);
    const DateTime start = DateTime::local(2026, 1, 5, 1, 2, 3, 400);
    const DateTime next = nextDate(GetParam().frequency, current, start);
    EXPECT_EQ(next.toString(), GetParam().expected);
    EXPECT_FALSE(next.isUtc());
}

// Traced from 31 January 23:59:58 with a start on the 5th at 01:02:03. Minutely makes minute 60 of
// hour 23 with the start's second, so 1 February 00:00:03. Hourly makes hour 24 with the start's
// minute and second, so 00:02:03 on 1 February. Daily makes 32 January and weekly 38 January,
// which become 1 and 7 February at the start's time. Monthly and yearly also take the start's day,
// 5, which avoids a 31 February.
INSTANTIATE_TEST_SUITE_P(
    AllSeven, NextDate,
    ::testing::Values(NextDateCase{RRuleFrequency::secondly, "2026-01-31 23:59:59.000"},
                      NextDateCase{RRuleFrequency::minutely, "2026-02-01 00:00:03.000"},
                      NextDateCase{RRuleFrequency::hourly, "2026-02-01 00:02:03.000"},
                      NextDateCase{RRuleFrequency::daily, "2026-02-01 01:02:03.000"},
                      NextDateCase{RRuleFrequency::weekly, "2026-02-07 01:02:03.000"},
                      NextDateCase{RRuleFrequency::monthly, "2026-02-05 01:02:03.000"},
                      NextDateCase{RRuleFrequency::yearly, "2027-01-05 01:02:03.000"}));

struct YearDayCase {
    Moment value;
    int expected;
};

class YearDay : public ZonedTest, public ::testing::WithParamInterface<YearDayCase> {};

// Name and cases agree that 1 January is day 1 and not 0, from its midnight to its last
// microsecond.
TEST_P(YearDay, CountsWholeDaysSinceNewYearFromOne) {
    const DateTime value = GetParam().value.get();
    EXPECT_EQ(yearDay(value), GetParam().expected) << value.toString();
}

// 2024 is a leap year: 1 March is 31 + 29 + 1 = 61 and 31 December is 366, against 365 in 2026.
INSTANTIATE_TEST_SUITE_P(Cases, YearDay,
                         ::testing::Values(YearDayCase{Moment{2026, 1, 1, 12}, 1},
                                           YearDayCase{Moment{2026, 1, 1}, 1},
                                           YearDayCase{Moment{2026, 1, 1, 23, 59, 59, 999, 999}, 1},
                                           YearDayCase{Moment{2026, 1, 2}, 2},
                                           YearDayCase{Moment{2024, 12, 31, 12}, 366},
                                           YearDayCase{Moment{2026, 12, 31, 12}, 365},
                                           YearDayCase{Moment{2024, 3, 1, 12}, 61}));

TEST_F(ZonedTest, BeginningOfDayIsLocalMidnightOfTheValuesOwnDate) {
    // Clears the time down to the microsecond, not only the hour, minute and second.
    EXPECT_EQ(beginningOfDay(monday(15, 45, 12, 3, 4)), monday(0));
    EXPECT_EQ(begninningOfNextDay(monday(15, 45)), DateTime::local(2026, 1, 6));
    // A UTC value's date is read in UTC; the result is local.
    EXPECT_EQ(beginningOfDay(DateTime::utc(2026, 1, 5, 23, 30)), monday(0));
    // The next day must carry over day, month and year together. DateTime::local(2025) leaves the
    // other components at their defaults, meaning 1 January at midnight.
    EXPECT_EQ(beginningOfDay(DateTime::local(2024, 12, 31, 23, 59)), DateTime::local(2024, 12, 31));
    EXPECT_EQ(begninningOfNextDay(DateTime::local(2024, 12, 31, 23, 59)), DateTime::local(2025));
}

TEST_F(ZonedTest, IsoAltTextUsesTheValuesOwnComponentsWithoutFraction) {
    // The "Z" is a fixed ending here and does not tell the kind: a local and a UTC value with the
    // same components give the same text.
    EXPECT_EQ(toISO8601AltString(DateTime::local(2024, 3, 15, 8, 5, 9)), "2024-03-15T08:05:09Z");
    EXPECT_EQ(toISO8601AltString(DateTime::utc(2024, 3, 15, 8, 5, 9)), "2024-03-15T08:05:09Z");
    // The fraction is cut off, not rounded: 9.999999 seconds stays 09.
    EXPECT_EQ(toISO8601AltString(DateTime::local(2024, 3, 15, 8, 5, 9, 999, 999)),
              "2024-03-15T08:05:09Z");
    // Years below 1000 are padded to four digits.
    EXPECT_EQ(toISO8601AltString(DateTime::local(987, 12, 1)), "0987-12-01T00:00:00Z");
    // Not converted: 08:05 here is 07:05 UTC.
    EXPECT_EQ(toISO8601AltString(DateTime::local(2024, 3, 15, 8, 5, 9).toUtc()),
              "2024-03-15T07:05:09Z");
}

// Value and expected result are both Moments, so a case can state sub-second parts and the UTC
// mark exactly.
struct AdjustCase {
    RRuleFrequency frequency;
    Moment value;
    Moment expected;
};

class AdjustedDate : public ZonedTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(AdjustedDate, TruncatesToTheFrequencyKeepingSubSecondPartsAndKind) {
    const AdjustCase& c = GetParam();
    const DateTime value = c.value.get();
    // Compares DateTime values and not texts, because toString() shows milliseconds only and would
    // miss a lost microsecond.
    EXPECT_EQ(adjustedDateInFrequency(value, c.frequency), c.expected.get())
        << toString(c.frequency) << " " << value.toString();
}

// Only hourly and minutely change the value: 10:34:56.789012 becomes 10:00:00.789012 or
// 10:34:00.789012. The five other frequencies return it as it is, daily and longer ones included,
// so this is not a general rounding down to the period. The kept fraction is what lets the
// validity check treat 10:30:00.000 and 10:30:00.250 differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustedDate,
    ::testing::Values(
        AdjustCase{RRuleFrequency::hourly, onMonday(10, 34, 56, 789, 12),
                   onMonday(10, 0, 0, 789, 12)},
        AdjustCase{RRuleFrequency::minutely, onMonday(10, 34, 56, 789, 12),
                   onMonday(10, 34, 0, 789, 12)},
        AdjustCase{RRuleFrequency::hourly, utcAt(1, 5, 10, 34, 56, 1), utcAt(1, 5, 10, 0, 0, 1)},
        AdjustCase{RRuleFrequency::minutely, utcAt(1, 5, 10, 34, 56), utcAt(1, 5, 10, 34)},
        AdjustCase{RRuleFrequency::secondly, onMonday(10, 34, 56, 789), onMonday(10, 34, 56, 789)},
        AdjustCase{RRuleFrequency::daily, onMonday(10, 34, 56, 789), onMonday(10, 34, 56, 789)},
        AdjustCase{RRuleFrequency::weekly, onMonday(10, 34), onMonday(10, 34)},
        AdjustCase{RRuleFrequency::monthly, onMonday(10, 34), onMonday(10, 34)},
        AdjustCase{RRuleFrequency::yearly, onMonday(10, 34), onMonday(10, 34)}));

TEST_F(ZonedTest, AdjustingAListTruncatesEachElementInOrder) {
    // Deliberately unsorted and of mixed kinds, so that sorting or converting the elements would
    // show.
    const std::vector<DateTime> values{monday(9, 15, 1, 5), monday(8, 59, 59),
                                       DateTime::utc(2026, 1, 5, 7, 7, 7)};
    // 09:15:01.005 keeps its 5 milliseconds and becomes 09:00:00.005, while 08:59:59 goes down to
    // 08:00 and not up to 09:00. The UTC element stays UTC.
    EXPECT_EQ(adjustDatesInFrequency(values, RRuleFrequency::hourly),
              (std::vector<DateTime>{monday(9, 0, 0, 5), monday(8), DateTime::utc(2026, 1, 5, 7)}));
    EXPECT_EQ(adjustDatesInFrequency(values, RRuleFrequency::daily), values);
    EXPECT_TRUE(adjustDatesInFrequency({}, RRuleFrequency::minutely).empty());
}

}  // namespace
}  // namespace melvora
