#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace melvora::testing {

// Runs a task to its end on this thread's event loop, for child programs without the test
// fixture; rethrows its exception. (QCoro::waitFor never returns when the task throws.)
namespace detail {
struct RunState {
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<> watch(QCoro::Task<> task, std::shared_ptr<RunState> state) {
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    // The end may come in an event delivered on entry to the wait, which on Windows then
    // waits for a further message.
    QAbstractEventDispatcher::instance()->wakeUp();
}

template <class T>
QCoro::Task<> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) {
    result->emplace(co_await std::move(task));
}
}  // namespace detail

inline void runToEnd(QCoro::Task<> task) {
    auto state = std::make_shared<detail::RunState>();
    auto watcher = detail::watch(std::move(task), state);
    while (!state->done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
}

template <class T>
T runToEnd(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    runToEnd(detail::keepResult(std::move(task), result));
    return std::move(**result);
}

}  // namespace melvora::testing
