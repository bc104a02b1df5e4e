#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/stack_trace.hpp"
#include "platform/virtual_clock.hpp"

namespace melvora::testing {

// Runs coroutine tests on the Qt event loop with a virtual clock registered as the Clock,
// an empty service locator, a temporary folder, and the debug log and uncaught errors
// captured for assertions. Uncaught errors still in `uncaughtErrors` at tear-down fail the
// test: a test that expects one checks it and removes it.
class EventLoopTest : public ::testing::Test {
protected:
    // Monday 5 January 2026, 09:00 local time.
    static DateTime defaultStart() { return DateTime::local(2026, 1, 5, 9); }

    void SetUp() override;
    void TearDown() override;

    VirtualClock& virtualClock() { return *clock_; }
    const std::filesystem::path& tempDir() const { return tempPath_; }

    // Virtual time moves only when asked, or, with `advance` set, to the next timer each
    // time the loop has nothing else to do.
    enum class Advance { never, whenIdle };

    // Runs `task` to its end under a real-time limit; returns its value or rethrows its
    // exception. Fails the test (std::runtime_error) on time-out.
    template <class T>
    T run(QCoro::Task<T> task, Advance advance = Advance::never,
          std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs what the loop has queued.
    void drain();

    // Registers the file logger under tempDir() and returns the lines written so far.
    void useFileLogger();
    std::vector<std::string> logLines() const;
    std::string logText() const;

    std::vector<std::string> debugLines;
    std::vector<std::pair<std::exception_ptr, StackTrace>> uncaughtErrors;

private:
    struct RunState {
        bool done = false;
        std::exception_ptr error;
    };
    void loopUntil(const std::shared_ptr<RunState>& state, Advance advance,
                   std::chrono::milliseconds timeout);

    std::shared_ptr<VirtualClock> clock_;
    std::unique_ptr<QTemporaryDir> temp_;
    std::filesystem::path tempPath_;
};

template <class T>
T EventLoopTest::run(QCoro::Task<T> task, Advance advance, std::chrono::milliseconds timeout) {
    auto state = std::make_shared<RunState>();
    if constexpr (std::is_void_v<T>) {
        auto runner = [](QCoro::Task<> t, std::shared_ptr<RunState> s) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        };
        auto running = runner(std::move(task), state);
        loopUntil(state, advance, timeout);
        if (state->error) {
            std::rethrow_exception(state->error);
        }
    } else {
        auto value = std::make_shared<std::optional<T>>();
        auto runner = [](QCoro::Task<T> t, std::shared_ptr<RunState> s,
                         std::shared_ptr<std::optional<T>> v) -> QCoro::Task<> {
            try {
                v->emplace(co_await t);
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        };
        auto running = runner(std::move(task), state, value);
        loopUntil(state, advance, timeout);
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        return std::move(**value);
    }
}

}  // namespace melvora::testing
