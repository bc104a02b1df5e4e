#pragma once

#include <string>
#include <vector>

#include "features/common/rrule/rrule_frequency.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// Day of the year, 1-based: whole days of exact time since local 1 January 00:00 of the
// value's year, plus 1. Being exact, a moment in the first hour after midnight in summer
// time counts one day less than the calendar says.
int yearDay(const DateTime& value);

// Local midnight at the start of the value's date (its own year, month and day).
DateTime beginningOfDay(const DateTime& value);

// beginningOfDay plus exactly 86400 seconds: 23:00 of the same date on a day that gains an
// hour, 01:00 of the next date on a day that loses one.
DateTime begninningOfNextDay(const DateTime& value);

// "YYYY-MM-DDThh:mm:ssZ" from the value's own components, not converted to UTC, no fraction.
std::string toISO8601AltString(const DateTime& value);

// Hourly: minute and second set to 0; minutely: second set to 0; any other frequency: the
// value itself. Milliseconds, microseconds and the kind stay.
DateTime adjustedDateInFrequency(const DateTime& value, RRuleFrequency frequency);

// adjustedDateInFrequency of each element, in order.
std::vector<DateTime> adjustDatesInFrequency(const std::vector<DateTime>& values,
                                             RRuleFrequency frequency);

}  // namespace melvora
