/*
 * Checks timers and awaitable waits, first on a virtual clock that moves only when told to, then
 * on the system clock over the real Qt event loop. The virtual tests arm timers or detach
 * coroutines, move the time and compare labels, most stamped with clock.now(), to check the order
 * and moment of the callbacks. Timer handles stay in local variables because a timer is cancelled
 * when its handle goes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/system_clock.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

class ClockTest : public testing::EventLoopTest {};

TEST_F(ClockTest, VirtualClockFiresDueTimersInTimeOrderAtTheirDueTime) {
    std::vector<std::string> fired;
    auto& clk = virtualClock();
    const DateTime start = clk.now();
    Timer late = clk.singleShot(3s, [&] { fired.push_back("late@" + clk.now().toString()); });
    Timer early = clk.singleShot(1s, [&] { fired.push_back("early@" + clk.now().toString()); });
    // Due at the same moment as early but armed after it, so it has to fire second.
    Timer tie = clk.singleShot(1s, [&] { fired.push_back("tie"); });
    Timer cancelled = clk.singleShot(2s, [&] { fired.push_back("cancelled"); });
    cancelled.cancel();

    // The cancelled timer would fall due exactly at the end of this step. The stamp start + 1s
    // shows that now() inside a callback is the due time, not the 2s being advanced to.
    clk.advance(2s);
    EXPECT_EQ(fired, (std::vector<std::string>{"early@" + (start + 1s).toString(), "tie"}));
    EXPECT_EQ(clk.now(), start + 2s);
    EXPECT_TRUE(late.isActive());
    EXPECT_FALSE(early.isActive());

    clk.advance(1s);
    EXPECT_EQ(fired.back(), "late@" + (start + 3s).toString());
    EXPECT_FALSE(late.isActive());
}

TEST_F(ClockTest, PeriodicTimerRepeatsUntilItsHandleGoes) {
    int ticks = 0;
    auto& clk = virtualClock();
    {
        Timer periodic = clk.periodic(180s, [&] { ++ticks; });
        // 540s hold three periods of 180s, and the tick due exactly at the end counts.
        clk.advance(9min);
        EXPECT_EQ(ticks, 3);
    }
    clk.advance(1h);
    EXPECT_EQ(ticks, 3) << "destroying the handle cancels the timer";
    EXPECT_THROW((void)clk.periodic(0s, [] {}), std::invalid_argument);
}

TEST_F(ClockTest, AfterAJumpEachOverdueTimerFiresOnceLateAndPeriodicOnesGoOnFromThere) {
    auto& clk = virtualClock();
    const DateTime start = clk.now();
    std::vector<std::string> fired;
    Timer heartbeat = clk.periodic(180s, [&] { fired.push_back("beat@" + clk.now().toString()); });
    Timer once = clk.singleShot(1h, [&] { fired.push_back("once@" + clk.now().toString()); });
    Timer later = clk.singleShot(9h, [&] { fired.push_back("later"); });

    // Eight hours hold 160 periods of 180s, yet the jump fires the heartbeat once. It was due at
    // 3min, before the 1h timer, so it comes first.
    clk.jump(8h);
    const DateTime woke = start + 8h;
    EXPECT_EQ(clk.now(), woke);
    EXPECT_EQ(fired,
              (std::vector<std::string>{"beat@" + woke.toString(), "once@" + woke.toString()}))
        << "in the order they were due, each once, at the time of waking";
    EXPECT_TRUE(later.isActive());

    clk.advance(179s);
    EXPECT_EQ(fired.size(), 2u);
    clk.advance(1s);
    EXPECT_EQ(fired.back(), "beat@" + (woke + 180s).toString());
}

TEST_F(ClockTest, CallbackMayCancelAndRestartTimers) {
    auto& clk = virtualClock();
    Timer self;
    int fired = 0;
    // The second tick replaces the handle of the very timer that is running, which ends the
    // periodic one. The new timer is armed at 2s and due at 12s: the advance to 5s leaves fired at
    // 2, the one to 15s makes it 100.
    self = clk.periodic(1s, [&] {
        if (++fired == 2) {
            self = clk.singleShot(10s, [&] { fired = 100; });
        }
    });
    clk.advance(5s);
    EXPECT_EQ(fired, 2);
    clk.advance(10s);
    EXPECT_EQ(fired, 100);
}

// name and out are taken by value so that they live in the coroutine's frame once detached; clock
// is a reference and must outlive the wait.
QCoro::Task<> waitAndRecord(Clock& clock, std::chrono::seconds delay, std::string name,
                            std::shared_ptr<std::vector<std::string>> out) {
    co_await clock.wait(delay);
    out->push_back(name + "@" + clock.now().toString());
}

TEST_F(ClockTest, WaitingCoroutinesResumeInTimeOrder) {
    auto out = std::make_shared<std::vector<std::string>>();
    auto& clk = virtualClock();
    const DateTime start = clk.now();
    detach(waitAndRecord(clk, 5s, "b", out));
    detach(waitAndRecord(clk, 2s, "a", out));
    clk.advance(4s);
    EXPECT_EQ(*out, (std::vector<std::string>{"a@" + (start + 2s).toString()}));
    clk.advance(1s);
    EXPECT_EQ(out->back(), "b@" + (start + 5s).toString());
}

TEST_F(ClockTest, RunAdvancesVirtualTimeWhenIdle) {
    auto sequence = [](Clock& clock) -> QCoro::Task<DateTime> {
        co_await clock.wait(1h);
        co_await clock.wait(30min);
        co_return clock.now();
    };
    const DateTime start = virtualClock().now();
    // Nothing here calls advance: each time the loop is idle, run moves the clock to the next
    // timer, first 1h, then 30min.
    EXPECT_EQ(run(sequence(virtualClock()), Advance::whenIdle), start + 90min);
}

TEST_F(ClockTest, SystemClockTimersAndWaitRunOnTheEventLoop) {
    SystemClock system;
    const DateTime before = system.now();
    EXPECT_FALSE(before.isUtc());
    bool fired = false;
    Timer timer = system.singleShot(5ms, [&] { fired = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    while (!fired && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    EXPECT_TRUE(fired);
    EXPECT_FALSE(timer.isActive());

    auto waited = [](SystemClock& c) -> QCoro::Task<Microseconds> {
        const DateTime t0 = c.now();
        co_await c.wait(20ms);
        co_return c.now() - t0;
    };
    // Allows 1ms for a timer that wakes slightly early; there is no upper bound, since a busy
    // machine may wake it late.
    EXPECT_GE(run(waited(system)), 19ms);
}

}  // namespace
}  // namespace melvora
