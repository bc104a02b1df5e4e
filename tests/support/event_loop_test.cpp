/*
 * Sets up and takes down the surroundings of event loop tests and drives the loop while a task
 * runs. SetUp installs a virtual clock, a temporary folder and handlers that collect debug lines
 * and uncaught errors; TearDown turns leftover errors into failures and removes it all. In
 * between, loopUntil alternates between running queued work and, if asked, moving the virtual
 * clock until the task reports that it is done.
 */
#include "support/event_loop_test.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "melvora_core/logger/logger_service.hpp"
#include "melvora_core/logger/mv_logger.hpp"
#include "platform/debug_log.hpp"
#include "platform/error_text.hpp"
#include "platform/event_loop.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "platform/uncaught_error.hpp"

namespace melvora::testing {

void EventLoopTest::SetUp() {
    ServiceLocator::instance().reset();
    clock_ = std::make_shared<VirtualClock>(defaultStart());
    ServiceLocator::instance().registerSingleton<Clock>(clock_);
    temp_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(temp_->isValid());
    tempPath_ = pathFromQString(temp_->path());
    setDebugLogSink([this](const std::string& line) { debugLines.push_back(line); });
    setUncaughtErrorHandler([this](std::exception_ptr error, StackTrace trace) {
        uncaughtErrors.emplace_back(std::move(error), std::move(trace));
    });
}

void EventLoopTest::TearDown() {
    // Queued work runs while the services are still registered; the second drain runs whatever
    // their removal queued. Both come before the errors are read, so late ones are counted too.
    event_loop::drain();
    ServiceLocator::instance().reset();
    event_loop::drain();
    // An error that escaped a detached task, a listener or a timer is a failure unless the
    // test took it out of the list after checking it.
    for (const auto& [error, trace] : uncaughtErrors) {
        ADD_FAILURE() << "Uncaught error left at the end of the test: " << errorText(error);
    }
    uncaughtErrors.clear();
    // Both handlers hold a pointer to this fixture and must be removed before it is destroyed.
    setUncaughtErrorHandler({});
    setDebugLogSink({});
    clock_.reset();
    temp_.reset();
}

void EventLoopTest::drain() {
    event_loop::drain();
}

void EventLoopTest::loopUntil(const std::shared_ptr<RunState>& state, Advance advance,
                              std::chrono::milliseconds timeout) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!state->done) {
        // The limit is measured in real time, because virtual time may stand still while a task
        // hangs.
        if (elapsed.elapsed() > timeout.count()) {
            throw std::runtime_error("Test task timed out");
        }
        event_loop::drain();
        if (state->done) {
            break;
        }
        // Reached only after a drain that left the task unfinished. When the clock did move, the
        // loop starts again at once to run what the timer released.
        if (advance == Advance::whenIdle && clock_->advanceToNextTimer()) {
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    event_loop::drain();
}

void EventLoopTest::useFileLogger() {
    auto files = LoggerFiles{tempPath_ / "logs" / "melvora_app.log",
                             tempPath_ / "logs" / "melvora_app_old.log"};
    std::filesystem::create_directories(tempPath_ / "logs");
    ServiceLocator::instance().registerSingleton<LoggerService>(
        std::make_shared<MvLogger>(std::move(files)));
}

std::string EventLoopTest::logText() const {
    // A log file that does not exist yet gives an empty string.
    std::ifstream in(tempPath_ / "logs" / "melvora_app.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> EventLoopTest::logLines() const {
    std::vector<std::string> lines;
    std::stringstream text(logText());
    // A line break at the end of the log does not add an empty last line.
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace melvora::testing
