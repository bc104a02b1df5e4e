// The feedback services as the wiring builds them.

#include <gtest/gtest.h>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "features/feedback/data/datasources/feedback_remote_datasource.hpp"
#include "features/feedback/domain/cubits/feedback_cubit.hpp"
#include "features/feedback/domain/repositories/feedback_repository.hpp"
#include "features/feedback/presentation/cubits/feedback_widget_cubit.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_zone.hpp"

namespace melvora {
namespace {

// The server is a member declared before the wiring, so it outlives it: members are destroyed in
// reverse order, and services holding the server's address go first.
class FeedbackWiringTest : public testing::EventLoopTest {
protected:
    // The base set-up runs first, then the wiring is built with the fake server's address, so the
    // services' requests land on it. registerServices must finish before a test asks the locator
    // for anything.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        injection =
            testing::makeTestWiring(tempDir(), nullptr, server.baseUrl().toString().toStdString());
        run(injection->registerServices(), Advance::whenIdle);
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }

    testing::FakeApiServer server;
    std::unique_ptr<DependencyInjection> injection;
};

// Asking twice and comparing the pointers tells a shared service from one built per request: equal
// for the repository and the datasource, different for both cubits.
TEST_F(FeedbackWiringTest, EachPageGetsItsOwnHoldersOverOneRepository) {
    EXPECT_EQ(locator().get<FeedbackRepository>(), locator().get<FeedbackRepository>());
    EXPECT_EQ(locator().get<FeedbackRemoteDatasource>(), locator().get<FeedbackRemoteDatasource>());
    EXPECT_NE(locator().get<FeedbackCubit>(), locator().get<FeedbackCubit>());
    auto first = locator().get<FeedbackWidgetCubit>();
    auto second = locator().get<FeedbackWidgetCubit>();
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::holds_alternative<FeedbackWidgetInitial>(first->state()));

    // A holder fetches the zone's kinds through the program's HTTP helper.
    testing::FakeZone::standard().install(server);
    // Only the first holder is initialised. The second staying in its initial state, with one
    // request counted, shows that neither state nor fetching is shared.
    run(first->initWidget());
    const auto* ready = std::get_if<FeedbackWidgetReady>(&first->state());
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->types.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<FeedbackWidgetInitial>(second->state()));
    EXPECT_EQ(server.requestsTo("GET", "/feedback/types").size(), 1u);
    first->close();
    second->close();
}

}  // namespace
}  // namespace melvora
