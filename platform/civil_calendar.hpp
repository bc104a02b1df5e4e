#pragma once

#include <chrono>
#include <cstdint>

#include "platform/date_time.hpp"

// Proleptic Gregorian arithmetic shared by the date-time code of the platform layer.
namespace melvora::civil {

constexpr std::int64_t secondsPerDay = 86'400;

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept {
    return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a date (month 1..12).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The calendar reading of `wallSeconds` (a wall clock's seconds since the epoch, counted as
// if in UTC), with the offset it was read in.
inline DateTime::Fields fieldsOfWall(std::int64_t wallSeconds, std::chrono::seconds offset) {
    const std::int64_t days = floorDiv(wallSeconds, secondsPerDay);
    const std::int64_t secondOfDay = wallSeconds - days * secondsPerDay;
    // Years counted from 1 March, so that a leap day ends its year.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    return DateTime::Fields{
        static_cast<int>(year),
        month,
        day,
        static_cast<int>(secondOfDay / 3600),
        static_cast<int>(secondOfDay / 60 % 60),
        static_cast<int>(secondOfDay % 60),
        // 1970-01-01 was a Thursday.
        static_cast<int>(floorMod(days + 3, 7)) + 1,
        offset,
        static_cast<int>(days - daysFromCivil(year, 1, 1)) + 1,
    };
}

}  // namespace melvora::civil
