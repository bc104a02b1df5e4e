#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/date_time.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// Sets TZ for one test and restores the previous zone afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", old_.c_str(), 1);
        }
        ::tzset();
    }

private:
    std::string old_;
};

struct CarryCase {
    int year, month, day, hour, minute, second;
    const char* expected;
};

class DateTimeCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(DateTimeCarry, OutOfRangeComponentsCarryOverInBothZones) {
    ScopedTimeZone zone("Europe/Madrid");
    const CarryCase c = GetParam();
    EXPECT_EQ(DateTime::local(c.year, c.month, c.day, c.hour, c.minute, c.second).toString(),
              c.expected);
    EXPECT_EQ(DateTime::utc(c.year, c.month, c.day, c.hour, c.minute, c.second).toString(),
              std::string(c.expected) + "Z");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeCarry,
    ::testing::Values(CarryCase{2026, 1, 32, 0, 0, 0, "2026-02-01 00:00:00.000"},
                      CarryCase{2026, 3, 10, 24, 0, 0, "2026-03-11 00:00:00.000"},
                      CarryCase{2026, 13, 1, 0, 0, 0, "2027-01-01 00:00:00.000"},
                      CarryCase{2026, 1, 0, 0, 0, 0, "2025-12-31 00:00:00.000"},
                      CarryCase{2024, 2, 30, 0, 0, 0, "2024-03-01 00:00:00.000"},
                      CarryCase{2026, 5, 1, 10, 61, 60, "2026-05-01 11:02:00.000"},
                      CarryCase{2026, 0, 1, 0, 0, -1, "2025-11-30 23:59:59.000"}));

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
    EXPECT_EQ(DateTime::utc(2026, 12, 20).weekday(), 7);
    EXPECT_EQ(DateTime::utc(2026, 12, 21).weekday(), 1);
    EXPECT_EQ(DateTime::utc(2026, 1, 1, 0, 0, 0, 1500).toString(), "2026-01-01 00:00:01.500Z");
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1, true).toString(),
              "1969-12-31 23:59:59.999999Z");
}

TEST(DateTime, EqualityNeedsSameInstantAndKindOrderingComparesInstants) {
    ScopedTimeZone zone("Europe/Madrid");
    const DateTime local = DateTime::local(2026, 6, 1, 12);
    const DateTime utc = local.toUtc();
    EXPECT_NE(local, utc);
    EXPECT_TRUE(local.isAtSameMomentAs(utc));
    EXPECT_EQ(utc.hour(), 10);
    EXPECT_EQ(local, utc.toLocal());
    EXPECT_TRUE(std::is_eq(local <=> utc));
    EXPECT_LT(local, local + 1us);
    EXPECT_GT(utc, local - 1h);
    EXPECT_EQ((local + 90min) - local, 90min);
    EXPECT_EQ(local.timeZoneOffset(), 2h);
    EXPECT_EQ(DateTime::local(2026, 1, 1).timeZoneOffset(), 1h);
}

TEST(DateTime, ExactDurationsAcrossDaylightSavingChange) {
    ScopedTimeZone zone("Europe/Madrid");
    // The clocks go forward from 02:00 to 03:00 on 29 March 2026.
    const DateTime midnight = DateTime::local(2026, 3, 29);
    const DateTime plusDay = midnight + 24h;
    EXPECT_EQ(plusDay.toString(), "2026-03-30 01:00:00.000");
    EXPECT_EQ(DateTime::local(2026, 3, 30) - midnight, 23h);
    // Building from components names the wall-clock time.
    EXPECT_EQ(DateTime::local(2026, 3, 29, 24).toString(), "2026-03-30 00:00:00.000");
}

TEST(DateTime, LogTimeStampForm) {
    EXPECT_EQ(DateTime::local(2026, 7, 4, 5, 6, 7, 8).toString(), "2026-07-04 05:06:07.008");
    EXPECT_EQ(DateTime::local(2026, 7, 4, 5, 6, 7, 8, 90).toString(),
              "2026-07-04 05:06:07.008090");
    EXPECT_EQ(DateTime::local(99, 1, 1).toString().substr(0, 5), "0099-");
}

TEST(DateTime, DurationText) {
    EXPECT_EQ(durationToString(205s), "0:03:25.000000");
    EXPECT_EQ(durationToString(26h + 1us), "26:00:00.000001");
    EXPECT_EQ(durationToString(-1500ms), "-0:00:01.500000");
}

}  // namespace
}  // namespace melvora

namespace melvora {
namespace {

TEST(DateTimeParse, AcceptsIsoFormsAndCarriesOver) {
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
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->toString(), expected) << text;
    }
}

TEST(DateTimeParse, RefusesMalformedText) {
    for (const char* text : {"", "2026-1-01", "1970-01-01 8", "1970-01-01 08:3", "1970-01-01 08:30:",
                             "2026-01-01T10:00:00X", "2026-01-01T", "2026-01-01 10:00:00.",
                             "2026-01-01 10:00 +2", "x2026-01-01"}) {
        EXPECT_FALSE(DateTime::tryParse(text).has_value()) << text;
        EXPECT_THROW(DateTime::parse(text), std::invalid_argument) << text;
    }
}

}  // namespace
}  // namespace melvora
