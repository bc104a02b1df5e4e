#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "platform/event_loop.hpp"
#include "platform/virtual_clock.hpp"

namespace melvora::testing {

// Runs a virtual clock about ten times faster than real time while the loop serves real
// network answers: each step of the clock comes only after the loop had a few real
// milliseconds for events. Clock waits then pass quickly, and a request's time-out still
// means that the answer really took long. For whole-program runs where timers and real
// sockets are both at work.
class PacedClock {
public:
    static constexpr std::chrono::milliseconds defaultStep{50};
    static constexpr qint64 realMillisecondsPerStep = 5;

    explicit PacedClock(VirtualClock& clock) : clock_(clock) {}

    // Runs `task` to its end; rethrows its failure. Throws std::runtime_error after
    // `realLimit` of real time.
    void run(QCoro::Task<> task, std::chrono::milliseconds realLimit = std::chrono::minutes(2)) {
        auto done = std::make_shared<bool>(false);
        auto failure = std::make_shared<std::exception_ptr>();
        auto runner = [](QCoro::Task<> t, std::shared_ptr<bool> d,
                         std::shared_ptr<std::exception_ptr> f) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                *f = std::current_exception();
            }
            *d = true;
        };
        auto running = runner(std::move(task), done, failure);
        QElapsedTimer elapsed;
        elapsed.start();
        while (!*done) {
            if (elapsed.elapsed() > realLimit.count()) {
                throw std::runtime_error("The task did not end in time");
            }
            pace([&done] { return *done; });
            if (!*done) {
                clock_.advance(defaultStep);
            }
        }
        event_loop::drain();
        if (*failure) {
            std::rethrow_exception(*failure);
        }
    }

    // Lets `span` of virtual time pass (coarser steps where no network answer is awaited).
    void elapse(std::chrono::milliseconds span, std::chrono::milliseconds step = defaultStep) {
        for (auto passed = std::chrono::milliseconds(0); passed < span; passed += step) {
            pace([] { return false; });
            clock_.advance(step);
        }
        event_loop::drain();
    }

private:
    static void pace(const std::function<bool()>& done) {
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < realMillisecondsPerStep) {
            QCoreApplication::processEvents(
                QEventLoop::WaitForMoreEvents,
                static_cast<int>(realMillisecondsPerStep - real.elapsed()));
            event_loop::drain();
        }
    }

    VirtualClock& clock_;
};

}  // namespace melvora::testing
