#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/local_time.hpp"

namespace melvora::testing {

// For one scope, local-time conversion refuses what the Windows C runtime's localtime_s
// refuses: instants before 1970-01-01 00:00:00 UTC and after 3000-12-31 23:59:59 UTC.
// Counts the refusals, so that a test can tell it met the limits. Not for use across
// threads.
class WindowsLocalTimeLimits {
public:
    static constexpr std::int64_t latestSecond = 32'535'215'999;

    WindowsLocalTimeLimits() : previous_(setLocalTimeConverter(&convert)) {
        refusals() = 0;
        inner() = previous_;
    }
    ~WindowsLocalTimeLimits() {
        inner() = nullptr;
        setLocalTimeConverter(previous_);
    }
    WindowsLocalTimeLimits(const WindowsLocalTimeLimits&) = delete;
    WindowsLocalTimeLimits& operator=(const WindowsLocalTimeLimits&) = delete;

    // Instants refused since the scope began.
    static int refused() { return refusals(); }

private:
    static std::atomic<int>& refusals() {
        static std::atomic<int> count{0};
        return count;
    }

    static bool convert(std::int64_t seconds, std::tm& local) noexcept {
        if (seconds < 0 || seconds > latestSecond) {
            ++refusals();
            return false;
        }
        const LocalTimeConverter wrapped = inner();
        return wrapped ? wrapped(seconds, local) : runtimeLocalTime(seconds, local);
    }

    // The conversion in force before the scope (a test zone's, say), limited by it.
    static LocalTimeConverter& inner() {
        static LocalTimeConverter converter = nullptr;
        return converter;
    }

    LocalTimeConverter previous_;
};

}  // namespace melvora::testing
