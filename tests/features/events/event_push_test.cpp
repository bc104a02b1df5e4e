// What producers hand to EventPush reaches the server labelled with the current session.

#include <gtest/gtest.h>

#include <functional>

#include "features/events/domain/cubits/event_cubit.hpp"
#include "features/events/domain/utils/event_push.hpp"
#include "features/sessions/data/datasources/session_local_datasource.hpp"
#include "features/sessions/data/datasources/session_remote_datasource.hpp"
#include "features/sessions/data/repositories/session_repository_impl.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "support/fake_volume_manager.hpp"
#include "tests/features/events/event_queue_fixture.hpp"

namespace melvora {
namespace {

// Calls the static producers of EventPush and compares the text that the fake API receives with
// the expected JSON. SetUp builds a session cubit over its own bucket and registers it, with an
// event cubit, in the service locator, since the producers are handed neither. The event cubit
// shares the base fixture's repository, so `stored`, `delivered` and `settle` watch the same queue
// that the producers fill. A push succeeds only with a session, so `startSession` comes before the
// pushes that are expected to arrive.
class EventPushTest : public testing::EventQueueTest {
protected:
    void SetUp() override {
        EventQueueTest::SetUp();
        sessionBucket = openBucket("session");
        // The session cubit shares `http` with the event queue, so the session request and the
        // events reach the same fake server.
        sessions = std::make_shared<SessionCubit>(
            std::make_shared<SessionRepositoryImpl>(
                std::make_shared<SessionLocalDatasource>(sessionBucket),
                std::make_shared<SessionRemoteDatasource>(http)),
            std::make_shared<testing::FakeVolumeManager>(), []() -> QCoro::Task<> { co_return; });
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<SessionCubit>(sessions);
        locator.registerSingleton<EventCubit>(std::make_shared<EventCubit>(repository));
        acceptEvents();
    }
    void TearDown() override {
        sessions->close();
        EventQueueTest::TearDown();
    }

    void startSession() {
        server->script("POST", "/sessions",
                       {200, R"({"data":{"uuid":"srv","server_time":"2026-01-05T08:00:00Z"}})"});
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes both pointers by value, so the coroutine frame
        // owns them. Captures would live in the lambda object, which is gone once this function
        // returns.
        auto runner = [](std::shared_ptr<SessionCubit> cubit,
                         std::shared_ptr<bool> d) -> QCoro::Task<> {
            co_await cubit->init();
            *d = true;
        };
        auto running = runner(sessions, done);
        settle([done] { return *done; });
        ASSERT_TRUE(sessions->state().has_value());
    }

    std::shared_ptr<SecureStorage> sessionBucket;
    std::shared_ptr<SessionCubit> sessions;
};

TEST_F(EventPushTest, EachProducerOperationDeliversItsRecordWithTheSession) {
    startSession();
    // The expected label is the session's `localUuid`, not the "srv" that the scripted reply
    // returns.
    const std::string uuid = sessions->state()->localUuid();
    struct Case {
        std::function<void()> push;
        const char* logged;
        const char* type;
        const char* data;
    };
    const std::vector<Case> cases{
        {[] { EventPush::playbackSong("Song title", 7, 11); },
         "The event PlaybackSong was pushed: Song title", "playback_song",
         R"({"song_id":11,"is_offline":false,"segment_id":7})"},
        {[] { EventPush::playbackAdvert(3, 4, "Advert title"); },
         "The event PlaybackAdvert was pushed: Advert title", "playback_advert",
         R"({"advert_id":3,"announcement_id":4})"},
        {[] { EventPush::playbackSkipped("Skipped title", 95, 12); },
         "The event PlaybackSkipped was pushed: Skipped title", "playback_skipped",
         R"({"song_id":12,"position":95})"},
        {[] { EventPush::radioUpdateStarted("Radio", 5); },
         "The event RadioUpdateStarted was pushed: Radio", "radio_update_started",
         R"({"radio_id":5,"songs_count":0,"removed_count":0})"},
        {[] { EventPush::radioUpdateFinished("Radio", 5, 31); },
         "The event RadioUpdateFinished was pushed: Radio", "radio_update_finished",
         R"({"radio_id":5,"songs_count":31,"removed_count":0})"},
        {[] { EventPush::radioUpdateRemove("Old radio", 6); },
         "The event RadioUpdateRemove was pushed: Old radio", "radio_update_removed",
         R"({"radio_id":6})"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.logged);
        c.push();
        // Kept from the moment the push returns until the server has it.
        EXPECT_EQ(stored().size(), 1u);
        EXPECT_EQ(logCount("INFO", c.logged), 1u);
        // Waiting for the run to end matters as much as the delivery: the server has the request
        // before the queue has dealt with the reply, and `stored` is expected to be empty below.
        // With i = 2 this waits for the third event.
        settle([&] { return delivered().size() == i + 1 && !repository->running(); });
        const Json event = delivered().at(i);
        // The comparison is on text, so it also fixes the order of the keys. The elapsed seconds
        // are 0 because no push is far enough from the session's start to count more.
        EXPECT_EQ(dumpJson(event), std::string(R"({"type":")") + c.type + R"(","session_id":")" +
                                       uuid + R"(","elapsed_seconds":0,"data":)" + c.data + "}");
        EXPECT_TRUE(stored().empty());
    }
}

TEST_F(EventPushTest, WithoutSessionOrTypeNothingIsQueued) {
    EXPECT_THROW(EventPush::playbackSong("Song", 1, 2), std::logic_error);
    startSession();
    try {
        // This event class has no matching type, so the push fails on the conversion even though a
        // session is running.
        EventPush::pushEvent(std::make_shared<AdvertDownloadStarted>(1, 2), "Advert");
        ADD_FAILURE() << "pushed";
    } catch (const EventFormatError& error) {
        EXPECT_STREQ(error.what(), "Unknown EventTypeEnum fromEvent");
    }
    drain();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(repository->queuedCount(), 0u);
    // The prefix is common to the log lines of the producers tested above, so zero matches means
    // that neither failed push was reported as done.
    EXPECT_EQ(logCount("INFO", "The event "), 0u);
}

}  // namespace
}  // namespace melvora
