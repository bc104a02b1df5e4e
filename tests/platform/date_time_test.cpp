/*
 * Checks how DateTime builds, compares, prints and parses instants, in UTC and in local time.
 * Where an expected value depends on the offset, ScopedTimeZone sets the zone before the first
 * local value is built. Two tables feed parameterised suites, one for components that carry over
 * and one for the hours around Madrid's clock changes. Single tests cover offsets, year days,
 * range limits, exact durations and the text forms.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/date_time.hpp"
#include "support/scoped_time_zone.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

using testing::ScopedTimeZone;

// The expected text has no zone mark. The test compares it as it stands with the local value and
// with a Z added to the UTC value, so one row serves both.
struct CarryCase {
    int year, month, day, hour, minute, second, millisecond, microsecond;
    const char* expected;
};

class DateTimeCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(DateTimeCarry, OutOfRangeComponentsCarryOverInBothZones) {
    // None of the expected times falls in an hour that Madrid skips or repeats, so the local and
    // UTC texts agree apart from the Z.
    ScopedTimeZone zone("Europe/Madrid");
    const CarryCase c = GetParam();
    EXPECT_EQ(DateTime::local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond,
                              c.microsecond)
                  .toString(),
              c.expected);
    EXPECT_EQ(DateTime::utc(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond,
                            c.microsecond)
                  .toString(),
              std::string(c.expected) + "Z");
}

// Month 0 of 2026 is December 2025, and second -1 of its first day gives 30 November, 23:59:59.
// Month -13 goes back 13 months further, to November 2024. In 10:61:60 the 60 seconds make a 62nd
// minute, hence 11:02.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeCarry,
    ::testing::Values(CarryCase{2026, 1, 32, 0, 0, 0, 0, 0, "2026-02-01 00:00:00.000"},
                      CarryCase{2026, 3, 10, 24, 0, 0, 0, 0, "2026-03-11 00:00:00.000"},
                      CarryCase{2026, 13, 1, 0, 0, 0, 0, 0, "2027-01-01 00:00:00.000"},
                      CarryCase{2026, 1, 0, 0, 0, 0, 0, 0, "2025-12-31 00:00:00.000"},
                      CarryCase{2024, 2, 30, 0, 0, 0, 0, 0, "2024-03-01 00:00:00.000"},
                      CarryCase{2026, 5, 1, 10, 61, 60, 0, 0, "2026-05-01 11:02:00.000"},
                      CarryCase{2026, 0, 1, 0, 0, -1, 0, 0, "2025-11-30 23:59:59.000"},
                      CarryCase{2026, -13, 1, 0, 0, 0, 0, 0, "2024-11-01 00:00:00.000"},
                      CarryCase{2026, 12, 31, 23, 59, 59, 999, 1000, "2027-01-01 00:00:00.000"},
                      CarryCase{2026, 1, 1, 0, 0, 0, -1, 0, "2025-12-31 23:59:59.999"},
                      CarryCase{2026, 3, 1, 0, 0, 0, 0, -1, "2026-02-28 23:59:59.999999"},
                      CarryCase{2026, 6, 1, 0, 0, 0, 2500, 0, "2026-06-01 00:00:02.500"}));

TEST(DateTime, ComponentsWeekdayAndSubSecondParts) {
    const DateTime t = DateTime::utc(2026, 12, 15, 4, 12, 58, 7, 9);
    EXPECT_EQ(t.year(), 2026);
    EXPECT_EQ(t.month(), 12);
    EXPECT_EQ(t.day(), 15);
    EXPECT_EQ(t.hour(), 4);
    EXPECT_EQ(t.minute(), 12);
    EXPECT_EQ(t.second(), 58);
    EXPECT_EQ(t.millisecond(), 7);
    EXPECT_EQ(t.microsecond(), 9);
    EXPECT_EQ(t.weekday(), 2);  // Tuesday
    // Sunday is 7 and Monday is 1, which pins both ends of the week's numbering.
    EXPECT_EQ(DateTime::utc(2026, 12, 20).weekday(), 7);
    EXPECT_EQ(DateTime::utc(2026, 12, 21).weekday(), 1);
    EXPECT_EQ(DateTime::utc(2026, 1, 1, 0, 0, 0, 1500).toString(), "2026-01-01 00:00:01.500Z");
    // One microsecond before the epoch has to round down to the previous second. Rounding towards
    // zero would leave second 0 of 1970 with a negative remainder.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1, true).toString(),
              "1969-12-31 23:59:59.999999Z");
}

TEST(DateTime, EqualityNeedsSameInstantAndKindOrderingComparesInstants) {
    ScopedTimeZone zone("Europe/Madrid");
    const DateTime local = DateTime::local(2026, 6, 1, 12);
    const DateTime utc = local.toUtc();
    // Equality looks at the kind as well as the instant, while the ordering looks at the instant
    // alone. So two values can be unequal under == and still compare as equal under <=>;
    // isAtSameMomentAs is the test for the instant.
    EXPECT_NE(local, utc);
    EXPECT_TRUE(local.isAtSameMomentAs(utc));
    // Madrid is two hours ahead in June, so noon there is 10:00 UTC.
    EXPECT_EQ(utc.hour(), 10);
    EXPECT_EQ(local, utc.toLocal());
    EXPECT_TRUE(std::is_eq(local <=> utc));
    EXPECT_LT(local, local + 1us);
    EXPECT_GT(utc, local - 1h);
    EXPECT_EQ((local + 90min) - local, 90min);
    EXPECT_EQ(local.timeZoneOffset(), 2h);
    EXPECT_EQ(DateTime::local(2026, 1, 1).timeZoneOffset(), 1h);
}

TEST(DateTime, FieldsCarryTheOffsetAtTheInstant) {
    // Newfoundland: 3:30 behind UTC in winter, 2:30 in summer.
    ScopedTimeZone zone("America/St_Johns");
    const DateTime summer = DateTime::local(2026, 7, 1, 23, 45);
    const DateTime::Fields f = summer.fields();
    // Offsets are negative west of UTC and keep their half hour; one held in whole hours would
    // fail here.
    EXPECT_EQ(f.offset, -(2h + 30min));
    EXPECT_EQ(f.offset, summer.timeZoneOffset());
    // 23:45 plus 2:30 is 02:15 on the next day.
    EXPECT_EQ(summer.toUtc().hour(), 2);
    EXPECT_EQ(summer.toUtc().fields().offset, 0s);
    // The offset follows the value's own date, so a January value differs from the July one in the
    // same zone.
    EXPECT_EQ(DateTime::local(2026, 1, 1).fields().offset, -(3h + 30min));
    // UTC components before 1970, weekday included.
    const DateTime::Fields old = DateTime::utc(1969, 12, 31, 23, 59, 59).fields();
    // This is one second before the epoch, so the day count must round down to -1, a Wednesday.
    // Rounding towards zero would give day 0, Thursday 1 January 1970.
    EXPECT_EQ(old.year, 1969);
    EXPECT_EQ(old.day, 31);
    EXPECT_EQ(old.second, 59);
    EXPECT_EQ(old.weekday, 3);  // Wednesday
    EXPECT_EQ(old.yearDay, 365);
}

TEST(DateTime, YearDayIsTheCalendarDayInTheValuesOwnZone) {
    ScopedTimeZone zone("Europe/Madrid");
    // Year days count from 1, so the last day of a leap year is 366. The value is UTC, so the
    // Madrid zone set above does not move it.
    EXPECT_EQ(DateTime::utc(2024, 12, 31, 23).fields().yearDay, 366);
    // 2100 is not a leap year, which gives 31 + 28 + 1 = 60; 2000 is one, as it divides by 400,
    // which gives 61.
    EXPECT_EQ(DateTime::utc(2100, 3, 1).fields().yearDay, 60);
    EXPECT_EQ(DateTime::utc(2000, 3, 1).fields().yearDay, 61);
    // 23:00 UTC on 31 December is already 1 January in Madrid.
    EXPECT_EQ(DateTime::utc(2024, 12, 31, 23).toLocal().fields().yearDay, 1);
    // At 22:30 UTC it is still 30 June, day 181. The local date gives 182, so a count taken from
    // the UTC day would show up.
    EXPECT_EQ(DateTime::local(2026, 7, 1, 0, 30).fields().yearDay, 182);
}

TEST(DateTime, ComponentsBeyondTheRepresentableRangeThrow) {
    constexpr int most = std::numeric_limits<int>::max();
    EXPECT_THROW(DateTime::utc(most), std::out_of_range);
    EXPECT_THROW(DateTime::local(most), std::out_of_range);
    EXPECT_THROW(DateTime::utc(-most), std::out_of_range);
    // tryParse reports a year out of range by an empty optional, where the builders above throw.
    EXPECT_FALSE(DateTime::tryParse("999999-01-01").has_value());
}

// Madrid, 2026: the clocks jump from 02:00 to 03:00 on 29 March and go back from 03:00 to
// 02:00 on 25 October.
struct ReadingCase {
    // The table is built before a test sets its zone, so the expected instant is given in UTC,
    // which no zone setting changes.
    int month, day, hour, minute, second, millisecond;
    DateTime expectedUtc;
    const char* expectedText;
};

class ChangedHours : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ChangedHours, ComponentsResolveToOneInstantWhateverWasConvertedBefore) {
    ScopedTimeZone zone("Europe/Madrid");
    const ReadingCase& c = GetParam();
    // 01:30 UTC is half an hour after the autumn change, so Madrid must read 02:30. If the zone
    // rules are not in effect, the test stops here instead of failing row by row for the wrong
    // reason.
    ASSERT_EQ(DateTime::utc(2026, 10, 25, 1, 30).toLocal().hour(), 2) << "no autumn change";
    // mktime resolves these readings by the offset of whatever it converted last: leave
    // each side of each change behind, by reading an instant and by building one.
    const std::vector<std::pair<const char*, std::function<void()>>> before = {
        {"second pass read", [] { DateTime::utc(2026, 10, 25, 1, 30).toLocal().fields(); }},
        {"first pass read", [] { DateTime::utc(2026, 10, 25, 0, 30).toLocal().fields(); }},
        {"winter built", [] { DateTime::local(2026, 1, 15, 12); }},
        {"summer built", [] { DateTime::local(2026, 7, 15, 12); }},
        {"after the jump read", [] { DateTime::utc(2026, 3, 29, 1, 30).toLocal().fields(); }},
        {"before the jump read", [] { DateTime::utc(2026, 3, 29, 0, 30).toLocal().fields(); }},
    };
    for (const auto& [name, convert] : before) {
        // Must stay directly before the build: another local conversion in between would replace
        // the leftover state that this round is meant to test.
        convert();
        const DateTime built =
            DateTime::local(2026, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
        // The instant is compared as well as the text because 02:30 on 25 October happens twice
        // and prints the same both times.
        EXPECT_EQ(built.toUtc(), c.expectedUtc) << "after " << name << ": " << built.toString();
        EXPECT_EQ(built.toString(), c.expectedText) << "after " << name;
        EXPECT_FALSE(built.isUtc());
    }
}

// The repeated 02:30 on 25 October takes the summer offset of two hours, giving 00:30 UTC; the
// second pass would be 01:30 UTC. The missing 02:30 on 29 March takes the winter offset of one
// hour, giving 01:30 UTC, which then reads 03:30. Components carry over first, so 01:90 on that
// day becomes 02:30 and is moved in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedHours,
    ::testing::Values(
        // Repeated: the first pass, in summer time.
        ReadingCase{10, 25, 2, 30, 0, 0, DateTime::utc(2026, 10, 25, 0, 30),
                    "2026-10-25 02:30:00.000"},
        ReadingCase{10, 25, 2, 0, 0, 0, DateTime::utc(2026, 10, 25, 0, 0),
                    "2026-10-25 02:00:00.000"},
        ReadingCase{10, 25, 2, 59, 59, 999, DateTime::utc(2026, 10, 25, 0, 59, 59, 999),
                    "2026-10-25 02:59:59.999"},
        // Carried over into the repeated hour.
        ReadingCase{10, 24, 26, 30, 0, 0, DateTime::utc(2026, 10, 25, 0, 30),
                    "2026-10-25 02:30:00.000"},
        // Just outside it, one reading each.
        ReadingCase{10, 25, 1, 59, 0, 0, DateTime::utc(2026, 10, 24, 23, 59),
                    "2026-10-25 01:59:00.000"},
        ReadingCase{10, 25, 3, 0, 0, 0, DateTime::utc(2026, 10, 25, 2), "2026-10-25 03:00:00.000"},
        // Missing: moved forward by the hour the clocks jumped.
        ReadingCase{3, 29, 2, 30, 0, 0, DateTime::utc(2026, 3, 29, 1, 30),
                    "2026-03-29 03:30:00.000"},
        ReadingCase{3, 29, 2, 0, 0, 0, DateTime::utc(2026, 3, 29, 1), "2026-03-29 03:00:00.000"},
        ReadingCase{3, 29, 1, 90, 0, 0, DateTime::utc(2026, 3, 29, 1, 30),
                    "2026-03-29 03:30:00.000"},
        ReadingCase{3, 29, 1, 59, 59, 999, DateTime::utc(2026, 3, 29, 0, 59, 59, 999),
                    "2026-03-29 01:59:59.999"},
        ReadingCase{3, 29, 3, 0, 0, 0, DateTime::utc(2026, 3, 29, 1), "2026-03-29 03:00:00.000"},
        // Ordinary days and the midnight before the jump.
        ReadingCase{3, 28, 24, 0, 0, 0, DateTime::utc(2026, 3, 28, 23), "2026-03-29 00:00:00.000"},
        ReadingCase{1, 5, 9, 0, 0, 0, DateTime::utc(2026, 1, 5, 8), "2026-01-05 09:00:00.000"},
        ReadingCase{7, 1, 9, 0, 0, 0, DateTime::utc(2026, 7, 1, 7), "2026-07-01 09:00:00.000"}));

TEST(DateTime, ExactDurationsAcrossDaylightSavingChange) {
    ScopedTimeZone zone("Europe/Madrid");
    // The clocks go forward from 02:00 to 03:00 on 29 March 2026.
    const DateTime midnight = DateTime::local(2026, 3, 29);
    // Adding a duration counts elapsed time. This day has 23 hours, so 24 hours after its midnight
    // is 01:00 on the next day.
    const DateTime plusDay = midnight + 24h;
    EXPECT_EQ(plusDay.toString(), "2026-03-30 01:00:00.000");
    EXPECT_EQ(DateTime::local(2026, 3, 30) - midnight, 23h);
    // Building from components names the wall-clock time.
    EXPECT_EQ(DateTime::local(2026, 3, 29, 24).toString(), "2026-03-30 00:00:00.000");
}

TEST(DateTime, LogTimeStampForm) {
    EXPECT_EQ(DateTime::local(2026, 7, 4, 5, 6, 7, 8).toString(), "2026-07-04 05:06:07.008");
    // The microseconds add three digits only when they are not zero; the milliseconds are printed
    // even as 000.
    EXPECT_EQ(DateTime::local(2026, 7, 4, 5, 6, 7, 8, 90).toString(), "2026-07-04 05:06:07.008090");
    // Year 99 is taken as it is, not as 1999, and padded to four digits.
    EXPECT_EQ(DateTime::local(99, 1, 1).toString().substr(0, 5), "0099-");
}

TEST(DateTime, DurationText) {
    // 205 s is 3 min 25 s. Hours are neither padded nor turned into days, the fraction has six
    // digits, and a negative duration gets a single sign in front.
    EXPECT_EQ(durationToString(205s), "0:03:25.000000");
    EXPECT_EQ(durationToString(26h + 1us), "26:00:00.000001");
    EXPECT_EQ(durationToString(-1500ms), "-0:00:01.500000");
}

}  // namespace
}  // namespace melvora

namespace melvora {
namespace {

TEST(DateTimeParse, AcceptsIsoFormsAndCarriesOver) {
    // Text without a zone becomes a local time; Z or an offset gives a UTC value, and the offset
    // itself is not kept. 10:00 at +02:00 is 08:00Z, and 10:00 at -0130 is 11:30Z. A seventh
    // fraction digit is cut off, not rounded. 30 February 2026 is 2 March, and its hour 24 makes
    // it 3 March.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2026-03-29", "2026-03-29 00:00:00.000"},
        {"20260329T083000", "2026-03-29 08:30:00.000"},
        {"1970-01-01 08", "1970-01-01 08:00:00.000"},
        {"1970-01-01 0830", "1970-01-01 08:30:00.000"},
        {"1970-01-01 08:30:45.1234567", "1970-01-01 08:30:45.123456"},
        {"1970-01-01 08:30:45,5", "1970-01-01 08:30:45.500"},
        {"2026-02-30 24:00", "2026-03-03 00:00:00.000"},
        {"2026-01-01T10:00:00Z", "2026-01-01 10:00:00.000Z"},
        {"2026-01-01T10:00:00+02:00", "2026-01-01 08:00:00.000Z"},
        {"2026-01-01T10:00:00 -0130", "2026-01-01 11:30:00.000Z"},
        {"2026-01-01T10+01", "2026-01-01 09:00:00.000Z"},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = DateTime::tryParse(text);
        // Stops before the optional is read, since using an empty one is undefined.
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->toString(), expected) << text;
    }
}

TEST(DateTimeParse, RefusesMalformedText) {
    // Covers fields with a missing digit, separators with nothing after them, an unknown zone
    // letter and a stray character in front. Both parsers must refuse the same text, one with an
    // empty optional and the other by throwing.
    for (const char* text : {"", "2026-1-01", "1970-01-01 8", "1970-01-01 08:3",
                             "1970-01-01 08:30:", "2026-01-01T10:00:00X", "2026-01-01T",
                             "2026-01-01 10:00:00.", "2026-01-01 10:00 +2", "x2026-01-01"}) {
        EXPECT_FALSE(DateTime::tryParse(text).has_value()) << text;
        EXPECT_THROW(DateTime::parse(text), std::invalid_argument) << text;
    }
}

}  // namespace
}  // namespace melvora
