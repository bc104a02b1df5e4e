/*
 * Checks how a ConnectivityCubit turns the answer of a ConnectivityMonitor into an online or
 * offline state. Two stub monitors take the place of the system service: one answers at once and
 * counts the questions, the other waits on the virtual clock first. The tests build a cubit on a
 * stub, drive the checkConnectivity() coroutine through the event loop fixture, and then read the
 * state or the values a listener received.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <new>

#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "platform/clock.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

class FixedMonitor : public ConnectivityMonitor {
public:
    explicit FixedMonitor(ConnectionKind kind) : kind(kind) {}
    QCoro::Task<ConnectionKind> currentConnection() override {
        ++asked;
        co_return kind;
    }
    // Public and not const, so a test can change the answer between two checks; it is read when
    // currentConnection() runs.
    ConnectionKind kind;
    int asked = 0;
};

// Answers after a second of (virtual) time, as a slow system service might.
class SlowMonitor : public ConnectivityMonitor {
public:
    QCoro::Task<ConnectionKind> currentConnection() override {
        co_await clock().wait(1s);
        co_return ConnectionKind::wifi;
    }
};

class ConnectivityCubitTest : public testing::EventLoopTest {};

TEST_F(ConnectivityCubitTest, StartsOfflineAndMapsEachAnswer) {
    const std::vector<std::pair<ConnectionKind, ConnectivityStatus>> cases = {
        {ConnectionKind::none, ConnectivityStatus::offline},
        {ConnectionKind::wifi, ConnectivityStatus::online},
        {ConnectionKind::ethernet, ConnectivityStatus::online},
        {ConnectionKind::mobile, ConnectivityStatus::online},
        {ConnectionKind::other, ConnectivityStatus::online},
        {ConnectionKind::unknown, ConnectivityStatus::online},
    };
    // A fresh cubit per case, so the offline start is tested anew and no earlier answer carries
    // over. Only `none` ends offline; even `unknown` counts as online.
    for (const auto& [kind, status] : cases) {
        auto monitor = std::make_shared<FixedMonitor>(kind);
        ConnectivityCubit cubit(monitor);
        EXPECT_EQ(cubit.state(), ConnectivityStatus::offline);
        EXPECT_FALSE(cubit.isOnline());
        run(cubit.checkConnectivity());
        EXPECT_EQ(cubit.state(), status);
        EXPECT_EQ(cubit.isOnline(), status == ConnectivityStatus::online);
    }
}

TEST_F(ConnectivityCubitTest, AsksOncePerCheckAndPublishesChanges) {
    auto monitor = std::make_shared<FixedMonitor>(ConnectionKind::wifi);
    ConnectivityCubit cubit(monitor);
    std::vector<ConnectivityStatus> seen;
    auto sub = cubit.listen([&](const ConnectivityStatus& s) { seen.push_back(s); });
    run(cubit.checkConnectivity());
    monitor->kind = ConnectionKind::none;
    EXPECT_TRUE(cubit.isOnline()) << "no subscription to changes: only a check updates";
    run(cubit.checkConnectivity());
    // Runs before `seen` is compared, so a delivery still waiting on the event loop counts too.
    // The starting offline state is not expected in the list, only the two changes after listen().
    drain();
    EXPECT_EQ(monitor->asked, 2);
    EXPECT_EQ(seen, (std::vector<ConnectivityStatus>{ConnectivityStatus::online,
                                                     ConnectivityStatus::offline}));
}

TEST_F(ConnectivityCubitTest, CheckThatEndsAfterItsHolderIsGoneTouchesNothing) {
    auto monitor = std::make_shared<SlowMonitor>();
    // A new holder built where the old one was is what a dangling `this` would reach.
    alignas(ConnectivityCubit) std::byte storage[sizeof(ConnectivityCubit)];
    auto* gone = new (storage) ConnectivityCubit(monitor);
    // A QCoro task starts at once, so the check is already suspended in the monitor's one-second
    // wait when its cubit is destroyed on the next line.
    auto check = gone->checkConnectivity();
    gone->~ConnectivityCubit();
    auto* next = new (storage) ConnectivityCubit(monitor);

    // The wait ends only now, with `next` living at the old address.
    virtualClock().advance(1s);
    run(std::move(check));

    // The monitor answered wifi, so a write through the old `this` would have made `next` online.
    EXPECT_EQ(next->state(), ConnectivityStatus::offline);
    // Objects made by placement new need an explicit destructor call; the byte array does not make
    // one.
    next->~ConnectivityCubit();
}

}  // namespace
}  // namespace melvora
