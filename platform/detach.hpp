#pragma once

#include <qcoro/qcorotask.h>

#include "platform/uncaught_error.hpp"

namespace melvora {

namespace detail {

inline QCoro::Task<> detachImpl(QCoro::Task<> task) {
    try {
        co_await task;
    } catch (...) {
        reportUncaughtError(std::current_exception(), StackTrace::current());
    }
}

template <class T>
QCoro::Task<> awaitIgnoringValue(QCoro::Task<T> task) {
    co_await task;
}

}  // namespace detail

// Starts a task without waiting for it. The wrapper's frame outlives the returned (and
// dropped) handle until the task ends, and an escaping exception reaches the
// uncaught-error handler instead of vanishing with a discarded task.
inline void detach(QCoro::Task<> task) {
    auto running = detail::detachImpl(std::move(task));
    (void)running;
}

template <class T>
void detach(QCoro::Task<T> task) {
    detach(detail::awaitIgnoringValue(std::move(task)));
}

}  // namespace melvora
