#include "features/common/rrule/date_time_extension.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace melvora {

namespace {

constexpr std::int64_t microsPerDay = 86'400'000'000;

// The value rebuilt in its own kind from its components, with minute and second replaced.
DateTime withMinuteAndSecond(const DateTime& value, int minute, int second) {
    const auto build = value.isUtc() ? &DateTime::utc : &DateTime::local;
    return build(value.year(), value.month(), value.day(), value.hour(), minute, second,
                 value.millisecond(), value.microsecond());
}

}  // namespace

int yearDay(const DateTime& value) {
    const DateTime newYear = DateTime::local(value.year());
    const std::int64_t micros = (value - newYear).count();
    // Whole days, remainder dropped (toward zero).
    return static_cast<int>(micros / microsPerDay) + 1;
}

DateTime beginningOfDay(const DateTime& value) {
    return DateTime::local(value.year(), value.month(), value.day());
}

DateTime begninningOfNextDay(const DateTime& value) {
    return beginningOfDay(value).add(std::chrono::hours(24));
}

DateTime localDateTimeAfter(const DateTime& after, int year, int month, int day, int hour,
                            int minute, int second) {
    // The platform resolves a repeated or skipped reading with the offset of whichever
    // conversion it made last, so its answer may even lie before `after`. The readings
    // that matter are those with the offset of the built value and the offset of `after`.
    const DateTime built = DateTime::local(year, month, day, hour, minute, second);
    const std::int64_t wall =
        DateTime::utc(year, month, day, hour, minute, second).microsecondsSinceEpoch();
    const std::chrono::seconds afterOffset = after.toLocal().timeZoneOffset();
    const std::chrono::seconds builtOffset = built.timeZoneOffset();
    // The usual case: the reading shows the components in the offset of `after`.
    if (built.isAfter(after) && builtOffset == afterOffset &&
        wall - built.microsecondsSinceEpoch() == Microseconds(afterOffset).count()) {
        return built;
    }
    const std::chrono::seconds offsets[] = {builtOffset, afterOffset};

    std::optional<DateTime> earliest;
    for (const std::chrono::seconds offset : offsets) {
        const DateTime reading =
            DateTime::fromMicrosecondsSinceEpoch(wall - Microseconds(offset).count());
        const bool shows = reading.timeZoneOffset() == offset;
        if (shows && reading.isAfter(after) && (!earliest || reading.isBefore(*earliest))) {
            earliest = reading;
        }
    }
    if (!earliest) {
        // No reading after `after` shows these components: the clocks jumped over them
        // (moving forward by the jump is reading them with the smaller offset), or they lie
        // before `after`.
        const DateTime forward = DateTime::fromMicrosecondsSinceEpoch(
            wall - Microseconds(std::min(offsets[0], offsets[1])).count());
        earliest = forward.isAfter(after) ? forward : after.toLocal().add(std::chrono::seconds(1));
    }
    return *earliest;
}

std::string toISO8601AltString(const DateTime& value) {
    const int year = value.year();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04d-%02d-%02dT%02d:%02d:%02dZ", year < 0 ? "-" : "",
                  year < 0 ? -year : year, value.month(), value.day(), value.hour(), value.minute(),
                  value.second());
    return buffer;
}

DateTime adjustedDateInFrequency(const DateTime& value, RRuleFrequency frequency) {
    switch (frequency) {
        case RRuleFrequency::hourly:
            return withMinuteAndSecond(value, 0, 0);
        case RRuleFrequency::minutely:
            return withMinuteAndSecond(value, value.minute(), 0);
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
