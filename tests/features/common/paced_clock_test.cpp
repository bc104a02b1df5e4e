// The paced clock over the real event loop, where the wake-up of a quiet moment comes from
// a timer while the loop is busy.

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <chrono>
#include <thread>

#include "support/event_loop_test.hpp"
#include "support/paced_clock.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

class PacedClockTest : public testing::EventLoopTest {};

TEST_F(PacedClockTest, AWakeUpThatComesWhileTheLoopIsBusyEndsTheQuietMoment) {
    // Three queued calls in a row, not counted as pending posts: the last one runs in the
    // final round of the drain after the first wait and holds the loop past the wake-up
    // timer, whose event then waits for the next wait to deliver it on entry.
    QObject context;
    QMetaObject::invokeMethod(
        &context,
        [&context] {
            QMetaObject::invokeMethod(
                &context,
                [&context] {
                    QMetaObject::invokeMethod(
                        &context, [] { std::this_thread::sleep_for(30ms); }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Only a loop that missed its wake-up is still waiting when this comes.
    bool stuck = false;
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [&stuck] { stuck = true; });
    backstop.start(30s);

    const auto before = virtualClock().now();
    testing::PacedClock(virtualClock()).elapse(testing::PacedClock::defaultStep);

    EXPECT_FALSE(stuck) << "the wait after the wake-up's delivery did not end";
    EXPECT_EQ(virtualClock().now() - before, testing::PacedClock::defaultStep);
}

}  // namespace
}  // namespace melvora
