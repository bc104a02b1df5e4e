/*
 * Converts between calendar components, ISO 8601 text and one count of microseconds since the
 * epoch, which a flag marks as UTC or local. Both builders normalise their components through
 * wallOf; the local one then takes off the zone offset. Parsing moves a cursor over the text and
 * hands the numbers to the same builders, so carry-over and the range check apply to parsed text
 * too. Reading back splits the count with floor division, so that instants before 1970 come out
 * right.
 */
#include "platform/date_time.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "platform/civil_calendar.hpp"
#include "platform/local_time.hpp"

namespace melvora {

namespace {

constexpr std::int64_t microsPerSecond = 1'000'000;
constexpr std::int64_t secondsPerDay = civil::secondsPerDay;
// Seconds since the epoch whose microseconds fit in 64 bits, with two days to spare for the
// offset look-ups around a local reading.
constexpr std::int64_t maxSeconds =
    std::numeric_limits<std::int64_t>::max() / microsPerSecond - 2 * secondsPerDay;

using civil::daysFromCivil;
using civil::floorDiv;
using civil::floorMod;

// The wall-clock reading as seconds since the epoch, read as if in UTC, plus the
// microseconds within that second. Out-of-range components carry over.
struct Wall {
    // wallOf keeps subSecond within 0 to 999,999 even before the epoch: one microsecond before
    // 1970 is seconds -1 and subSecond 999,999.
    std::int64_t seconds;
    std::int64_t subSecond;

    std::int64_t micros() const { return seconds * microsPerSecond + subSecond; }
};

Wall wallOf(int year, int month, int day, int hour, int minute, int second, int millisecond,
            int microsecond) {
    // With int components none of these sums and products leaves 64 bits; only the
    // microseconds could, which the range check prevents.
    const std::int64_t subSecond = std::int64_t{millisecond} * 1000 + microsecond;
    // Months count from zero here so that floor division carries both ways: month 13 of 2026 gives
    // January 2027, and month 0 gives -1 year and remainder 11, December 2025. Truncating division
    // would leave month 0 in the wrong year.
    const std::int64_t y = year + floorDiv(month - 1, 12);
    const auto m = static_cast<unsigned>(floorMod(month - 1, 12) + 1);
    // The day is added as a plain count from the first of the month, so day 0 is the last day of
    // the month before.
    const std::int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    const std::int64_t seconds =
        ((days * 24 + hour) * 60 + minute) * 60 + second + floorDiv(subSecond, microsPerSecond);
    // Must come before micros() multiplies by a million, which could otherwise overflow. The two
    // spare days in maxSeconds also leave room for local() to subtract an offset.
    if (seconds > maxSeconds || seconds < -maxSeconds) {
        throw std::out_of_range("DateTime out of range");
    }
    return Wall{seconds, floorMod(subSecond, microsPerSecond)};
}

std::string fourDigits(int n) {
    // The sign is printed apart from the padded number, because %04d counts a minus sign in its
    // width: -44 becomes "-0044", not "-044".
    const int absN = n < 0 ? -n : n;
    const char* sign = n < 0 ? "-" : "";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%04d", sign, absN);
    return buffer;
}

}  // namespace

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond) {
    return DateTime(
        wallOf(year, month, day, hour, minute, second, millisecond, microsecond).micros(), true);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond) {
    const Wall wall = wallOf(year, month, day, hour, minute, second, millisecond, microsecond);
    // The reading is still counted as if in UTC, so the offset has to come off: 12:00 at an offset
    // of 3600 seconds is 11:00 UTC. Offsets are whole seconds, so subSecond is unaffected.
    const std::int64_t offset = localOffsetOfReading(wall.seconds).count();
    return DateTime((wall.seconds - offset) * microsPerSecond + wall.subSecond, false);
}

