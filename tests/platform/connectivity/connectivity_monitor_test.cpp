// The system's connection back end, asked for real: it must answer, never hold the loop
// (under wine the Network List Manager's enumerations once spun forever on the GUI thread).

#include <gtest/gtest.h>

#include "platform/connectivity/connectivity_monitor.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

class ConnectivityMonitorTest : public testing::EventLoopTest {};

TEST_F(ConnectivityMonitorTest, TheSystemAnswersAndAgainOnTheNextQuestion) {
    QtConnectivityMonitor monitor;
    const ConnectionKind first = run(monitor.currentConnection());
    const ConnectionKind second = run(monitor.currentConnection());
#ifdef _WIN32
    // The Network List Manager is always there on Windows: it tells, even if only "none".
    EXPECT_NE(first, ConnectionKind::unknown);
#endif
    // Nothing changed in between: the back end, loaded once, keeps telling the same.
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace melvora
