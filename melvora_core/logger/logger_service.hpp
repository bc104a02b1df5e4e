#pragma once

#include <exception>
#include <string>

#include "melvora_core/logger/log_level.hpp"

namespace melvora {

// What `logger` hands each line to.
class LoggerService {
public:
    virtual ~LoggerService() = default;
    // `text` is already time-stamped. Implementations swallow their own failures.
    virtual void log(const std::string& text, const std::exception_ptr& error,
                     LogLevel level) noexcept = 0;
};

}  // namespace melvora
