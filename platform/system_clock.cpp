/*
 * Implements the clock with the system time and one QTimer per started timer. The returned Timer
 * owns the control object, which stops its QTimer on destruction, so a timer runs only as long as
 * its handle is kept.
 */
#include "platform/system_clock.hpp"

#include <QTimer>
#include <chrono>

#include "platform/uncaught_error.hpp"

namespace melvora {

namespace {

class QtTimerControl final : public detail::TimerControl {
public:
    QtTimerControl(Microseconds delay, bool periodic, std::function<void()> callback)
        : timer_(new QTimer) {
        // Rounds up so that a timer does not aim short of its delay: 1500 microseconds become 2
        // ms, where a plain cast would give 1.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!periodic);
        timer_->setInterval(ms.count() < 0 ? std::chrono::milliseconds(0) : ms);
        QObject::connect(timer_, &QTimer::timeout, timer_, [callback = std::move(callback)] {
            try {
                // An exception must not travel into Qt's event dispatch, so it ends here as a
                // report.
                callback();
            } catch (...) {
                reportUncaughtError(std::current_exception(), StackTrace::current());
            }
        });
        timer_->start();
    }

    // The callback may destroy its own handle: delete the QTimer once its signal returned.
    ~QtTimerControl() override {
        timer_->stop();
        timer_->deleteLater();
    }

    // Only stops the timer; the QTimer object stays until the control is destroyed.
    void cancel() noexcept override { timer_->stop(); }
    bool isActive() const noexcept override { return timer_->isActive(); }

private:
    QTimer* timer_;
};

}  // namespace

DateTime SystemClock::now() const {
    const auto us = std::chrono::duration_cast<Microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return DateTime::fromMicrosecondsSinceEpoch(us.count(), false);
}

Timer SystemClock::startTimer(Microseconds delay, bool periodic, std::function<void()> callback) {
    return Timer(std::make_unique<QtTimerControl>(delay, periodic, std::move(callback)));
}

}  // namespace melvora
