// The event services as the wiring builds them: a push goes through the "events" bucket to
// the API.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "features/events/domain/cubits/event_cubit.hpp"
#include "features/events/domain/repositories/event_repository.hpp"
#include "features/events/domain/utils/event_push.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/extensions/json_reading.hpp"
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

// Registers the program's services through the test wiring and follows one pushed event from the
// producer to the request body. The test starts a session, pushes a song, finds the record in the
// "events" bucket and not in the four others it looks at, and then moves virtual time so that the
// queue sends it. The session cubit is kept in the fixture so that TearDown can close it.
class EventWiringTest : public testing::EventLoopTest {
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
        // Null when the test ended before it fetched the cubit, for example after a failure in
        // SetUp.
        if (sessions) {
            sessions->close();
        }
        EventLoopTest::TearDown();
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }

    // Runs the loop for at most ten seconds of real time and does not move the virtual clock, so a
    // timer that `done` depends on must be advanced by the caller first.
    void until(const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_TRUE(done());
    }

    // Declared first, so it is built before SetUp asks for its address and destroyed after the
    // wiring and the cubit that use it.
    testing::FakeApiServer server;
    std::unique_ptr<DependencyInjection> injection;
    std::shared_ptr<SessionCubit> sessions;
};

TEST_F(EventWiringTest, APushGoesThroughTheEventsBucketToTheApi) {
    // Two lookups must give the same object: a second cubit or repository would mean a second
    // queue over the same bucket.
    EXPECT_EQ(locator().get<EventCubit>(), locator().get<EventCubit>());
    EXPECT_EQ(locator().get<EventRepository>(), locator().get<EventRepository>());
    EXPECT_FALSE(locator().get<EventCubit>()->state().has_value());

    server.script("POST", "/sessions",
                  {200, R"({"data":{"uuid":"srv","server_time":"2026-01-05T08:00:00Z"}})"});
    server.script("POST", "/players/events", {200, "{}"});
    sessions = locator().get<SessionCubit>();
    run(sessions->init());

    EventPush::playbackSong("Song title", 7, 11);
    auto events = locator().get<SecureStorage>("events");
    EXPECT_EQ(run(events->getAll()).size(), 1u);
    for (const char* other : {"common", "session", "mix", "history"}) {
        for (const auto& value : run(locator().get<SecureStorage>(other)->getAll())) {
            EXPECT_EQ(value.find("playback_song"), std::string::npos) << other;
        }
    }

    // The queue spends a second of virtual time on each event, and nothing else here moves the
    // clock for it.
    virtualClock().advance(1s);
    // One request for the session and one for the event.
    ASSERT_TRUE(server.waitForRequests(2));
    // The request reaches the server before the entry is removed, so an empty bucket has to be
    // waited for separately.
    until([&] { return run(events->getAll()).empty(); });
    const auto requests = server.requestsTo("POST", "/players/events");
    ASSERT_EQ(requests.size(), 1u);
    const Json body = Json::parse(requests[0].body.toStdString());
    EXPECT_EQ(body.at(0).at("session_id"), sessions->state()->localUuid());
    EXPECT_EQ(body.at(0).at("data").at("song_id"), 11);
}

}  // namespace
}  // namespace melvora
