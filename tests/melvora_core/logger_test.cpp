/*
 * Tests the logger() function together with the file logger behind it: line format, rotation by
 * size, and behaviour when the file or folder cannot be used. A test first registers the file
 * logger, through initializeLogger() or the fixture's useFileLogger(), and logger() then appends
 * to a file in the "logs" folder of the temporary directory. Problems in logging are not thrown at
 * the caller but end up in `debugLines`; only the initialization throws. Times come from a virtual
 * clock, so whole lines can be compared exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "melvora_core/logger/logger.hpp"
#include "melvora_core/logger/mv_logger.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LoggerTest : public testing::EventLoopTest {
protected:
    fs::path logFile() const { return tempDir() / "logs" / "melvora_app.log"; }
    fs::path oldLogFile() const { return tempDir() / "logs" / "melvora_app_old.log"; }

    // Replaces the log by exactly `size` bytes; binary mode keeps the count exact. An ofstream
    // creates no folders, so the file logger has to be set up first.
    void fillLog(std::uintmax_t size, char fill) {
        std::ofstream out(logFile(), std::ios::binary | std::ios::trunc);
        out << std::string(size, fill);
    }
};

TEST_F(LoggerTest, InitializeRegistersTheFileLoggerAndWritesTheLineFormat) {
    run(initializeLogger(tempDir()));
    EXPECT_TRUE(fs::is_directory(tempDir() / "logs"));
    EXPECT_FALSE(fs::exists(logFile())) << "the file is created by the first line";

    virtualClock().advance(1234567us);  // 09:00:01.234567
    logger("abc", LogLevel::warning);
    // The two steps add up to exactly 2000000 microseconds. The fraction is then printed as three
    // digits, while 234567 above needs all six.
    virtualClock().advance(765433us);  // 09:00:02.000000
    logger("multi\nline");
    // The text of the exception does not appear in the expected line, only the message does.
    logger("boom", LogLevel::error, std::make_exception_ptr(std::runtime_error("hidden cause")));

    EXPECT_EQ(logText(),
              "[WARNING] [2026-01-05 09:00:01.234567] abc\n"
              "[INFO] [2026-01-05 09:00:02.000] multi\nline\n"
              "[ERROR] [2026-01-05 09:00:02.000] boom\n");
    ASSERT_FALSE(debugLines.empty());
    EXPECT_EQ(debugLines.front(), "Initializing file logger: " + logFile().string());
}

TEST_F(LoggerTest, EveryLevelHasItsUpperCaseName) {
    useFileLogger();
    for (LogLevel level :
         {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
        logger("x", level);
    }
    // Three digits are enough for the fraction because the clock is not moved in this test.
    const std::regex line(
        R"(\[(TRACE|DEBUG|INFO|WARNING|ERROR)\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] x)");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
        // Position 1 skips the opening bracket. The names are in the order of the calls above.
        EXPECT_EQ(lines[i].substr(1, std::string(names[i]).size()), names[i]);
    }
}

TEST_F(LoggerTest, FileOfExactlyTenMebibytesIsNotRotated) {
    useFileLogger();
    // The size is judged before the new line is added and only a larger file is rotated, so this
    // one grows past the limit.
    fillLog(MvLogger::maxLogFileSize, 'a');
    logger("next");
    EXPECT_FALSE(fs::exists(oldLogFile()));
    EXPECT_GT(fs::file_size(logFile()), MvLogger::maxLogFileSize);
}

TEST_F(LoggerTest, OneByteMoreRotatesIntoTheOldFileReplacingIt) {
    useFileLogger();
    {
        // The inner scope closes the file, so its content is on disk before the rotation replaces
        // it.
        std::ofstream old(oldLogFile(), std::ios::binary);
        old << "older content";
    }
    fillLog(MvLogger::maxLogFileSize + 1, 'b');
    logger("fresh");
    // Had the old file been appended to, it would be longer by the 13 bytes of "older content".
    EXPECT_EQ(fs::file_size(oldLogFile()), MvLogger::maxLogFileSize + 1);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_NE(logLines()[0].find("] fresh"), std::string::npos);
}

TEST_F(LoggerTest, DeletedLogFolderIsRecreatedByTheNextCall) {
    useFileLogger();
    logger("first");
    // The line "first" goes with the folder, so the new file holds a single line.
    fs::remove_all(tempDir() / "logs");
    logger("second");
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_NE(logLines()[0].find("second"), std::string::npos);
}

TEST_F(LoggerTest, WithoutARegisteredLoggerNothingIsWrittenAndNothingThrows) {
    EXPECT_NO_THROW(logger("lost"));
    EXPECT_FALSE(fs::exists(logFile()));
    ASSERT_EQ(debugLines.size(), 1u);
    EXPECT_EQ(debugLines[0].rfind("Error while logging: ", 0), 0u);
}

TEST_F(LoggerTest, UnwritableLogFileLosesTheLineNotTheProgram) {
    useFileLogger();
    fs::create_directories(logFile());  // a folder where the file should be
    EXPECT_NO_THROW(logger("cannot land"));
    bool reported = false;
    // Other messages may stand in `debugLines` too, so the whole list is searched.
    for (const auto& line : debugLines) {
        reported = reported || line.rfind("Error while appending log to file: ", 0) == 0;
    }
    EXPECT_TRUE(reported);
}

TEST_F(LoggerTest, InitializeFailsWhenTheLogFolderCannotBeMade) {
    // A regular file cannot contain a "logs" folder, so creating one below it fails.
    const fs::path blocker = tempDir() / "file";
    std::ofstream(blocker) << "x";
    EXPECT_THROW(run(initializeLogger(blocker)), fs::filesystem_error);
    // A failed initialization registers nothing. The error is reported to `debugLines` and also
    // reaches the caller.
    EXPECT_FALSE(ServiceLocator::instance().isRegistered<LoggerService>());
    ASSERT_FALSE(debugLines.empty());
    EXPECT_EQ(debugLines.back().rfind("Error initializing logger: ", 0), 0u);
}

}  // namespace
}  // namespace melvora
