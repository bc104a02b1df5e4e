#pragma once

#include <string>
#include <vector>

#include "features/common/rrule/rrule_frequency.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// Day of the year of the value's own date, 1 January being 1.
int yearDay(const DateTime& value);

// Local midnight at the start of the value's date (its own year, month and day).
DateTime beginningOfDay(const DateTime& value);

// Local midnight at the start of the next date: 23 or 25 hours after beginningOfDay on the
// days the clocks change.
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
