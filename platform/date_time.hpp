#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melvora {

using Microseconds = std::chrono::microseconds;

// A point in time with microsecond precision, in local time (the machine's zone) or UTC.
// Building from components carries out-of-range values over (day 32 of January is
// 1 February, hour 24 is midnight of the next day); components and weekday are read in the
// value's own zone. Two values are equal when they name the same instant and are of the
// same kind; ordering compares instants only.
class DateTime {
public:
    // The epoch, UTC.
    DateTime() = default;

    // The local date-time that shows the given wall-clock reading, out-of-range components
    // carried over first. Where the clocks go back, the first pass through the repeated
    // hour (25 October 2026 02:30 in Madrid is 00:30 UTC, not 01:30 UTC); where they jump
    // forward, the skipped reading moved forward by the jump (29 March 2026 02:30 in Madrid
    // becomes 03:30). The answer depends only on the components and the zone's rules,
    // never on earlier conversions (mktime resolves both cases by whatever it converted
    // last). Years the C runtime's conversion refuses are read as platform/local_time.hpp
    // says. Throws std::out_of_range outside the representable range (about 292,000 years
    // around 1970).
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                          int second = 0, int millisecond = 0, int microsecond = 0);
    // As local, in UTC: pure arithmetic. Throws std::out_of_range as local does.
    static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                        int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc = false) {
        return DateTime(microseconds, isUtc);
    }
    static DateTime fromMillisecondsSinceEpoch(std::int64_t milliseconds, bool isUtc = false) {
        return DateTime(milliseconds * 1000, isUtc);
    }

    // ISO 8601 in basic or extended form: a date ("2026-03-29" or "20260329"), optionally
    // followed by " " or "T" and a time (hours, then optional minutes, seconds and a fraction
    // of which six digits count), optionally followed by "Z" or an offset (UTC result).
    // Out-of-range fields carry over. Throws std::invalid_argument("Invalid date format").
    static DateTime parse(std::string_view text);
    static std::optional<DateTime> tryParse(std::string_view text) noexcept;

    std::int64_t microsecondsSinceEpoch() const noexcept { return micros_; }
    // Truncated toward zero.
    std::int64_t millisecondsSinceEpoch() const noexcept { return micros_ / 1000; }
    bool isUtc() const noexcept { return utc_; }

    DateTime toUtc() const noexcept { return DateTime(micros_, true); }
    DateTime toLocal() const noexcept { return DateTime(micros_, false); }

    // All calendar components at once (one time-zone conversion instead of one per getter).
    struct Fields {
        int year;
        int month;
        int day;
        int hour;
        int minute;
        int second;
        int weekday;  // Monday 1 to Sunday 7
        // Local time minus UTC at the instant; zero for UTC values.
        std::chrono::seconds offset;
        // Calendar day of the year, 1 January being 1.
        int yearDay;
    };
    // Throws std::out_of_range only where no local reading can be had at the instant (see
    // platform/local_time.hpp).
    Fields fields() const;

    int year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const noexcept { return static_cast<int>(subSecondMicros() / 1000); }
    int microsecond() const noexcept { return static_cast<int>(subSecondMicros() % 1000); }
    // Monday 1 to Sunday 7.
    int weekday() const { return fields().weekday; }
    // Offset of local time from UTC at this instant; zero for UTC values. The same as
    // fields().offset, without the calendar arithmetic.
    std::chrono::seconds timeZoneOffset() const;

    // Exact durations: adding 24 hours across a daylight-saving change moves the wall clock
    // by 23 or 25 hours.
    DateTime add(Microseconds duration) const noexcept {
        return DateTime(micros_ + duration.count(), utc_);
    }
    DateTime subtract(Microseconds duration) const noexcept {
        return DateTime(micros_ - duration.count(), utc_);
    }
    Microseconds difference(const DateTime& other) const noexcept {
        return Microseconds(micros_ - other.micros_);
    }

    bool isBefore(const DateTime& other) const noexcept { return micros_ < other.micros_; }
    bool isAfter(const DateTime& other) const noexcept { return micros_ > other.micros_; }
    bool isAtSameMomentAs(const DateTime& other) const noexcept { return micros_ == other.micros_; }

    friend bool operator==(const DateTime& a, const DateTime& b) noexcept {
        return a.micros_ == b.micros_ && a.utc_ == b.utc_;
    }
    friend std::weak_ordering operator<=>(const DateTime& a, const DateTime& b) noexcept {
        return a.micros_ <=> b.micros_;
    }

    // "2026-12-15 04:12:58.123", with three more digits when the microseconds are not zero
    // and a trailing "Z" for UTC values. Local values in this form are the log time stamps.
    std::string toString() const;

private:
    DateTime(std::int64_t micros, bool isUtc) noexcept : micros_(micros), utc_(isUtc) {}
    static std::optional<DateTime> tryParseWithYearDigits(std::string_view text,
                                                          std::size_t yearDigits) noexcept;
    std::int64_t subSecondMicros() const noexcept {
        const std::int64_t rem = micros_ % 1'000'000;
        return rem < 0 ? rem + 1'000'000 : rem;
    }

    std::int64_t micros_ = 0;
    bool utc_ = true;
};

inline DateTime operator+(const DateTime& t, Microseconds d) noexcept {
    return t.add(d);
}
inline DateTime operator-(const DateTime& t, Microseconds d) noexcept {
    return t.subtract(d);
}
inline Microseconds operator-(const DateTime& a, const DateTime& b) noexcept {
    return a.difference(b);
}

// "H:MM:SS.ffffff", e.g. 0:03:25.000000; negative durations start with "-".
std::string durationToString(Microseconds duration);

}  // namespace melvora
