/*
 * Checks that a task passed to detach() runs to its end without an owner, and that an exception
 * leaving it lands in the fixture's uncaughtErrors. The virtual clock decides when each task
 * resumes.
 */
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

class DetachTest : public testing::EventLoopTest {};

QCoro::Task<int> failLater(Clock& clock, std::shared_ptr<bool> reached) {
    co_await clock.wait(10s);
    *reached = true;
    // Thrown after the wait, so it happens on resumption, when detach() has already returned and
    // no caller could catch it.
    throw std::runtime_error("boom after wait");
}

TEST_F(DetachTest, EscapingExceptionReachesTheUncaughtErrorHandler) {
    auto reached = std::make_shared<bool>(false);
    detach(failLater(virtualClock(), reached));
    EXPECT_TRUE(uncaughtErrors.empty());
    virtualClock().advance(10s);
    EXPECT_TRUE(*reached) << "the task stays alive although nobody holds it";
    ASSERT_EQ(uncaughtErrors.size(), 1u);
    EXPECT_EQ(errorText(uncaughtErrors[0].first), "boom after wait");
    uncaughtErrors.clear();
}

TEST_F(DetachTest, CompletedTaskReportsNothing) {
    auto ok = [](Clock& clock) -> QCoro::Task<> { co_await clock.wait(1s); };
    detach(ok(virtualClock()));
    virtualClock().advance(1s);
    EXPECT_TRUE(uncaughtErrors.empty());
}

}  // namespace
}  // namespace melvora
