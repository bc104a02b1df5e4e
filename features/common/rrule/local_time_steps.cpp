#include "features/common/rrule/wall_clock.hpp"

#include <algorithm>
#include <optional>

namespace melvora {

namespace {

constexpr std::int64_t microsPerSecond = 1'000'000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t offsetMicros(std::chrono::seconds offset) {
    return Microseconds(offset).count();
}

std::chrono::seconds localOffsetAt(std::int64_t micros) {
    return DateTime::fromMicrosecondsSinceEpoch(micros).timeZoneOffset();
}

// Microseconds since the epoch of the components read as UTC: the wall clock as a number.
std::int64_t wallMicros(int year, int month, int day, int hour, int minute, int second,
                        int millisecond = 0, int microsecond = 0) {
    return DateTime::utc(year, month, day, hour, minute, second, millisecond, microsecond)
        .microsecondsSinceEpoch();
}

}  // namespace

WallClock wallClockOf(const DateTime& value) {
    const std::chrono::seconds offset = value.timeZoneOffset();
    const std::int64_t seconds =
        floorDiv(value.microsecondsSinceEpoch(), microsPerSecond) + offset.count();
    const std::int64_t days = floorDiv(seconds, 86400);
    const std::int64_t secondOfDay = seconds - days * 86400;

    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

    return WallClock{year, month, day, static_cast<int>(secondOfDay / 3600),
                     static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60),
                     // 1970-01-01 was a Thursday.
                     static_cast<int>(days - floorDiv(days + 3, 7) * 7 + 3) + 1, offset};
}

namespace {

constexpr std::int64_t microsPerDay = 86'400 * microsPerSecond;

// The two readings of a wall clock: with the offsets in force a day before and a day after
// it (no zone changes its clocks twice within two days). Either may not show the wall
// clock, and they are the same reading where no change is near.
struct Readings {
    std::chrono::seconds offsets[2];

    explicit Readings(std::int64_t wall)
        : offsets{localOffsetAt(wall - microsPerDay), localOffsetAt(wall + microsPerDay)} {}
};

DateTime readingIn(std::int64_t wall, std::chrono::seconds offset) {
    return DateTime::fromMicrosecondsSinceEpoch(wall - offsetMicros(offset));
}

bool shows(const DateTime& reading, std::chrono::seconds offset) {
    return reading.timeZoneOffset() == offset;
}

// The earliest reading that shows the wall clock and is later than `after` (any when
// `after` is not given); none inside a skipped hour.
std::optional<DateTime> earliestShowing(std::int64_t wall, const Readings& readings,
                                        const std::optional<DateTime>& after) {
    std::optional<DateTime> earliest;
    for (const std::chrono::seconds offset : readings.offsets) {
        const DateTime reading = readingIn(wall, offset);
        if (shows(reading, offset) && (!after || reading.isAfter(*after)) &&
            (!earliest || reading.isBefore(*earliest))) {
            earliest = reading;
        }
    }
    return earliest;
}

// A wall clock that the clocks jumped over, moved forward by the jump: read with the
// smaller offset.
DateTime movedForward(std::int64_t wall, const Readings& readings) {
    return readingIn(wall, std::min(readings.offsets[0], readings.offsets[1]));
}

}  // namespace

DateTime localDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond) {
    const std::int64_t wall =
        wallMicros(year, month, day, hour, minute, second, millisecond, microsecond);
    const Readings readings(wall);
    if (const auto reading = earliestShowing(wall, readings, std::nullopt)) {
        return *reading;
    }
    return movedForward(wall, readings);
}

DateTime localDateTimeInOffset(std::chrono::seconds offset, int year, int month, int day, int hour,
                               int minute, int second, int millisecond, int microsecond) {
    const std::int64_t wall =
        wallMicros(year, month, day, hour, minute, second, millisecond, microsecond);
    const DateTime reading = readingIn(wall, offset);
    if (shows(reading, offset)) {
        return reading;
    }
    return localDateTime(year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime localDateTimeAfter(const DateTime& after, std::chrono::seconds afterOffset, int year,
                            int month, int day, int hour, int minute, int second) {
    const std::int64_t wall = wallMicros(year, month, day, hour, minute, second);
    // The usual case: the reading in the offset of `after`, with no change in between.
    const DateTime sameOffset = readingIn(wall, afterOffset);
    if (sameOffset.isAfter(after) && shows(sameOffset, afterOffset)) {
        return sameOffset;
    }
    const Readings readings(wall);
    if (const auto reading = earliestShowing(wall, readings, after)) {
        return *reading;
    }
    const DateTime forward = movedForward(wall, readings);
    return forward.isAfter(after) ? forward : after.toLocal().add(std::chrono::seconds(1));
}

DateTime localDateTimeAfter(const DateTime& after, int year, int month, int day, int hour,
                            int minute, int second) {
    return localDateTimeAfter(after, after.toLocal().timeZoneOffset(), year, month, day, hour,
                              minute, second);
}

}  // namespace melvora
