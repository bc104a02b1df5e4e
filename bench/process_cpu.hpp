#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#else
#include <sys/resource.h>
#endif

namespace melvora::bench {

// CPU seconds (user and system) this process has used so far.
inline double processCpuSeconds() {
#ifdef _WIN32
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& time) {  // in units of 100 ns
        return static_cast<double>((std::uint64_t{time.dwHighDateTime} << 32) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

}  // namespace melvora::bench
