#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace melvora::testing {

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
#ifdef _WIN32
        ::_putenv_s("TZ", zone ? zone : "");
        ::_tzset();
#else
        if (zone) {
            ::setenv("TZ", zone, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
#endif
    }

    std::optional<std::string> old_;
};

}  // namespace melvora::testing
