#include "platform/event_loop.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <memory>

#include "platform/uncaught_error.hpp"

namespace melvora::event_loop {

namespace {

std::size_t pending = 0;

// Counts a posted call until its functor is destroyed, whether it ran or was dropped.
struct PendingMark {
    PendingMark() noexcept { ++pending; }
    ~PendingMark() { --pending; }
    PendingMark(const PendingMark&) = delete;
    PendingMark& operator=(const PendingMark&) = delete;
};

}  // namespace

void post(const QObject* context, std::function<void()> call) {
    auto mark = std::make_shared<PendingMark>();
    QMetaObject::invokeMethod(
        const_cast<QObject*>(context),
        [mark, call = std::move(call)]() {
            try {
                call();
            } catch (...) {
                reportUncaughtError(std::current_exception(), StackTrace::current());
            }
        },
        Qt::QueuedConnection);
}

std::size_t pendingPosts() noexcept {
    return pending;
}

void drain() {
    // Each round runs what was posted before it; a call may post another.
    for (int round = 0; round < 10000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pending == 0) {
            break;
        }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace melvora::event_loop
