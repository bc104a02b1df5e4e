// The content services as the wiring builds them: a sync of the zone stores the programme,
// selects the first mix and reports every radio through the events bucket.

#include <gtest/gtest.h>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/repositories/mix_repository.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/fake_zone.hpp"
#include "support/paced_clock.hpp"

namespace melvora {
namespace {

class MixWiringTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        injection =
            testing::makeTestWiring(tempDir(), std::make_shared<testing::FakeVolumeManager>(),
                                    server.baseUrl().toString().toStdString());
        run(injection->registerServices(), Advance::whenIdle);
        locator().get<Router>()->start();
    }
    void TearDown() override {
        if (sessions) {
            sessions->close();
        }
        // The queued events are delivered before the clock goes: nothing is left waiting.
        server.script("POST", "/players/events", {200, "{}"});
        testing::PacedClock(virtualClock())
            .elapse(std::chrono::seconds(60), std::chrono::seconds(1));
        EventLoopTest::TearDown();
    }
    static ServiceLocator& locator() { return ServiceLocator::instance(); }

    testing::FakeApiServer server;
    std::unique_ptr<DependencyInjection> injection;
    std::shared_ptr<SessionCubit> sessions;
};

TEST_F(MixWiringTest, ASyncStoresTheZoneSelectsAMixAndQueuesTheRadioEvents) {
    EXPECT_EQ(locator().get<MixCubit>(), locator().get<MixCubit>());
    EXPECT_EQ(locator().get<MixRepository>(), locator().get<MixRepository>());
    EXPECT_EQ(locator().get<MixCubit>()->currentMix(), nullptr);

    testing::FakeZone::standard().install(server);
    server.script("POST", "/sessions",
                  {200, R"({"data":{"uuid":"srv","server_time":"2026-01-05T08:00:00Z"}})"});
    sessions = locator().get<SessionCubit>();
    run(sessions->init());

    auto cubit = locator().get<MixCubit>();
    run(cubit->sync());

    ASSERT_TRUE(cubit->currentMix());
    EXPECT_EQ(cubit->currentMix()->id, 10);
    EXPECT_EQ(run(locator().get<SecureStorage>("mix")->getAll()).size(), 3u);
    // Events wait in their bucket for the next delivery run (the clock has not moved).
    std::map<std::string, int> kinds;
    for (const auto& value : run(locator().get<SecureStorage>("events")->getAll())) {
        const Json event = Json::parse(value);
        ++kinds[event.at("type").get<std::string>()];
        EXPECT_EQ(event.at("session_id"), sessions->state()->localUuid());
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"radio_update_started", 6},
                                                 {"radio_update_finished", 6}}));
}

}  // namespace
}  // namespace melvora
