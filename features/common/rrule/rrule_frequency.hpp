#pragma once

#include <string>

#include "platform/date_time.hpp"

namespace melvora {

// How far one step of a recurrence rule moves.
enum class RRuleFrequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };

// "RRuleFrequency.<value>", e.g. "RRuleFrequency.daily".
std::string toString(RRuleFrequency frequency);

// The local date-time one step of `frequency` after `current`: the components up to the
// stepped one come from `current` (the stepped one plus 1, or plus 7 days for weekly), the
// smaller ones from `start`, sub-second parts zero; out-of-range values carry over. Always
// later than `current`, also where the clocks change (see localDateTimeAfter in
// platform/local_time.hpp). Throws std::out_of_range only for dates the platform cannot
// represent.
DateTime nextDate(RRuleFrequency frequency, const DateTime& current, const DateTime& start);
// The same with the components of both moments already read.
DateTime nextDate(RRuleFrequency frequency, const DateTime& current,
                  const DateTime::Fields& currentFields, const DateTime::Fields& startFields);

}  // namespace melvora
