#pragma once

#include <exception>
#include <filesystem>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "melvora_core/logger/log_level.hpp"

namespace melvora {

// Writes one time-stamped line to the log file through the registered LoggerService.
// `error` reaches only the development console; callers that want it in the file put it
// into the message. Never throws: failures go to the debug log.
void logger(std::string_view message, LogLevel level = LogLevel::info,
            std::exception_ptr error = nullptr) noexcept;

// Builds the file logger under `baseFolder`/logs and registers it as the LoggerService.
// Throws when the log folder cannot be created (the entry point logs it and goes on).
QCoro::Task<> initializeLogger(std::filesystem::path baseFolder);

}  // namespace melvora
