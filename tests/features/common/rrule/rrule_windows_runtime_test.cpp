/*
 * Evaluates each rule twice for the same zone and day, first on the runtime as it is and then
 * while a WindowsLocalTimeLimits object is alive, and expects equal results. One call of evaluate
 * covers a whole run, from parsing the text to the day's moments and four validity checks, and
 * DayResult holds the outcome for comparison. The last test compares with fixed values instead of
 * a first run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "features/common/rrule/rrule.hpp"
#include "moment.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/windows_local_time.hpp"

namespace melvora {
namespace {

using testing::Moment;
using testing::texts;
using testing::WindowsLocalTimeLimits;

// What a rule gives on one day: its moments and its verdict at a few times of that day.
struct DayResult {
    std::vector<std::string> moments;
    std::vector<bool> valid;

    bool operator==(const DayResult&) const = default;
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay in the same one as
// DayResult.
void PrintTo(const DayResult& r, std::ostream* out) {
    *out << r.moments.size() << " moments";
    for (const auto& m : r.moments) {
        *out << " " << m;
    }
    *out << "; valid";
    for (const bool v : r.valid) {
        *out << " " << v;
    }
}

DayResult evaluate(const char* text, const Moment& day) {
    // Parsing happens in here so that the dates in the rule text are also read under the limits in
    // the second run.
    const RRule rule = RRule::fromString(text);
    DayResult result{texts(rule.generateTodayLocalTimes(day.get())), {}};
    for (const auto& [hour, minute] :
         {std::pair{0, 30}, std::pair{8, 0}, std::pair{9, 30}, std::pair{23, 59}}) {
        // A fresh copy each time keeps the date and leaves the caller's day untouched.
        Moment at = day;
        at.hour = hour;
        at.minute = minute;
        at.millisecond = 500;
        result.valid.push_back(rule.isValidCurrentTime(at.get()));
    }
    return result;
}

struct RuleDayCase {
    const char* zone;
    const char* rule;
    Moment day;
};

void PrintTo(const RuleDayCase& c, std::ostream* out) {
    *out << c.zone << " " << c.rule << " on " << c.day.year << "-" << c.day.month << "-"
         << c.day.day;
}

class RRuleOnWindowsRuntime : public ::testing::TestWithParam<RuleDayCase> {};

// Days whose local hours reach before 1970 or beyond the year 3000 in UTC, and rules whose
// dates lie there, give on the Windows runtime what they give here.
TEST_P(RRuleOnWindowsRuntime, GivesWhatThisRuntimeGives) {
    const RuleDayCase& c = GetParam();
    testing::ScopedTimeZone zone(c.zone);
    // Has to run before the limits object exists, or both results would come from the limited
    // runtime.
    const DayResult direct = evaluate(c.rule, c.day);
    ASSERT_FALSE(direct.moments.empty()) << "a case that shows nothing";
    WindowsLocalTimeLimits windows;
    // Declared outside the macro below, because a variable declared within its statement would not
    // be visible afterwards.
    std::optional<DayResult> limited;
    ASSERT_NO_THROW(limited = evaluate(c.rule, c.day));
    EXPECT_EQ(*limited, direct);
    EXPECT_GT(WindowsLocalTimeLimits::refused(), 0) << "the case never met the limits";
}

constexpr auto madrid = "Europe/Madrid";
constexpr auto newYork = "America/New_York";
constexpr auto noEnd = "FREQ=DAILY;UNTIL=99991231T235959";
constexpr auto noEndHourly = "FREQ=HOURLY;BYHOUR=8,9,10;UNTIL=99991231T235959";
constexpr auto oldStart = "DTSTART=19000101T000000;FREQ=HOURLY;BYHOUR=0,8,9,23";
// The start is noon of the date in dayBefore, so on that day hour 0 lies before it and hour 23
// after it.
constexpr auto oldStartMinutes = "DTSTART:19691231T120000\nRRULE:FREQ=MINUTELY;BYHOUR=0,23";

const Moment monday{2026, 1, 5, 12};
// Midnight in Madrid on this day is 23:00 UTC on 31 December 1969.
const Moment firstDay{1970, 1, 1, 12};
const Moment dayBefore{1969, 12, 31, 12};
// New York is five hours behind UTC in winter: 18:00 on this day is 23:00 UTC, while 19:00 is
// already midnight UTC in the year 3001.
const Moment lastDay{3000, 12, 31, 12};
const Moment summerDay{2026, 7, 1, 12};

INSTANTIATE_TEST_SUITE_P(
    Cases, RRuleOnWindowsRuntime,
    ::testing::Values(RuleDayCase{madrid, noEnd, monday}, RuleDayCase{newYork, noEnd, monday},
                      RuleDayCase{madrid, noEndHourly, summerDay},
                      RuleDayCase{newYork, noEndHourly, summerDay},
                      RuleDayCase{madrid, oldStart, monday}, RuleDayCase{newYork, oldStart, monday},
                      RuleDayCase{madrid, "FREQ=HOURLY", firstDay},
                      RuleDayCase{newYork, "FREQ=HOURLY", firstDay},
                      RuleDayCase{madrid, oldStartMinutes, firstDay},
                      RuleDayCase{newYork, oldStartMinutes, dayBefore},
                      RuleDayCase{madrid, noEndHourly, dayBefore},
                      RuleDayCase{newYork, "FREQ=HOURLY;BYHOUR=0,8,9,18,19,23", lastDay},
                      RuleDayCase{madrid, noEnd, lastDay}));

TEST(RRuleOnWindowsRuntime, DatesWithoutEndAndBefore1970Parse) {
    for (const char* zoneName : {madrid, newYork}) {
        testing::ScopedTimeZone zone(zoneName);
        WindowsLocalTimeLimits windows;
        const RRule noEndRule = RRule::fromString(noEnd);
        EXPECT_EQ(noEndRule.until()->toString(), "9999-12-31 23:59:59.000") << zoneName;
        EXPECT_TRUE(noEndRule.isValidCurrentTime(DateTime::local(2026, 1, 5, 12)));
        const RRule old = RRule::fromString(oldStart);
        EXPECT_EQ(old.dtStart()->toString(), "1900-01-01 00:00:00.000") << zoneName;
        EXPECT_TRUE(old.isValidCurrentTime(DateTime::local(2026, 1, 5, 8, 30, 0, 250)));
        // Same time of day as the accepted one above, so the date, one day before DTSTART, is what
        // decides.
        EXPECT_FALSE(old.isValidCurrentTime(DateTime::local(1899, 12, 31, 8, 30, 0, 250)));
    }
}

}  // namespace
}  // namespace melvora
