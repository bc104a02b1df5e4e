#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <string_view>

#include "platform/civil_calendar.hpp"
#include "platform/local_time.hpp"
#endif

namespace melvora::testing {

#ifndef _WIN32

// Sets the process time zone (TZ) for one scope and restores the previous setting after.
// Local DateTime values built inside the scope use the zone's rules, daylight saving
// included. Not for use across threads.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        set(zone);
    }
    ~ScopedTimeZone() { set(old_ ? old_->c_str() : nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Null removes TZ, leaving the system's zone.
    static void set(const char* zone) {
        if (zone) {
            ::setenv("TZ", zone, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    std::optional<std::string> old_;
};

#else

// The Windows C runtime reads no zone names in TZ (only "CET-1CEST", with United States
// rules for the summer time), so the zone comes from Windows' own zone database. Where the
// system's zone has the rules of the one asked for, nothing changes and the program's own
// conversion (localtime_s) runs; for another zone the conversion of the scope is Windows'
// conversion in that zone (GetTimeZoneInformationForYear, SystemTimeToTzSpecificLocalTime),
// refusing what localtime_s refuses. Not for use across threads.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // A TZ the runtime cannot read must not stand in for the system's zone.
        ::_putenv_s("TZ", "");
        ::_tzset();
        const DYNAMIC_TIME_ZONE_INFORMATION wanted = find(windowsKeyOf(zone), zone);
        DYNAMIC_TIME_ZONE_INFORMATION system{};
        if (GetDynamicTimeZoneInformation(&system) != TIME_ZONE_ID_INVALID &&
            sameRules(system, wanted)) {
            return;
        }
        zoneInScope() = wanted;
        previous_ = setLocalTimeConverter(&convert);
        installed_ = true;
    }
    ~ScopedTimeZone() {
        if (installed_) {
            setLocalTimeConverter(previous_);
        }
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static constexpr std::int64_t latestSecond = 32'535'215'999;  // 3000-12-31 23:59:59 UTC
    static constexpr std::int64_t epochInFileTimeSeconds = 11'644'473'600;

    // The zones the tests use.
    static std::wstring windowsKeyOf(std::string_view zone) {
        if (zone == "Europe/Madrid") {
            return L"Romance Standard Time";
        }
        if (zone == "America/New_York") {
            return L"Eastern Standard Time";
        }
        if (zone == "America/St_Johns") {
            return L"Newfoundland Standard Time";
        }
        throw std::invalid_argument("No Windows zone is known for " + std::string(zone));
    }

    static DYNAMIC_TIME_ZONE_INFORMATION find(const std::wstring& key, const char* zone) {
        DYNAMIC_TIME_ZONE_INFORMATION found{};
        for (DWORD i = 0; EnumDynamicTimeZoneInformation(i, &found) == ERROR_SUCCESS; ++i) {
            if (key == found.TimeZoneKeyName) {
                return found;
            }
        }
        throw std::runtime_error(std::string("Windows does not know the zone of ") + zone);
    }

    // Zones of other names may share the rules (wine names Madrid's "Central Europe").
    static bool sameRules(DYNAMIC_TIME_ZONE_INFORMATION one, DYNAMIC_TIME_ZONE_INFORMATION other) {
        const auto same = [](const SYSTEMTIME& a, const SYSTEMTIME& b) {
            return a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
                   a.wHour == b.wHour && a.wMinute == b.wMinute;
        };
        for (const USHORT year : {1970, 2000, 2026, 2100}) {
            TIME_ZONE_INFORMATION a{};
            TIME_ZONE_INFORMATION b{};
            if (!GetTimeZoneInformationForYear(year, &one, &a) ||
                !GetTimeZoneInformationForYear(year, &other, &b) || a.Bias != b.Bias ||
                a.StandardBias != b.StandardBias || a.DaylightBias != b.DaylightBias ||
                !same(a.StandardDate, b.StandardDate) || !same(a.DaylightDate, b.DaylightDate)) {
                return false;
            }
        }
        return true;
    }

    static DYNAMIC_TIME_ZONE_INFORMATION& zoneInScope() {
        static DYNAMIC_TIME_ZONE_INFORMATION zone{};
        return zone;
    }

    static bool convert(std::int64_t seconds, std::tm& local) noexcept {
        if (seconds < 0 || seconds > latestSecond) {
            return false;
        }
        const auto ticks =
            static_cast<std::uint64_t>(seconds + epochInFileTimeSeconds) * 10'000'000u;
        FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME utc{};
        SYSTEMTIME wall{};
        TIME_ZONE_INFORMATION rules{};
        if (!FileTimeToSystemTime(&file, &utc) ||
            !GetTimeZoneInformationForYear(utc.wYear, &zoneInScope(), &rules) ||
            !SystemTimeToTzSpecificLocalTime(&rules, &utc, &wall)) {
            return false;
        }
        local = std::tm{};
        local.tm_year = wall.wYear - 1900;
        local.tm_mon = wall.wMonth - 1;
        local.tm_mday = wall.wDay;
        local.tm_hour = wall.wHour;
        local.tm_min = wall.wMinute;
        local.tm_sec = wall.wSecond;
        local.tm_wday = wall.wDayOfWeek;
        local.tm_yday = static_cast<int>(civil::daysFromCivil(wall.wYear, wall.wMonth, wall.wDay) -
                                         civil::daysFromCivil(wall.wYear, 1u, 1u));
        return true;
    }

    LocalTimeConverter previous_ = nullptr;
    bool installed_ = false;
};

#endif

}  // namespace melvora::testing
