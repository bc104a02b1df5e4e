#pragma once

#include <string_view>

namespace melvora {

enum class LogLevel { trace, debug, info, warning, error };

// As written in the file: TRACE, DEBUG, INFO, WARNING, ERROR.
constexpr std::string_view logLevelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::trace:
            return "TRACE";
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARNING";
        case LogLevel::error:
            return "ERROR";
    }
    return "INFO";
}

}  // namespace melvora
