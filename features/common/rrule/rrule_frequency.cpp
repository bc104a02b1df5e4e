#include "features/common/rrule/rrule_frequency.hpp"

#include "features/common/rrule/date_time_extension.hpp"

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
    return "RRuleFrequency." + std::to_string(static_cast<int>(frequency));
}

DateTime nextDate(RRuleFrequency frequency, const DateTime& current, const DateTime& start) {
    const DateTime& c = current;
    const DateTime& s = start;
    switch (frequency) {
        case RRuleFrequency::secondly:
            return localDateTimeAfter(c, c.year(), c.month(), c.day(), c.hour(), c.minute(),
                                      c.second() + 1);
        case RRuleFrequency::minutely:
            return localDateTimeAfter(c, c.year(), c.month(), c.day(), c.hour(), c.minute() + 1,
                                      s.second());
        case RRuleFrequency::hourly:
            return localDateTimeAfter(c, c.year(), c.month(), c.day(), c.hour() + 1, s.minute(),
                                      s.second());
        case RRuleFrequency::daily:
            return localDateTimeAfter(c, c.year(), c.month(), c.day() + 1, s.hour(), s.minute(),
                                      s.second());
        case RRuleFrequency::weekly:
            return localDateTimeAfter(c, c.year(), c.month(), c.day() + 7, s.hour(), s.minute(),
                                      s.second());
        case RRuleFrequency::monthly:
            return localDateTimeAfter(c, c.year(), c.month() + 1, s.day(), s.hour(), s.minute(),
                                      s.second());
        case RRuleFrequency::yearly:
            return localDateTimeAfter(c, c.year() + 1, s.month(), s.day(), s.hour(), s.minute(),
                                      s.second());
    }
    return localDateTimeAfter(c, c.year(), c.month(), c.day() + 1, s.hour(), s.minute(),
                              s.second());
}

}  // namespace melvora
