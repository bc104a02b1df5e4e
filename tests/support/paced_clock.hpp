#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "platform/event_loop.hpp"
#include "platform/virtual_clock.hpp"

namespace melvora::testing {

// Runs a virtual clock at most ten times faster than real time while the loop serves real
// network answers: each step of the clock comes only after the loop had a few quiet real
// milliseconds. Clock waits then pass quickly, and a request's time-out still means that
// the answer really took long. For whole-program runs where timers and real sockets are
// both at work.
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
    // Returns once the loop has had a quiet moment: a few real milliseconds in which nothing
    // but the wake-up timer came (a busy or slow machine, a sanitizer build, simply makes
    // the virtual clock go slower), or after a bounded number of busy moments.
    static void pace(const std::function<bool()>& done) {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        for (int moment = 0; moment < maxBusyMoments && !done(); ++moment) {
            QTimer wakeUp;
            wakeUp.setSingleShot(true);
            bool woke = false;
            // The timer's event comes from another thread on Windows and may be delivered
            // on entry to the wait below, which then waits for a further message: wake it.
            QObject::connect(&wakeUp, &QTimer::timeout, [&woke, dispatcher] {
                woke = true;
                dispatcher->wakeUp();
            });
            wakeUp.start(static_cast<int>(realMillisecondsPerStep));
            int handled = 0;
            while (!woke && !done()) {
                if (dispatcher->processEvents(QEventLoop::WaitForMoreEvents)) {
                    ++handled;
                }
                event_loop::drain();
            }
            if (handled <= 1) {
                return;
            }
        }
    }

    static constexpr int maxBusyMoments = 40;

    VirtualClock& clock_;
};

}  // namespace melvora::testing
