#pragma once

#include <string>
#include <vector>

#include "platform/date_time.hpp"

namespace melvora::testing {

// A date-time given by its components and built only when a test runs, so that a local
// value in a table of cases uses the zone that the test sets, not the one in force when
// the table is made.
struct Moment {
    int year;
    int month;
    int day;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int microsecond = 0;
    bool utcComponents = false;
    // Same instant, other kind.
    bool otherKind = false;

    DateTime get() const {
        const auto build = utcComponents ? &DateTime::utc : &DateTime::local;
        const DateTime value =
            build(year, month, day, hour, minute, second, millisecond, microsecond);
        if (!otherKind) {
            return value;
        }
        return value.isUtc() ? value.toLocal() : value.toUtc();
    }

    Moment inOtherKind() const {
        Moment copy = *this;
        copy.otherKind = !copy.otherKind;
        return copy;
    }
};

inline std::vector<std::string> texts(const std::vector<DateTime>& values) {
    std::vector<std::string> result;
    for (const DateTime& value : values) {
        result.push_back(value.toString());
    }
    return result;
}

}  // namespace melvora::testing
