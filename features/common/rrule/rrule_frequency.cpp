/*
 * Names frequencies as text and steps a local date-time forward by one unit of a frequency. The
 * short nextDate reads the components of both moments and hands them to the long one, which picks
 * the component to raise and leaves carry-over and clock changes to localDateTimeAfter.
 */
#include "features/common/rrule/rrule_frequency.hpp"

#include "platform/local_time.hpp"

namespace melvora {

std::string toString(RRuleFrequency frequency) {
    switch (frequency) {
        case RRuleFrequency::secondly:
            return "RRuleFrequency.secondly";
        case RRuleFrequency::minutely:
            return "RRuleFrequency.minutely";
        case RRuleFrequency::hourly:
            return "RRuleFrequency.hourly";
        case RRuleFrequency::daily:
            return "RRuleFrequency.daily";
        case RRuleFrequency::weekly:
            return "RRuleFrequency.weekly";
        case RRuleFrequency::monthly:
            return "RRuleFrequency.monthly";
        case RRuleFrequency::yearly:
            return "RRuleFrequency.yearly";
    }
    // Reached only by a value outside the enumerators, e.g. 9 gives "RRuleFrequency.9".
    return "RRuleFrequency." + std::to_string(static_cast<int>(frequency));
}

DateTime nextDate(RRuleFrequency frequency, const DateTime& current, const DateTime& start) {
    return nextDate(frequency, current, current.fields(), start.fields());
}

DateTime nextDate(RRuleFrequency frequency, const DateTime& current, const DateTime::Fields& c,
                  const DateTime::Fields& s) {
    // Takes components that may be out of range: an hourly step from 23:40:10 with a start at
    // 08:15:00 asks for 24:15:00, which is 00:15:00 the next day.
    const auto after = [&](int year, int month, int day, int hour, int minute, int second) {
        return localDateTimeAfter(current, c.offset, year, month, day, hour, minute, second);
    };
    switch (frequency) {
        case RRuleFrequency::secondly:
            return after(c.year, c.month, c.day, c.hour, c.minute, c.second + 1);
        case RRuleFrequency::minutely:
            return after(c.year, c.month, c.day, c.hour, c.minute + 1, s.second);
        case RRuleFrequency::hourly:
            return after(c.year, c.month, c.day, c.hour + 1, s.minute, s.second);
        case RRuleFrequency::daily:
            return after(c.year, c.month, c.day + 1, s.hour, s.minute, s.second);
        case RRuleFrequency::weekly:
            return after(c.year, c.month, c.day + 7, s.hour, s.minute, s.second);
        case RRuleFrequency::monthly:
            // The day comes from the start, so 31 January with a start on day 31 asks for 31
            // February, which carries into early March.
            return after(c.year, c.month + 1, s.day, s.hour, s.minute, s.second);
        case RRuleFrequency::yearly:
            return after(c.year + 1, s.month, s.day, s.hour, s.minute, s.second);
    }
    // A value outside the enumerators steps like daily.
    return after(c.year, c.month, c.day + 1, s.hour, s.minute, s.second);
}

}  // namespace melvora
