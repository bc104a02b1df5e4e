/*
 * Tests the retry countdown on a virtual clock, so no real time passes. Time moves only through
 * advance, and drain then lets the widget handle what became due.
 */
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <vector>

#include "features/common/frame/frame_widgets.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

class CountdownTest : public testing::EventLoopTest {};

TEST_F(CountdownTest, CountsDownOnceASecondAndStaysAtZero) {
    CountdownWidget countdown(3);
    std::vector<QString> shown{countdown.text()};
    // Runs two seconds past the end of a three-second countdown, so the last entries show that it
    // rests at zero and never goes negative.
    for (int second = 0; second < 5; ++second) {
        virtualClock().advance(1s);
        drain();
        shown.push_back(countdown.text());
    }
    EXPECT_EQ(shown,
              (std::vector<QString>{"Retrying in 3 s", "Retrying in 2 s", "Retrying in 1 s",
                                    "Retrying in 0 s", "Retrying in 0 s", "Retrying in 0 s"}));
    EXPECT_FALSE(countdown.running());
}

TEST_F(CountdownTest, StartingAgainRestartsFromTheStartValueWithOneTimer) {
    CountdownWidget countdown(300);
    virtualClock().advance(10s);
    countdown.start(5);
    virtualClock().advance(2s);
    drain();
    // 5 - 2 = 3; with the first timer still running, four ticks would leave 1.
    EXPECT_EQ(countdown.remaining(), 3) << "a second timer would have counted twice";
}

TEST_F(CountdownTest, TheTimerEndsWithTheView) {
    // Compared with a starting count, so timers that were already pending do not matter.
    const std::size_t before = virtualClock().pendingTimers();
    auto countdown = std::make_unique<CountdownWidget>(3);
    EXPECT_EQ(virtualClock().pendingTimers(), before + 1);
    countdown.reset();
    EXPECT_EQ(virtualClock().pendingTimers(), before);
}

}  // namespace
}  // namespace melvora
