#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/date_time.hpp"

namespace melvora {

namespace detail {
struct TimerControl {
    virtual ~TimerControl() = default;
    virtual void cancel() noexcept = 0;
    virtual bool isActive() const noexcept = 0;
};
}  // namespace detail

// A running one-shot or periodic timer; cancelled when the handle is destroyed or
// cancelled, so a timer never outlives its owner. Move-only.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::unique_ptr<detail::TimerControl> control) : control_(std::move(control)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            control_ = std::move(other.control_);
        }
        return *this;
    }
    ~Timer() { cancel(); }

    void cancel() noexcept {
        if (control_) {
            control_->cancel();
        }
    }
    // True until a one-shot timer fires or any timer is cancelled.
    bool isActive() const noexcept { return control_ && control_->isActive(); }

private:
    std::unique_ptr<detail::TimerControl> control_;
};

// The one source of the current time, waits and timers. The program registers a
// SystemClock; tests register a VirtualClock. Callbacks run on the event loop; an
// exception escaping one goes to the uncaught-error handler.
class Clock {
public:
    virtual ~Clock() = default;

    virtual DateTime now() const = 0;  // local
    DateTime nowUtc() const { return now().toUtc(); }

    [[nodiscard]] Timer singleShot(Microseconds delay, std::function<void()> callback) {
        return startTimer(delay, false, std::move(callback));
    }
    // Throws std::invalid_argument for a non-positive interval.
    [[nodiscard]] Timer periodic(Microseconds interval, std::function<void()> callback);

    // Resumes the awaiting coroutine after `delay`.
    QCoro::Task<> wait(Microseconds delay);

protected:
    virtual Timer startTimer(Microseconds delay, bool periodic, std::function<void()> callback) = 0;
};

// The registered clock (looked up in the service locator).
Clock& clock();

}  // namespace melvora
