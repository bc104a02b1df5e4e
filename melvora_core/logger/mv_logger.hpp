#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <qcoro/qcorotask.h>

#include "melvora_core/logger/logger_service.hpp"

namespace melvora {

// The two log files: <base>/logs/melvora_app.log and its rotated predecessor.
struct LoggerFiles {
    std::filesystem::path logFile;
    std::filesystem::path oldLogFile;

    // Makes sure the logs folder exists (the files are created on the first line).
    // Throws std::filesystem::filesystem_error when it cannot be created.
    static QCoro::Task<LoggerFiles> instance(std::filesystem::path baseFolder);
};

// File logger: appends and flushes one line per call, rotating the file into the old one
// once it has grown beyond 10 MiB. Development builds also print to the console.
class MvLogger final : public LoggerService {
public:
    static constexpr std::uintmax_t maxLogFileSize = 0xA00000;  // 10,485,760 bytes

    explicit MvLogger(LoggerFiles files);

    static QCoro::Task<std::shared_ptr<MvLogger>> createInstance(std::filesystem::path baseFolder);

    void log(const std::string& text, const std::exception_ptr& error,
             LogLevel level) noexcept override;

    const std::filesystem::path& logFile() const noexcept { return files_.logFile; }
    const std::filesystem::path& oldLogFile() const noexcept { return files_.oldLogFile; }

private:
    void printToConsole(const std::string& text, const std::exception_ptr& error,
                        LogLevel level) const;
    void prepareLogFiles();
    void rotateLogs();
    void appendFileLog(const std::string& text, LogLevel level);

    LoggerFiles files_;
};

}  // namespace melvora
