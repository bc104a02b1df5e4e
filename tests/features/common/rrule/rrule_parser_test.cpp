/*
 * Feeds rule texts to RRule::fromString and compares either the getters of the result or the
 * exception thrown with fixed expectations. Apart from two tests in a fixed zone the work is
 * table-driven: a case struct holds one text and what it must give, a TestWithParam class carries
 * it, one TEST_P body does the check and the INSTANTIATE block below supplies the rows. The tables
 * complement each other, since an input accepted in one often has a close neighbour that
 * RRuleFailures rejects.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <typeinfo>

#include "features/common/rrule/rrule.hpp"
#include "support/scoped_time_zone.hpp"

namespace melvora {
namespace {

using IntSet = RRule::IntSet;

// Local values are read in a fixed zone so that expectations hold on any machine.
class RRuleParser : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so as a member the zone is in place before
    // the test body starts and stays until it ends.
    testing::ScopedTimeZone zone_{"Europe/Madrid"};
};

TEST_F(RRuleParser, DailyAloneTakesEveryDefault) {
    const RRule rule = RRule::fromString("FREQ=DAILY");
    EXPECT_EQ(rule.frequency(), RRuleFrequency::daily);
    // A missing COUNT is not the same as zero: RRuleNumbers shows that COUNT=0 is kept as 0.
    EXPECT_EQ(rule.count(), 1440);
    EXPECT_EQ(rule.interval(), 1);
    // Days run from 1 for Monday to 7 for Sunday, as the BYDAY and WKST cases show, so the default
    // week start is Monday.
    EXPECT_EQ(rule.wkst(), 1);
    EXPECT_FALSE(rule.dtStart().has_value());
    EXPECT_FALSE(rule.until().has_value());
    for (const IntSet* set : {&rule.byHour(), &rule.byMinute(), &rule.bySecond(), &rule.byDay(),
                              &rule.byMonthDay(), &rule.byYearDay(), &rule.byMonth()}) {
        // BYDAY= without a value also gives an empty set in RRuleSets, so the set alone does not
        // tell an empty key from a missing one.
        EXPECT_TRUE(set->empty());
    }
}

struct FrequencyCase {
    const char* name;
    RRuleFrequency frequency;
    int index;
    const char* text;
};

class RRuleFrequencyNames : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(RRuleFrequencyNames, NameGivesTheValueOfTheSameNameAndItsTextForm) {
    const FrequencyCase c = GetParam();
    const RRule rule = RRule::fromString(std::string("FREQ=") + c.name);
    EXPECT_EQ(rule.frequency(), c.frequency);
    // The numbers behind the enumerators are fixed too: reordering them would still pass the
    // comparison above and fail here.
    EXPECT_EQ(static_cast<int>(rule.frequency()), c.index);
    EXPECT_EQ(toString(rule.frequency()), c.text);
}

// The rows are written by hand and nothing here walks the enum, so a new enumerator stays untested
// until it gets a row.
INSTANTIATE_TEST_SUITE_P(
    AllSeven, RRuleFrequencyNames,
    ::testing::Values(
        FrequencyCase{"SECONDLY", RRuleFrequency::secondly, 0, "RRuleFrequency.secondly"},
        FrequencyCase{"MINUTELY", RRuleFrequency::minutely, 1, "RRuleFrequency.minutely"},
        FrequencyCase{"HOURLY", RRuleFrequency::hourly, 2, "RRuleFrequency.hourly"},
        FrequencyCase{"DAILY", RRuleFrequency::daily, 3, "RRuleFrequency.daily"},
        FrequencyCase{"WEEKLY", RRuleFrequency::weekly, 4, "RRuleFrequency.weekly"},
        FrequencyCase{"MONTHLY", RRuleFrequency::monthly, 5, "RRuleFrequency.monthly"},
        FrequencyCase{"YEARLY", RRuleFrequency::yearly, 6, "RRuleFrequency.yearly"}));

// The field member selects the getter to check, so one test body serves all the sets. Its type
// includes noexcept, and a pointer to a getter without noexcept does not convert to it: dropping
// noexcept from a listed getter stops the table from compiling.
struct SetCase {
    const char* text;
    RRuleFrequency frequency;
    const IntSet& (RRule::*field)() const noexcept;
    IntSet expected;
};

class RRuleSets : public ::testing::TestWithParam<SetCase> {};

// The whole set is compared, so a value too many fails just like a missing one. BYHOUR=12,3,7 must
// give {3, 7, 12}, and BYHOUR=9,9,10 must give {9, 10}.
TEST_P(RRuleSets, ListValuesBecomeOrderedSetsWithoutDuplicates) {
    const SetCase& c = GetParam();
    const RRule rule = RRule::fromString(c.text);
    EXPECT_EQ(rule.frequency(), c.frequency);
    // The inner parentheses are required, because a call binds tighter than the .* operator.
    EXPECT_EQ((rule.*c.field)(), c.expected);
}

// Day codes and numbers treat bad items differently. BYDAY drops what is not exactly an upper-case
// day code: of mo,1MO,-1FR, TU,SU,SU,SA only SU and SA match, which leaves {6, 7}. The numeric
// keys keep integers outside the calendar, such as month 13, and 4294967296, which is 2 to the
// power 32, needs elements wider than 32 bits. An item that is no integer throws instead, as
// RRuleFailures shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, RRuleSets,
    ::testing::Values(
        SetCase{"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,XX", RRuleFrequency::weekly, &RRule::byDay, {1, 3}},
        // Lower case, ordinal prefixes and blanks are ignored silently.
        SetCase{"FREQ=DAILY;BYDAY=mo,1MO,-1FR, TU,SU,SU,SA",
                RRuleFrequency::daily,
                &RRule::byDay,
                {6, 7}},
        SetCase{"FREQ=DAILY;BYDAY=", RRuleFrequency::daily, &RRule::byDay, {}},
        SetCase{"FREQ=HOURLY;BYHOUR=9,9,10", RRuleFrequency::hourly, &RRule::byHour, {9, 10}},
        SetCase{"FREQ=HOURLY;BYHOUR=12,3,7", RRuleFrequency::hourly, &RRule::byHour, {3, 7, 12}},
        // Week numbers are checked and dropped; they leave the other fields alone.
        SetCase{"FREQ=DAILY;BYDAY=MO;BYWEEKNO=20", RRuleFrequency::daily, &RRule::byDay, {1}},
        // No range check, blanks around numbers and signs allowed.
        SetCase{"FREQ=DAILY;BYMINUTE= 0 ,+30,-15,4294967296",
                RRuleFrequency::daily,
                &RRule::byMinute,
                {-15, 0, 30, 4294967296}},
        SetCase{
            "FREQ=MINUTELY;BYSECOND=59,61", RRuleFrequency::minutely, &RRule::bySecond, {59, 61}},
        SetCase{
            "FREQ=YEARLY;BYMONTH=12,1,13", RRuleFrequency::yearly, &RRule::byMonth, {1, 12, 13}},
        SetCase{
            "FREQ=MONTHLY;BYMONTHDAY=-1,15", RRuleFrequency::monthly, &RRule::byMonthDay, {-1, 15}},
        SetCase{"FREQ=YEARLY;BYYEARDAY=366,1", RRuleFrequency::yearly, &RRule::byYearDay, {1, 366}},
        // A key given twice keeps its last value, the frequency included.
        SetCase{"FREQ=DAILY;BYHOUR=1,2;FREQ=HOURLY;BYHOUR=5",
                RRuleFrequency::hourly,
                &RRule::byHour,
                {5}},
        // Unknown keys are ignored.
        SetCase{"X-NAME=shop;FREQ=DAILY;BYSETPOS=-1;BYHOUR=8;TZID=Europe/Madrid",
                RRuleFrequency::daily,
                &RRule::byHour,
                {8}}));

TEST_F(RRuleParser, ByWeekNoLeavesEveryFieldAsWithoutIt) {
    // The week numbers are still read as integers before they are dropped: BYWEEKNO=20,x makes
    // fromString throw in RRuleFailures.
    const RRule with = RRule::fromString("FREQ=DAILY;BYDAY=MO;BYWEEKNO=20,21");
    const RRule without = RRule::fromString("FREQ=DAILY;BYDAY=MO");
    // The loop deduces one element type from the braced list, so it compiles only while all these
    // getters have the same signature.
    for (const auto field : {&RRule::byHour, &RRule::byMinute, &RRule::bySecond, &RRule::byDay,
                             &RRule::byMonthDay, &RRule::byYearDay, &RRule::byMonth}) {
        EXPECT_EQ((with.*field)(), (without.*field)());
    }
    EXPECT_EQ(with.count(), without.count());
    EXPECT_EQ(with.interval(), without.interval());
}

struct NumberCase {
    const char* text;
    std::int64_t count;
    std::int64_t interval;
    std::int64_t wkst;
};

class RRuleNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RRuleNumbers, CountIntervalAndWeekStart) {
    const NumberCase c = GetParam();
    const RRule rule = RRule::fromString(c.text);
    EXPECT_EQ(rule.count(), c.count);
    EXPECT_EQ(rule.interval(), c.interval);
    EXPECT_EQ(rule.wkst(), c.wkst);
}

// COUNT and INTERVAL are kept as given: zero, a negative step and both 64-bit limits pass, while
// one more than the upper limit throws in RRuleFailures. WKST has two outcomes in these rows, 7
// for SU and 1 for the rest, including XX and lower-case su. In the last row TU follows SU and
// sets the value back to 1, so the later key wins.
INSTANTIATE_TEST_SUITE_P(Cases, RRuleNumbers,
                         ::testing::Values(NumberCase{"FREQ=MONTHLY;COUNT=0", 0, 1, 1},
                                           NumberCase{"FREQ=DAILY;COUNT= +12 ;INTERVAL=-3", 12, -3,
                                                      1},
                                           NumberCase{"FREQ=DAILY;COUNT=9223372036854775807;"
                                                      "INTERVAL=-9223372036854775808",
                                                      INT64_MAX, INT64_MIN, 1},
                                           NumberCase{"FREQ=DAILY;WKST=MO", 1440, 1, 1},
                                           NumberCase{"FREQ=DAILY;WKST=XX", 1440, 1, 1},
                                           NumberCase{"FREQ=DAILY;WKST=SU", 1440, 1, 7},
                                           NumberCase{"FREQ=DAILY;WKST=su", 1440, 1, 1},
                                           NumberCase{"FREQ=DAILY;WKST=SU;WKST=TU", 1440, 1, 1}));

enum class Which { dtStart, until };

struct DateCase {
    const char* text;
    Which which;
    // Must hold a value in each row, because the test dereferences it unchecked; has_value is
    // asked of the parsed date alone.
    std::optional<DateTime> expected;
};

class RRuleDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(RRuleDates, DateTimeFormsAndTheirKind) {
    const DateCase& c = GetParam();
    const RRule rule = RRule::fromString(c.text);
    const std::optional<DateTime>& value =
        c.which == Which::dtStart ? rule.dtStart() : rule.until();
    // ASSERT ends the test here when the date is missing; going on would dereference an empty
    // optional.
    ASSERT_TRUE(value.has_value());
    // Equality needs the same instant and the same kind (local or UTC).
    EXPECT_EQ(*value, *c.expected) << value->toString() << " vs " << c.expected->toString();
}

// A Z at the very end of the text gives UTC, but followed by ;BYHOUR=9 or by a line break and
// RRULE: it is lost and the date is local. A numeric offset is subtracted: 08:30 at +01:00 is
// 07:30 UTC, at -0230 it is 11:00 and at +05 it is 03:30. Fraction digits count from the left, so
// ,5 is 500 milliseconds and .123456789 becomes 123 milliseconds and 456 microseconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RRuleDates,
    ::testing::Values(
        DateCase{"DTSTART=20240101T000000;FREQ=DAILY", Which::dtStart, DateTime::local(2024)},
        DateCase{"DTSTART:20240101T000000;FREQ=DAILY", Which::dtStart, DateTime::local(2024)},
        // "Z;" is removed before splitting: a zone mark survives only at the very end.
        DateCase{"DTSTART:20240315T083000Z;FREQ=DAILY", Which::dtStart,
                 DateTime::local(2024, 3, 15, 8, 30)},
        DateCase{"DTSTART:20240315T083000Z\nRRULE:FREQ=DAILY", Which::dtStart,
                 DateTime::local(2024, 3, 15, 8, 30)},
        DateCase{"FREQ=DAILY\nDTSTART:20240315T083000Z", Which::dtStart,
                 DateTime::utc(2024, 3, 15, 8, 30)},
        DateCase{"FREQ=DAILY;UNTIL=20240315T083000Z", Which::until,
                 DateTime::utc(2024, 3, 15, 8, 30)},
        DateCase{"FREQ=DAILY;UNTIL=20240315T083000Z;BYHOUR=9", Which::until,
                 DateTime::local(2024, 3, 15, 8, 30)},
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30:00", Which::until,
                 DateTime::local(2024, 3, 15, 8, 30)},
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30", Which::until,
                 DateTime::local(2024, 3, 15, 8, 30)},
        DateCase{"FREQ=DAILY;UNTIL=20240315T08", Which::until, DateTime::local(2024, 3, 15, 8)},
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15", Which::until, DateTime::local(2024, 3, 15)},
        DateCase{"FREQ=DAILY;UNTIL=20240315", Which::until, DateTime::local(2024, 3, 15)},
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15 08:30:00", Which::until,
                 DateTime::local(2024, 3, 15, 8, 30)},
        // Fractions keep microseconds; further digits are dropped.
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30:00.123456789", Which::until,
                 DateTime::local(2024, 3, 15, 8, 30, 0, 123, 456)},
        DateCase{"FREQ=DAILY;UNTIL=20240315T083000,5", Which::until,
                 DateTime::local(2024, 3, 15, 8, 30, 0, 500)},
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30:00.25Z", Which::until,
                 DateTime::utc(2024, 3, 15, 8, 30, 0, 250)},
        // A numeric offset gives the same instant in UTC.
        DateCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30:00+01:00", Which::until,
                 DateTime::utc(2024, 3, 15, 7, 30)},
        DateCase{"FREQ=DAILY;UNTIL=20240315T083000-0230", Which::until,
                 DateTime::utc(2024, 3, 15, 11, 0)},
        DateCase{"FREQ=DAILY;UNTIL=20240315T083000+05", Which::until,
                 DateTime::utc(2024, 3, 15, 3, 30)},
        DateCase{"FREQ=DAILY;UNTIL=2024-02-29T23:59:59", Which::until,
                 DateTime::local(2024, 2, 29, 23, 59, 59)},
        // A century year is a leap year only when it divides by 400.
        DateCase{"FREQ=DAILY;UNTIL=20000229T120000", Which::until,
                 DateTime::local(2000, 2, 29, 12)}));

enum class Kind { format, plain };

// The message owns its characters because one row joins it from two strings, while text is a bare
// pointer and needs a string that outlives the test.
struct FailureCase {
    const char* text;
    Kind kind;
    std::string message;
};

class RRuleFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RRuleFailures, FailsWithTheDocumentedTypeAndMessage) {
    const FailureCase& c = GetParam();
    try {
        RRule::fromString(c.text);
        // Reached only when nothing was thrown, so a text that unexpectedly parses cannot pass.
        FAIL() << "parsed: " << c.text;
    } catch (const RRuleFormatError& error) {
        EXPECT_EQ(c.kind, Kind::format);
        // With a std::string on one side the characters are compared; two char pointers would be
        // compared by address.
        EXPECT_EQ(error.what(), c.message);
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(c.kind, Kind::plain);
        // Applied to the caught reference, typeid gives the type actually thrown, so a class
        // derived from std::runtime_error does not count as plain.
        EXPECT_EQ(typeid(error), typeid(std::runtime_error));
        EXPECT_EQ(error.what(), c.message);
    }
}

// Cut at the semicolons, the first part is the bare word DTSTART, which has no value to split off.
// The string sits at namespace scope because its row keeps the pointer from c_str().
const std::string tzidRule = "DTSTART;TZID=Europe/Madrid:20240101T090000;FREQ=DAILY";

// The rows also fix the order of the checks. The first bad part throws: FREQ=XX;COUNT=y names XX,
// not y. A missing frequency is noticed only after the parts are read, so COUNT=1;BYHOUR=x reports
// x. Keys are case-sensitive, hence freq=daily is ignored as unknown and ends in the plain error.
// A part that does not split quotes the whole input, a bad value just itself or the one list item.
// 21000229 fails because 2100 divides by 100 but not by 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, RRuleFailures,
    ::testing::Values(
        // Parts that do not split into two pieces; the message holds the text as given.
        FailureCase{"FREQ=DAILY;", Kind::format, "Invalid format: FREQ=DAILY;"},
        FailureCase{"RRULE:FREQ=DAILY;", Kind::format, "Invalid format: RRULE:FREQ=DAILY;"},
        FailureCase{"FREQ=DAILY\n", Kind::format, "Invalid format: FREQ=DAILY\n"},
        FailureCase{"", Kind::format, "Invalid format: "},
        FailureCase{"FREQ=DAILY;;BYHOUR=9", Kind::format, "Invalid format: FREQ=DAILY;;BYHOUR=9"},
        FailureCase{"FREQ==DAILY", Kind::format, "Invalid format: FREQ==DAILY"},
        FailureCase{"FREQ DAILY", Kind::format, "Invalid format: FREQ DAILY"},
        FailureCase{tzidRule.c_str(), Kind::format, "Invalid format: " + tzidRule},
        // Any DTSTART part holding ":" is split at ":", so the extended time form cannot
        // pass there (UNTIL takes it).
        FailureCase{"DTSTART=2024-03-15T08:30:00;FREQ=DAILY", Kind::format,
                    "Invalid format: DTSTART=2024-03-15T08:30:00;FREQ=DAILY"},
        // The first failing part decides, before the frequency check.
        FailureCase{"BYHOUR=9;", Kind::format, "Invalid format: BYHOUR=9;"},
        FailureCase{"FREQ=daily", Kind::format, "Invalid frequency: daily"},
        FailureCase{"FREQ=", Kind::format, "Invalid frequency: "},
        FailureCase{"FREQ= DAILY", Kind::format, "Invalid frequency:  DAILY"},
        FailureCase{"FREQ=XX;COUNT=y", Kind::format, "Invalid frequency: XX"},
        FailureCase{"freq=daily", Kind::plain, "Frequency is not set"},
        FailureCase{"BYHOUR=9;COUNT=3", Kind::plain, "Frequency is not set"},
        FailureCase{"COUNT=1;BYHOUR=x", Kind::format, "Invalid integer: x"},
        FailureCase{"FREQ=DAILY;COUNT=ten", Kind::format, "Invalid integer: ten"},
        FailureCase{"FREQ=DAILY;COUNT=", Kind::format, "Invalid integer: "},
        FailureCase{"FREQ=DAILY;COUNT=-", Kind::format, "Invalid integer: -"},
        FailureCase{"FREQ=DAILY;COUNT=0x10", Kind::format, "Invalid integer: 0x10"},
        FailureCase{"FREQ=DAILY;INTERVAL=1.5", Kind::format, "Invalid integer: 1.5"},
        FailureCase{"FREQ=DAILY;INTERVAL=9223372036854775808", Kind::format,
                    "Invalid integer: 9223372036854775808"},
        FailureCase{"FREQ=DAILY;BYHOUR=9,,10", Kind::format, "Invalid integer: "},
        FailureCase{"FREQ=DAILY;BYMONTHDAY=1 5", Kind::format, "Invalid integer: 1 5"},
        FailureCase{"FREQ=DAILY;BYWEEKNO=20,x", Kind::format, "Invalid integer: x"},
        FailureCase{"FREQ=DAILY;UNTIL=2024-02-30", Kind::format, "Invalid date format: 2024-02-30"},
        FailureCase{"FREQ=DAILY;UNTIL=21000229", Kind::format, "Invalid date format: 21000229"},
        FailureCase{"FREQ=DAILY;UNTIL=20231229T240000", Kind::format,
                    "Invalid date format: 20231229T240000"},
        FailureCase{"FREQ=DAILY;UNTIL=20241315", Kind::format, "Invalid date format: 20241315"},
        FailureCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30:00Y", Kind::format,
                    "Invalid date format: 2024-03-15T08:30:00Y"},
        FailureCase{"FREQ=DAILY;UNTIL=2024-03-15T08:30:00.", Kind::format,
                    "Invalid date format: 2024-03-15T08:30:00."},
        FailureCase{"FREQ=DAILY;UNTIL=2024-03-15T", Kind::format,
                    "Invalid date format: 2024-03-15T"},
        FailureCase{"FREQ=DAILY;UNTIL=tomorrow", Kind::format, "Invalid date format: tomorrow"},
        FailureCase{"FREQ=DAILY;UNTIL=", Kind::format, "Invalid date format: "},
        FailureCase{"DTSTART=20240101T000000 ;FREQ=DAILY", Kind::format,
                    "Invalid date format: 20240101T000000 "}));

}  // namespace
}  // namespace melvora
