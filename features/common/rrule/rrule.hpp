#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "features/common/rrule/rrule_frequency.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// A rule text, integer or date-time that does not have the accepted form. what() is the
// message, e.g. "Invalid format: FREQ=DAILY;".
class RRuleFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A recurrence rule in a subset of the iCalendar RRULE syntax, evaluated one day at a
// time. Immutable; only fromString makes one.
class RRule {
public:
    // Ascending, without duplicates. Values are not range-checked.
    using IntSet = std::set<std::int64_t>;

    // Parses e.g. "FREQ=HOURLY;BYHOUR=9,10,11" or "DTSTART:20240101T000000\nRRULE:FREQ=DAILY".
    // Throws RRuleFormatError for a malformed part, frequency, integer or date-time, and
    // std::runtime_error("Frequency is not set") when no FREQ part is present. Logs nothing.
    static RRule fromString(std::string_view text);

    const std::optional<DateTime>& dtStart() const noexcept { return dtStart_; }
    const std::optional<DateTime>& until() const noexcept { return until_; }
    RRuleFrequency frequency() const noexcept { return frequency_; }
    // Most moments computed for one day.
    std::int64_t count() const noexcept { return count_; }
    std::int64_t interval() const noexcept { return interval_; }
    const IntSet& byHour() const noexcept { return byHour_; }
    const IntSet& byMinute() const noexcept { return byMinute_; }
    const IntSet& bySecond() const noexcept { return bySecond_; }
    // Weekdays, Monday 1 to Sunday 7.
    const IntSet& byDay() const noexcept { return byDay_; }
    const IntSet& byMonthDay() const noexcept { return byMonthDay_; }
    const IntSet& byYearDay() const noexcept { return byYearDay_; }
    const IntSet& byMonth() const noexcept { return byMonth_; }
    // 1 (Monday) or 7 (Sunday); recorded only.
    std::int64_t wkst() const noexcept { return wkst_; }

    // The rule's local moments from the start of `now`'s date up to the next local midnight,
    // in the order generated, at most count() of them (a daily rule may add the next
    // midnight beyond that). Without `now`, the clock's current time. Never more than one
    // moment per second of the day.
    std::vector<DateTime> generateTodayLocalTimes(std::optional<DateTime> now = std::nullopt) const;

    // False at or before dtStart and at or after until; true for a daily rule on one of its
    // byDay weekdays; otherwise true when `moment` lies between today's first and last
    // moment, both included, unless, truncated to the frequency (hour for hourly, minute for
    // minutely, sub-second parts kept), it equals an occurrence truncated the same way.
    bool isValidCurrentTime(const DateTime& moment) const;

private:
    RRule() = default;

    bool dateMatchesCriteria(const DateTime& moment) const;
    bool dateMatchesCriteria(const DateTime& moment, const DateTime::Fields& momentFields) const;
    // Always later than `current`.
    DateTime getNextAdjustedDate(const DateTime& current, const DateTime& dayStart) const;
    DateTime getNextAdjustedDate(const DateTime& current, const DateTime::Fields& currentFields,
                                 const DateTime::Fields& dayStartFields) const;

    static RRuleFrequency parseFrequency(std::string_view text);
    static IntSet parseDaysOfWeek(std::string_view value);

    std::optional<DateTime> dtStart_;
    std::optional<DateTime> until_;
    RRuleFrequency frequency_ = RRuleFrequency::daily;
    std::int64_t count_ = 1440;
    std::int64_t interval_ = 1;
    IntSet byHour_;
    IntSet byMinute_;
    IntSet bySecond_;
    IntSet byDay_;
    IntSet byMonthDay_;
    IntSet byYearDay_;
    IntSet byMonth_;
    std::int64_t wkst_ = 1;
};

}  // namespace melvora