namespace {

// A small cursor over ISO 8601 text.
class IsoReader {
public:
    explicit IsoReader(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    bool accept(char c) {
        if (!atEnd() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool acceptAny(std::string_view chars) {
        if (!atEnd() && chars.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The null character stands for the end, so callers can compare without a bounds check.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    // Reads between min and max digits; nullopt (position unchanged) when fewer than min.
    std::optional<int> digits(std::size_t min, std::size_t max) {
        std::size_t end = pos_;
        int value = 0;
        // Stopping at max is what splits fields written without separators: "0329" read two digits
        // at a time gives 3, then 29.
        while (end < text_.size() && end - pos_ < max && text_[end] >= '0' && text_[end] <= '9') {
            value = value * 10 + (text_[end] - '0');
            ++end;
        }
        if (end - pos_ < min) {
            return std::nullopt;
        }
        pos_ = end;
        return value;
    }
    // The first six digits of a fraction as microseconds; the others are dropped.
    std::optional<int> fraction() {
        const std::size_t start = pos_;
        int value = 0;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // Digits after the sixth are consumed but not added, which keeps the value below
            // 1,000,000 however long the fraction is.
            if (pos_ - start < 6) {
                value = value * 10 + (text_[pos_] - '0');
            }
            ++pos_;
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        // Scales a short fraction up to microseconds: ".5" reads as 5 and is multiplied by ten
        // five times, giving 500,000.
        for (std::size_t n = pos_ - start; n < 6; ++n) {
            value *= 10;
        }
        return value;
    }
    // Backs out of an optional part that did not complete.
    std::size_t mark() const { return pos_; }
    void reset(std::size_t mark) { pos_ = mark; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<DateTime> DateTime::tryParse(std::string_view text) noexcept {
    // The year takes 4 to 6 digits: try the longest first, as a backtracking reader would,
    // so the basic form "20260329" still finds its month and day.
    for (std::size_t yearDigits = 6; yearDigits >= 4; --yearDigits) {
        // For "20260329", six digits give year 202603 and month 29 with no day left; five give
        // 20260 and 32 with a single digit left; four give 2026, 03 and 29.
        if (auto parsed = tryParseWithYearDigits(text, yearDigits)) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::optional<DateTime> DateTime::tryParseWithYearDigits(std::string_view text,
                                                         std::size_t yearDigits) noexcept {
    try {
        IsoReader in(text);
        int yearSign = 1;
        if (in.accept('-')) {
            yearSign = -1;
        } else {
            in.accept('+');
        }
        const auto year = in.digits(yearDigits, yearDigits);
        if (!year) {
            return std::nullopt;
        }
        // Each separator is optional on its own, so mixed forms such as "2026-0329" are accepted
        // as well.
        in.accept('-');
        const auto month = in.digits(2, 2);
        if (!month) {
            return std::nullopt;
        }
        in.accept('-');
        const auto day = in.digits(2, 2);
        if (!day) {
            return std::nullopt;
        }
        int hour = 0, minute = 0, second = 0, micros = 0;
        bool isUtc = false;
        if (!in.atEnd()) {
            if (!in.acceptAny(" T")) {
                return std::nullopt;
            }
            const auto h = in.digits(2, 2);
            if (!h) {
                return std::nullopt;
            }
            hour = *h;
            // The mark is taken before the colon so that a colon without minutes is given back. In
            // "12:" it then stays unread, and the zone step below rejects the text.
            auto m = in.mark();
            in.accept(':');
            if (const auto min = in.digits(2, 2)) {
                minute = *min;
                m = in.mark();
                in.accept(':');
                if (const auto sec = in.digits(2, 2)) {
                    second = *sec;
                    m = in.mark();
                    if (in.acceptAny(".,")) {
                        const auto f = in.fraction();
                        // A point or comma commits to a fraction; with no digit after it the
                        // attempt fails instead of backing out.
                        if (!f) {
                            return std::nullopt;
                        }
                        micros = *f;
                    }
                } else {
                    in.reset(m);
                }
            } else {
                in.reset(m);
            }
            if (!in.atEnd()) {
                // One space may precede the zone, but not stand alone: a trailing space ends in
                // the rejection below.
                in.accept(' ');
                if (in.acceptAny("zZ")) {
                    isUtc = true;
                } else if (in.peek() == '+' || in.peek() == '-') {
                    const int sign = in.peek() == '-' ? -1 : 1;
                    in.acceptAny("+-");
                    const auto oh = in.digits(2, 2);
                    if (!oh) {
                        return std::nullopt;
                    }
                    int om = 0;
                    const auto beforeMinutes = in.mark();
                    in.accept(':');
                    if (const auto omv = in.digits(2, 2)) {
                        om = *omv;
                    } else {
                        in.reset(beforeMinutes);
                    }
                    // The offset is folded into the minutes and left to carry over: "12:00+02:00"
                    // gives minute -120, which utc() turns into 10:00.
                    minute -= sign * (*oh * 60 + om);
                    isUtc = true;
                } else {
                    return std::nullopt;
                }
            }
        }
        if (!in.atEnd()) {
            return std::nullopt;
        }
        const int y = yearSign * *year;
        // Text without a zone is a local reading. The whole fraction goes in as microseconds with
        // zero milliseconds, which wallOf adds up to the same value.
        return isUtc ? utc(y, *month, *day, hour, minute, second, 0, micros)
                     : local(y, *month, *day, hour, minute, second, 0, micros);
    } catch (...) {
        // The builders throw for readings out of range; this function is noexcept, so such a throw
        // becomes a failed attempt.
        return std::nullopt;
    }
}

DateTime DateTime::parse(std::string_view text) {
    if (auto parsed = tryParse(text)) {
        return *parsed;
    }
    throw std::invalid_argument("Invalid date format");
}

DateTime::Fields DateTime::fields() const {
    // Rounds down, not toward zero: -1 microsecond belongs to second -1, which is 23:59:59 on 31
    // December 1969 in UTC.
    const std::int64_t seconds = floorDiv(micros_, microsPerSecond);
    if (!utc_) {
        return localFieldsAt(seconds);
    }
    // UTC by arithmetic: no conversion call, and no platform limit.
    return civil::fieldsOfWall(seconds, std::chrono::seconds(0));
}

std::chrono::seconds DateTime::timeZoneOffset() const {
    if (utc_) {
        return std::chrono::seconds(0);
    }
    return localOffsetAt(floorDiv(micros_, microsPerSecond));
}

std::string DateTime::toString() const {
    const Fields f = fields();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "-%02d-%02d %02d:%02d:%02d.%03d", f.month, f.day, f.hour,
                  f.minute, f.second, millisecond());
    std::string text = fourDigits(f.year) + buffer;
    // The extra digits continue the milliseconds, so they are zero-padded: 123 milliseconds and 7
    // microseconds read ".123007".
    if (microsecond() != 0) {
        std::snprintf(buffer, sizeof buffer, "%03d", microsecond());
        text += buffer;
    }
    if (utc_) {
        text += 'Z';
    }
    return text;
}

std::string durationToString(Microseconds duration) {
    std::int64_t us = duration.count();
    std::string sign;
    if (us < 0) {
        sign = "-";
        us = -us;
    }
    // Hours are not wrapped into days, while minutes and seconds wrap at 60: 3,725,500,000
    // microseconds give 1, 62 % 60 = 2, 3725 % 60 = 5 and 500,000, printed "1:02:05.500000".
    const std::int64_t hours = us / (3600 * microsPerSecond);
    const std::int64_t minutes = us / (60 * microsPerSecond) % 60;
    const std::int64_t seconds = us / microsPerSecond % 60;
    const std::int64_t fraction = us % microsPerSecond;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%06lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds),
                  static_cast<long long>(fraction));
    return sign + buffer;
}

}  // namespace melvora
