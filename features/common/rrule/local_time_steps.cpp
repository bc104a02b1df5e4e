#include "features/common/rrule/local_time_steps.hpp"

#include <initializer_list>
#include <optional>

namespace melvora {

namespace {

// The local instant that shows the wall clock (given as if it were UTC) in `offset`, when
// the zone is in that offset then.
std::optional<DateTime> readingIn(const DateTime& wall, std::chrono::seconds offset) {
    const DateTime reading = wall.subtract(offset).toLocal();
    if (reading.timeZoneOffset() != offset) {
        return std::nullopt;
    }
    return reading;
}

}  // namespace

DateTime localDateTimeInOffset(std::chrono::seconds offset, int year, int month, int day, int hour,
                               int minute, int second, int millisecond, int microsecond) {
    const DateTime wall =
        DateTime::utc(year, month, day, hour, minute, second, millisecond, microsecond);
    if (const auto reading = readingIn(wall, offset)) {
        return *reading;
    }
    return DateTime::local(year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime localDateTimeAfter(const DateTime& after, std::chrono::seconds afterOffset, int year,
                            int month, int day, int hour, int minute, int second) {
    const DateTime wall = DateTime::utc(year, month, day, hour, minute, second);
    // The usual case: the reading in the offset of `after`, with no change in between.
    if (const auto sameOffset = readingIn(wall, afterOffset);
        sameOffset && sameOffset->isAfter(after)) {
        return *sameOffset;
    }
    // The first pass, or the skipped reading moved forward, while it is still ahead.
    const DateTime first = DateTime::local(year, month, day, hour, minute, second);
    if (first.isAfter(after)) {
        return first;
    }
    // Past the first pass: the second pass of a repeated reading, in the offset in force on
    // the other side of the change (no zone changes its clocks twice within two days).
    std::optional<DateTime> earliest;
    for (const auto shift : {std::chrono::hours(-24), std::chrono::hours(24)}) {
        const std::chrono::seconds offset = wall.add(shift).toLocal().timeZoneOffset();
        const auto reading = readingIn(wall, offset);
        if (reading && reading->isAfter(after) && (!earliest || reading->isBefore(*earliest))) {
            earliest = reading;
        }
    }
    return earliest ? *earliest : after.toLocal().add(std::chrono::seconds(1));
}

DateTime localDateTimeAfter(const DateTime& after, int year, int month, int day, int hour,
                            int minute, int second) {
    return localDateTimeAfter(after, after.toLocal().timeZoneOffset(), year, month, day, hour,
                              minute, second);
}

}  // namespace melvora
