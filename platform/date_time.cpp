#include "platform/date_time.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace melvora {

namespace {

constexpr std::int64_t microsPerSecond = 1'000'000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::tm brokenDown(std::int64_t seconds, bool utc) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    const errno_t failed = utc ? gmtime_s(&tm, &t) : localtime_s(&tm, &t);
    if (failed != 0) {
        throw std::out_of_range("DateTime out of range");
    }
#else
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) {
        throw std::out_of_range("DateTime out of range");
    }
#endif
    return tm;
}

std::string fourDigits(int n) {
    const int absN = n < 0 ? -n : n;
    const char* sign = n < 0 ? "-" : "";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%04d", sign, absN);
    return buffer;
}

}  // namespace

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond) {
    const std::int64_t y = year + floorDiv(month - 1, 12);
    const auto m = static_cast<unsigned>(floorMod(month - 1, 12) + 1);
    const std::int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return DateTime(seconds * microsPerSecond + std::int64_t{millisecond} * 1000 + microsecond,
                    true);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond) {
    // Fold the sub-second parts into seconds so mktime carries everything at once.
    const std::int64_t subSecond = std::int64_t{millisecond} * 1000 + microsecond;
    const std::int64_t extraSeconds = floorDiv(subSecond, microsPerSecond);
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = static_cast<int>(second + extraSeconds);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) {
        throw std::out_of_range("DateTime out of range");
    }
    return DateTime(static_cast<std::int64_t>(t) * microsPerSecond +
                        floorMod(subSecond, microsPerSecond),
                    false);
}

DateTime::Fields DateTime::fields() const {
    const std::tm tm = brokenDown(floorDiv(micros_, microsPerSecond), utc_);
    return Fields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour,        tm.tm_min,     tm.tm_sec,
                  tm.tm_wday == 0 ? 7 : tm.tm_wday};
}

std::chrono::seconds DateTime::timeZoneOffset() const {
    if (utc_) {
        return std::chrono::seconds(0);
    }
    const std::int64_t seconds = floorDiv(micros_, microsPerSecond);
    const std::tm local = brokenDown(seconds, false);
    const std::int64_t asUtc = utc(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec)
                                   .micros_ /
                               microsPerSecond;
    return std::chrono::seconds(asUtc - seconds);
}

std::string DateTime::toString() const {
    const Fields f = fields();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "-%02d-%02d %02d:%02d:%02d.%03d", f.month, f.day, f.hour,
                  f.minute, f.second, millisecond());
    std::string text = fourDigits(f.year) + buffer;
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
    const std::int64_t hours = us / (3600 * microsPerSecond);
    const std::int64_t minutes = us / (60 * microsPerSecond) % 60;
    const std::int64_t seconds = us / microsPerSecond % 60;
    const std::int64_t fraction = us % microsPerSecond;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%06lld",
                  static_cast<long long>(hours), static_cast<long long>(minutes),
                  static_cast<long long>(seconds), static_cast<long long>(fraction));
    return sign + buffer;
}

}  // namespace melvora
