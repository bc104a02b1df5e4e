#include "platform/local_time.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/civil_calendar.hpp"

namespace melvora {

namespace {

constexpr std::int64_t microsPerSecond = 1'000'000;
constexpr std::int64_t cycleSeconds = 146'097 * civil::secondsPerDay;

std::atomic<LocalTimeConverter> installedConverter{nullptr};

LocalTimeConverter converter() noexcept {
    const LocalTimeConverter installed = installedConverter.load(std::memory_order_relaxed);
    return installed ? installed : &runtimeLocalTime;
}

// Local time minus UTC, in seconds, given the local reading of `seconds`.
std::int64_t offsetOf(const std::tm& local, std::int64_t seconds) {
    const std::int64_t days = civil::daysFromCivil(std::int64_t{local.tm_year} + 1900,
                                                   static_cast<unsigned>(local.tm_mon + 1),
                                                   static_cast<unsigned>(local.tm_mday));
    return ((days * 24 + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec - seconds;
}

// The offset at an instant the conversion refused, read whole cycles nearer to its range:
// later cycles for an instant before 1970, earlier ones after it. A cycle that has crossed
// the epoch without an answer ends the search.
std::int64_t offsetInNearestCycle(LocalTimeConverter convert, std::int64_t seconds) {
    const std::int64_t step = seconds < 0 ? cycleSeconds : -cycleSeconds;
    std::tm local{};
    for (std::int64_t shifted = seconds + step;; shifted += step) {
        if (convert(shifted, local)) {
            return offsetOf(local, shifted);
        }
        if ((step > 0) == (shifted >= 0)) {
            throw std::out_of_range("DateTime out of range");
        }
    }
}

std::int64_t offsetAt(std::int64_t seconds) {
    const LocalTimeConverter convert = converter();
    std::tm local{};
    if (convert(seconds, local)) {
        return offsetOf(local, seconds);
    }
    return offsetInNearestCycle(convert, seconds);
}

// The zone is in `offset` at the instant that shows the reading in that offset.
bool shows(std::int64_t wallSeconds, std::int64_t offset) {
    return offsetAt(wallSeconds - offset) == offset;
}

std::int64_t offsetOfReading(std::int64_t wallSeconds) {
    // No zone changes its clocks twice within two days, so the offsets in force a day
    // before and a day after the reading are the only candidates. The earlier one first:
    // where it shows the reading, that is the earliest instant that does (a jump forward
    // shows no reading twice).
    const std::int64_t before = offsetAt(wallSeconds - civil::secondsPerDay);
    if (shows(wallSeconds, before)) {
        return before;
    }
    const std::int64_t after = offsetAt(wallSeconds + civil::secondsPerDay);
    if (after != before && shows(wallSeconds, after)) {
        return after;
    }
    // Skipped by a jump forward: read with the offset from before the jump.
    return std::min(before, after);
}

// Whole seconds of a wall-clock reading without sub-second parts.
std::int64_t wallSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    return DateTime::utc(year, month, day, hour, minute, second).microsecondsSinceEpoch() /
           microsPerSecond;
}

DateTime readingIn(std::int64_t wallSeconds, std::int64_t offset) {
    return DateTime::fromMicrosecondsSinceEpoch((wallSeconds - offset) * microsPerSecond, false);
}

}  // namespace

bool runtimeLocalTime(std::int64_t secondsSinceEpoch, std::tm& local) noexcept {
    if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
        if (secondsSinceEpoch < std::numeric_limits<std::time_t>::min() ||
            secondsSinceEpoch > std::numeric_limits<std::time_t>::max()) {
            return false;
        }
    }
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
#ifdef _WIN32
    return localtime_s(&local, &t) == 0;
#else
    return localtime_r(&t, &local) != nullptr;
#endif
}

LocalTimeConverter setLocalTimeConverter(LocalTimeConverter converter) noexcept {
    return installedConverter.exchange(converter);
}

std::chrono::seconds localOffsetAt(std::int64_t secondsSinceEpoch) {
    return std::chrono::seconds(offsetAt(secondsSinceEpoch));
}

DateTime::Fields localFieldsAt(std::int64_t secondsSinceEpoch) {
    const LocalTimeConverter convert = converter();
    std::tm local{};
    if (convert(secondsSinceEpoch, local)) {
        return DateTime::Fields{local.tm_year + 1900,
                                local.tm_mon + 1,
                                local.tm_mday,
                                local.tm_hour,
                                local.tm_min,
                                local.tm_sec,
                                local.tm_wday == 0 ? 7 : local.tm_wday,
                                std::chrono::seconds(offsetOf(local, secondsSinceEpoch)),
                                local.tm_yday + 1};
    }
    const std::int64_t offset = offsetInNearestCycle(convert, secondsSinceEpoch);
    return civil::fieldsOfWall(secondsSinceEpoch + offset, std::chrono::seconds(offset));
}

std::chrono::seconds localOffsetOfReading(std::int64_t wallSeconds) {
    return std::chrono::seconds(offsetOfReading(wallSeconds));
}

DateTime localDateTimeInOffset(std::chrono::seconds offset, int year, int month, int day, int hour,
                               int minute, int second, int millisecond, int microsecond) {
    const DateTime wall =
        DateTime::utc(year, month, day, hour, minute, second, millisecond, microsecond);
    const std::int64_t wallSeconds =
        civil::floorDiv(wall.microsecondsSinceEpoch(), microsPerSecond);
    if (shows(wallSeconds, offset.count())) {
        return wall.subtract(offset).toLocal();
    }
    return DateTime::local(year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime localDateTimeAfter(const DateTime& after, std::chrono::seconds afterOffset, int year,
                            int month, int day, int hour, int minute, int second) {
    const std::int64_t wall = wallSecondsOf(year, month, day, hour, minute, second);
    // The usual case: the reading in the offset of `after`, with no change in between.
    if (shows(wall, afterOffset.count())) {
        if (const DateTime sameOffset = readingIn(wall, afterOffset.count());
            sameOffset.isAfter(after)) {
            return sameOffset;
        }
    }
    // The first pass, or the skipped reading moved forward, while it is still ahead.
    if (const DateTime first = readingIn(wall, offsetOfReading(wall)); first.isAfter(after)) {
        return first;
    }
    // Past the first pass: the second pass of a repeated reading, in the offset in force on
    // the other side of the change (no zone changes its clocks twice within two days).
    std::optional<DateTime> earliest;
    for (const std::int64_t shift : {-civil::secondsPerDay, civil::secondsPerDay}) {
        const std::int64_t offset = offsetAt(wall + shift);
        if (!shows(wall, offset)) {
            continue;
        }
        const DateTime reading = readingIn(wall, offset);
        if (reading.isAfter(after) && (!earliest || reading.isBefore(*earliest))) {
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
