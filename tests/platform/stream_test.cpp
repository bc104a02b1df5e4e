/*
 * Checks the delivery rules of streams and cubits: publishing queues a value, and listeners
 * receive it when the event loop runs, in the order published. Tests therefore publish first, call
 * drain, and then look at what the listeners collected. A subscription object keeps its listener
 * attached, so each test holds on to it for as long as it expects values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cubit.hpp"
#include "platform/stream.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

class CounterCubit : public Cubit<int> {
public:
    CounterCubit() : Cubit(0) {}
    // Gives the tests a way to call emit from outside the class.
    void set(int value) { emit(value); }
};

class StreamTest : public testing::EventLoopTest {};

TEST_F(StreamTest, CubitDeliversAfterThePublishingCallInOrder) {
    CounterCubit cubit;
    std::vector<int> seen;
    auto sub = cubit.listen([&](const int& s) { seen.push_back(s); });
    cubit.set(1);
    cubit.set(2);
    EXPECT_TRUE(seen.empty()) << "listeners run on the loop, never inside emit";
    EXPECT_EQ(cubit.state(), 2);
    drain();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(StreamTest, CubitSkipsAnEqualStateAndRefusesEmitAfterClose) {
    CounterCubit cubit;
    std::vector<int> seen;
    auto sub = cubit.listen([&](const int& s) { seen.push_back(s); });
    cubit.set(0);  // equal to the initial state, but the first emission
    cubit.set(0);
    cubit.set(3);
    cubit.set(3);
    drain();
    EXPECT_EQ(seen, (std::vector<int>{0, 3}));
    cubit.close();
    EXPECT_THROW(cubit.set(4), std::logic_error);
}

TEST_F(StreamTest, ListenerMayCallBackIntoItsPublisher) {
    CounterCubit cubit;
    std::vector<int> seen;
    // A call to set inside the listener queues another delivery, which the same drain also runs: 1
    // leads to 2, 2 to 3, and at 3 the listener stops.
    auto sub = cubit.listen([&](const int& s) {
        seen.push_back(s);
        if (s < 3) {
            cubit.set(s + 1);
        }
    });
    cubit.set(1);
    drain();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_F(StreamTest, CancelledSubscriptionAndDestroyedStreamDeliverNothing) {
    std::vector<std::string> seen;
    auto stream = std::make_unique<Stream<std::string>>();
    auto kept = stream->listen([&](const std::string& v) { seen.push_back("kept:" + v); });
    {
        // This subscription ends with the block, after "a" was added but before the loop runs, so
        // even a delivery already queued for it is discarded.
        auto dropped =
            stream->listen([&](const std::string& v) { seen.push_back("dropped:" + v); });
        stream->add("a");
    }
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"kept:a"}));

    stream->add("b");
    stream.reset();  // pending delivery of "b" goes with it
    drain();
    EXPECT_EQ(seen.size(), 1u);
    kept.cancel();  // outliving the stream is harmless
}

TEST_F(StreamTest, ReplayStreamGivesItsLatestValueToNewListeners) {
    ReplayStream<int> stream;
    std::vector<int> early;
    auto a = stream.listen([&](const int& v) { early.push_back(v); });
    stream.add(1);
    stream.add(2);
    std::vector<int> late;
    // Subscribes after both values were added, so only the latest, 2, is replayed; the early
    // listener still gets 1 and 2.
    auto b = stream.listen([&](const int& v) { late.push_back(v); });
    drain();
    EXPECT_EQ(early, (std::vector<int>{1, 2}));
    EXPECT_EQ(late, (std::vector<int>{2}));
    EXPECT_EQ(stream.value(), 2);
}

TEST_F(StreamTest, ListenerExceptionReachesTheUncaughtErrorHandler) {
    Stream<int> stream;
    auto sub = stream.listen([](const int&) { throw std::runtime_error("listener failed"); });
    stream.add(1);
    drain();
    ASSERT_EQ(uncaughtErrors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(uncaughtErrors[0].first), std::runtime_error);
    // Tear-down reports each error still in the list as a failure, so the expected one is removed
    // once checked.
    uncaughtErrors.clear();
}

}  // namespace
}  // namespace melvora
