/*
 * Takes DateTime values apart with fields() and rebuilds them from their own components. Day
 * boundaries are built as local midnights, while truncation keeps the value's kind and offset. The
 * recurrence code limits a day with the boundaries and compares moments by hour or minute with the
 * truncation.
 */
#include "features/common/rrule/date_time_extension.hpp"

#include <cstdio>

#include "platform/local_time.hpp"

namespace melvora {

namespace {

// The value rebuilt in its own kind from its components with the second, and the minute
// too when asked, set to 0.
DateTime truncated(const DateTime& value, bool minuteToo) {
    const DateTime::Fields w = value.fields();
    const int minute = minuteToo ? 0 : w.minute;
    if (value.isUtc()) {
        return DateTime::utc(w.year, w.month, w.day, w.hour, minute, 0, value.millisecond(),
                             value.microsecond());
    }
    // Rebuilding in the value's own offset keeps a time from the second pass of a repeated hour in
    // that pass; DateTime::local would move it to the first.
    return localDateTimeInOffset(w.offset, w.year, w.month, w.day, w.hour, minute, 0,
                                 value.millisecond(), value.microsecond());
}

}  // namespace

int yearDay(const DateTime& value) {
    return value.fields().yearDay;
}

DateTime beginningOfDay(const DateTime& value) {
    const DateTime::Fields w = value.fields();
    return DateTime::local(w.year, w.month, w.day);
}

DateTime begninningOfNextDay(const DateTime& value) {
    const DateTime::Fields w = value.fields();
    // A day past the end of the month carries over: 31 January gives day 32, which is 1 February.
    // Adding 24 hours instead would miss midnight when the clocks change.
    return DateTime::local(w.year, w.month, w.day + 1);
}

std::string toISO8601AltString(const DateTime& value) {
    const DateTime::Fields w = value.fields();
    char buffer[64];
    // The sign is written apart because %04d counts a minus in its width: year -5 gives "-0005",
    // not "-005".
    std::snprintf(buffer, sizeof buffer, "%s%04d-%02d-%02dT%02d:%02d:%02dZ", w.year < 0 ? "-" : "",
                  w.year < 0 ? -w.year : w.year, w.month, w.day, w.hour, w.minute, w.second);
    return buffer;
}

DateTime adjustedDateInFrequency(const DateTime& value, RRuleFrequency frequency) {
    switch (frequency) {
        case RRuleFrequency::hourly:
            return truncated(value, true);
        case RRuleFrequency::minutely:
            return truncated(value, false);
        default:
            return value;
    }
}

std::vector<DateTime> adjustDatesInFrequency(const std::vector<DateTime>& values,
                                             RRuleFrequency frequency) {
    std::vector<DateTime> adjusted;
    adjusted.reserve(values.size());
    for (const DateTime& value : values) {
        adjusted.push_back(adjustedDateInFrequency(value, frequency));
    }
    return adjusted;
}

}  // namespace melvora
