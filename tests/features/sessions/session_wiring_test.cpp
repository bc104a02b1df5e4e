// The session and update-check services as the wiring builds them.

#include <gtest/gtest.h>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/test_wiring.hpp"
#include "features/config/domain/cubits/auto_update_cubit.hpp"
#include "features/sessions/data/datasources/session_local_datasource.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/sessions/domain/repositories/session_repository.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/connectivity/connectivity_monitor.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// Each test calls wire itself instead of leaving it to SetUp, because the tests differ in the
// volume manager they pass. After wiring, the services are looked up through the shared locator.
class SessionWiringTest : public testing::EventLoopTest {
protected:
    // Registration has to finish before the router is looked up, since the locator only knows the
    // Router once registerServices has run. The API address comes from the fake server, so
    // scripted answers reach the wired services.
    void wire(std::shared_ptr<VolumeManager> volumeManager) {
        useFileLogger();
        injection = testing::makeTestWiring(tempDir(), std::move(volumeManager),
                                            server.baseUrl().toString().toStdString());
        run(injection->registerServices(), Advance::whenIdle);
        router = locator().get<Router>();
        router->start();
    }

    // A test that never asks for the session holder leaves `sessions` null, and there is nothing
    // to close. Otherwise it is closed before the base class tears down the event loop.
    void TearDown() override {
        if (sessions) {
            sessions->close();
        }
        EventLoopTest::TearDown();
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }

    // Declared first and so destroyed last, after the injection that was given its address.
    testing::FakeApiServer server;
    std::shared_ptr<testing::FakeVolumeManager> volume =
        std::make_shared<testing::FakeVolumeManager>();
    std::unique_ptr<DependencyInjection> injection;
    std::shared_ptr<Router> router;
    std::shared_ptr<SessionCubit> sessions;
};

TEST_F(SessionWiringTest, OneSessionHolderOverTheSessionBucketAndTheUpdateCheck) {
    wire(volume);
    sessions = locator().get<SessionCubit>();
    EXPECT_EQ(sessions, locator().get<SessionCubit>());
    EXPECT_EQ(locator().get<SessionRepository>(), locator().get<SessionRepository>());
    auto autoUpdate = locator().get<AutoUpdateCubit>();
    EXPECT_EQ(autoUpdate, locator().get<AutoUpdateCubit>());
    EXPECT_TRUE(std::holds_alternative<AutoUpdateInitial>(autoUpdate->state()));
    EXPECT_EQ(autoUpdate->baseFolder(), tempDir() / "support");

    // The update_app_version flag in this answer is what takes the update cubit from
    // AutoUpdateInitial, checked above, to AutoUpdateChecked at the end of the test.
    server.script("POST", "/sessions",
                  {200, R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z",)"
                        R"("update_app_version":true}})"});
    volume->volume = 64;
    run(sessions->init());
    ASSERT_TRUE(sessions->state());
    EXPECT_EQ(volume->volumeReads, 1) << "the registered volume reader";
    // Kept in the "session" bucket under its UUID; the update check ran for the answer.
    const auto stored =
        run(locator().get<SecureStorage>("session")->get(sessions->state()->localUuid()));
    EXPECT_NE(stored.find("\"confirmed\":true"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<AutoUpdateChecked>(autoUpdate->state()));
}

TEST_F(SessionWiringTest, DeletingTheTokenStopsTheHeartbeat) {
    wire(volume);
    sessions = locator().get<SessionCubit>();
    server.script("POST", "/sessions",
                  {200, R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z"}})"});
    run(sessions->init());
    sessions->registerTimer({});
    // Leaves the start route, so that the later "/" can only come from deleteToken.
    router->go("/pin");
    drain();
    ASSERT_TRUE(sessions->heartbeatActive());

    run(injection->deleteToken());
    EXPECT_FALSE(sessions->heartbeatActive());
    EXPECT_EQ(router->current()->fullPath, "/");
    // Ten virtual minutes give a timer that survived the deletion time to fire. It would show up
    // as a PUT to the path of this session's local UUID, not of the "s" the server answered with.
    virtualClock().advance(600s);
    drain();
    EXPECT_TRUE(server
                    .requestsTo("PUT", QString::fromStdString("/sessions/" +
                                                              sessions->state()->localUuid()))
                    .empty());
}

// deleteToken must cope with a session holder that was never requested: looking one up here would
// try to build it without a volume manager. The route still has to return to "/".
TEST_F(SessionWiringTest, DeletingTheTokenBeforeAnySessionBuildsNoSessionHolder) {
    wire(nullptr);  // no volume reader: a session holder could not even be built
    router->go("/pin");
    drain();
    run(injection->deleteToken());
    EXPECT_EQ(router->current()->fullPath, "/");
}

}  // namespace
}  // namespace melvora
