/*
 * Appends log lines to a file in the logs folder and keeps one older file beside it. Each call
 * prints to the console in development builds, then creates or rotates the file if needed, then
 * opens it, writes one line and closes it again. No file handle is held between calls, so rotation
 * never renames a file that this logger still has open.
 */
#include "melvora_core/logger/mv_logger.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "platform/debug_log.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

namespace fs = std::filesystem;

namespace {

// Must be called from inside a catch block, because it reads the exception being handled.
void reportFailure(const char* prefix) {
    debugLog(std::string(prefix) + errorText(std::current_exception()) + "\n" +
             StackTrace::current(1).toString());
}

// Opens for appending, creating the file; throws with the system's reason on failure.
std::ofstream openForAppend(const fs::path& path) {
    std::ofstream out(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!out) {
        throw std::runtime_error("Cannot open " + pathToUtf8(path) + ": " + std::strerror(errno));
    }
    return out;
}

void createEmpty(const fs::path& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) {
        throw std::runtime_error("Cannot create " + pathToUtf8(path) + ": " + std::strerror(errno));
    }
}

}  // namespace

QCoro::Task<LoggerFiles> LoggerFiles::instance(fs::path baseFolder) {
    const fs::path folder = baseFolder / "logs";
    fs::create_directories(folder);
    co_return LoggerFiles{folder / "melvora_app.log", folder / "melvora_app_old.log"};
}

MvLogger::MvLogger(LoggerFiles files) : files_(std::move(files)) {}

QCoro::Task<std::shared_ptr<MvLogger>> MvLogger::createInstance(fs::path baseFolder) {
    LoggerFiles files = co_await LoggerFiles::instance(std::move(baseFolder));
    debugLog("Initializing file logger: " + pathToUtf8(files.logFile));
    co_return std::make_shared<MvLogger>(std::move(files));
}

void MvLogger::log(const std::string& text, const std::exception_ptr& error,
                   LogLevel level) noexcept {
    // Each step has its own try block so that a failed one does not stop the next: when preparing
    // the files fails, appending the line is still tried.
    try {
        printToConsole(text, error, level);
    } catch (...) {
        reportFailure("Error while logging: ");
    }
    try {
        prepareLogFiles();
    } catch (...) {
        reportFailure("Error while preparing log files: ");
    }
    try {
        appendFileLog(text, level);
    } catch (...) {
        reportFailure("Error while appending log to file: ");
    }
}

void MvLogger::printToConsole([[maybe_unused]] const std::string& text,
                              [[maybe_unused]] const std::exception_ptr& error,
                              [[maybe_unused]] LogLevel level) const {
#ifndef NDEBUG
    // Development builds only.
    std::cerr << logLevelName(level) << ' ' << text;
    if (error) {
        std::cerr << "\n  error: " << errorText(error);
    }
    std::cerr << std::endl;
#endif
}

void MvLogger::prepareLogFiles() {
    if (!fs::exists(files_.logFile)) {
        // The folder may have been deleted since start-up; opening a file does not create its
        // parent folders, so it is made again here.
        fs::create_directories(files_.logFile.parent_path());
        createEmpty(files_.logFile);
    }
    // Checked before the append, so the last line may carry the file past the limit: at exactly
    // 10,485,760 bytes it still takes another line, at 10,485,761 it is rotated first.
    if (fs::file_size(files_.logFile) > maxLogFileSize) {
        rotateLogs();
    }
}

// Keeps its own failures in, so log() goes on to the append; a file that is still too large is
// tried again on the next call.
void MvLogger::rotateLogs() {
    try {
        if (fs::exists(files_.oldLogFile)) {
            fs::remove(files_.oldLogFile);
            createEmpty(files_.oldLogFile);
        }
        fs::rename(files_.logFile, files_.oldLogFile);
        createEmpty(files_.logFile);
    } catch (...) {
        reportFailure("Error while rotating logs: ");
    }
}

void MvLogger::appendFileLog(const std::string& text, LogLevel level) {
    std::ofstream out = openForAppend(files_.logFile);
    out << '[' << logLevelName(level) << "] " << text << '\n';
    // Flushing first makes a buffered write error show in the stream state tested below.
    out.flush();
    if (!out) {
        throw std::runtime_error("Cannot write " + pathToUtf8(files_.logFile) + ": " +
                                 std::strerror(errno));
    }
}

}  // namespace melvora
