/*
 * Builds coroutine waits and checked periodic timers on the startTimer that a concrete clock
 * supplies.
 */
#include "platform/clock.hpp"

#include <stdexcept>

#include "platform/service_locator.hpp"

namespace melvora {

namespace {

struct WaitAwaiter {
    Clock& clock;
    Microseconds delay;
    // Kept in the suspended coroutine's frame, so destroying that frame cancels the timer and the
    // stored handle is not resumed.
    Timer timer;

    // Even a zero delay suspends and goes through the timer.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        timer = clock.singleShot(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

Timer Clock::periodic(Microseconds interval, std::function<void()> callback) {
    if (interval <= Microseconds::zero()) {
        throw std::invalid_argument("A periodic timer needs a positive interval");
    }
    return startTimer(interval, true, std::move(callback));
}

QCoro::Task<> Clock::wait(Microseconds delay) {
    co_await WaitAwaiter{*this, delay, {}};
}

// Looked up on each call; no reference is cached here.
Clock& clock() {
    return *ServiceLocator::instance().get<Clock>();
}

}  // namespace melvora
