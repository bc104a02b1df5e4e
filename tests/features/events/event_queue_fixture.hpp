#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/events/data/datasources/event_local_datasource.hpp"
#include "features/events/data/datasources/event_remote_datasource.hpp"
#include "features/events/data/dtos/event_request_dto.hpp"
#include "features/events/data/repositories/event_repository_impl.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/event_loop.hpp"
#include "platform/service_locator.hpp"
#include "support/bucket_fixture.hpp"
#include "support/fake_api_server.hpp"

namespace melvora::testing {

inline FakeApiServer::Reply noAnswer() {
    FakeApiServer::Reply reply;
    reply.never = true;
    return reply;
}
// Answers in real time, long after the virtual time-out has passed.
inline FakeApiServer::Reply slowAnswer() {
    FakeApiServer::Reply reply{200, "{}"};
    reply.delay = std::chrono::milliseconds(3000);
    return reply;
}

// The event queue as the program wires it, over a real "events" bucket and a fake API.
class EventQueueTest : public BucketTest {
protected:
    static constexpr const char* sessionId = "5f0c8a5e-0d7b-4c59-9d0e-3b8f1c2a7e41";
    static inline const QString eventsPath = "/players/events";

    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        server = std::make_unique<FakeApiServer>();
        HttpHooks hooks;
        hooks.onSuspendedApp = [this]() -> QCoro::Task<> {
            ++suspendedCalls;
            co_return;
        };
        http = std::make_shared<HttpHelper>(server->baseUrl().toString().toStdString(), hooks);
        openQueue();
    }

    // What a start of the program builds over the bucket.
    void openQueue() {
        bucket = openBucket("events");
        local = std::make_shared<EventLocalDatasource>(bucket);
        remote = std::make_shared<EventRemoteDatasource>(http);
        repository = std::make_shared<EventRepositoryImpl>(local, remote);
    }
    // Lets go of the bucket (another process may open it).
    void closeQueue() {
        repository.reset();
        remote.reset();
        local.reset();
        bucket.reset();
        drain();
    }

    void TearDown() override {
        repository.reset();
        drain();
        BucketTest::TearDown();
    }

    static Event song(std::int64_t songId, std::int64_t elapsed = 540, std::int64_t errors = 0) {
        return Event(EventTypeEnum::playbackSong, sessionId, elapsed,
                     std::make_shared<PlaybackSong>(songId, false, 1), errors);
    }
    static std::int64_t songIdOf(const Json& storedOrDelivered) {
        return storedOrDelivered.at("data").at("song_id").get<std::int64_t>();
    }

    // Runs the loop until `done` holds, moving virtual time to timers due within `reach`
    // only (a reply on its way must not lose the race against its time-out). Fails the
    // test after 60 seconds of real time: a guard against a hang, which a day of deliveries
    // under wine on a loaded machine must not reach.
    void settle(const std::function<bool()>& done,
                std::chrono::microseconds reach = std::chrono::seconds(1)) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > 60'000) {
                ADD_FAILURE() << "the loop did not settle";
                return;
            }
            event_loop::drain();
            if (done()) {
                return;
            }
            const auto next = virtualClock().nextDue();
            if (next && *next - virtualClock().now() <= reach) {
                virtualClock().advanceToNextTimer();
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
    }

    // Settles `done` through a request the server does not answer: virtual time moves past
    // the time-out only once the request has reached the server.
    void settleThroughTimeOut(const std::function<bool()>& done) {
        const std::size_t before = server->requests().size();
        settle([&] { return done() || server->requests().size() > before; });
        settle(done, std::chrono::seconds(31));
    }

    // Starts a post without waiting; the returned flag turns true when it has ended.
    std::shared_ptr<bool> startPost(Event event) {
        auto done = std::make_shared<bool>(false);
        auto runner = [](std::shared_ptr<EventRepositoryImpl> repo, Event e,
                         std::shared_ptr<bool> d,
                         std::vector<std::exception_ptr>* errors) -> QCoro::Task<> {
            try {
                co_await repo->post(std::move(e));
            } catch (...) {
                errors->push_back(std::current_exception());
            }
            *d = true;
        };
        auto running = runner(repository, std::move(event), done, &postErrors);
        return done;
    }

    void post(Event event) {
        auto done = startPost(std::move(event));
        settle([done] { return *done; });
    }
    // A post whose first attempt gets no answer in time.
    void postUnanswered(Event event) {
        auto done = startPost(std::move(event));
        settleThroughTimeOut([done] { return *done; });
    }

    // The stored events by key.
    std::map<std::string, Json> stored() {
        std::map<std::string, Json> entries;
        for (const auto& [key, value] : run(bucket->getAllEntries())) {
            entries[key] = Json::parse(value);
        }
        return entries;
    }
    // The song ids of the stored events, in key order, with their counts.
    std::vector<std::pair<std::int64_t, std::int64_t>> storedSongs() {
        std::vector<std::pair<std::int64_t, std::int64_t>> songs;
        for (const auto& [key, json] : stored()) {
            songs.emplace_back(songIdOf(json), json.at("error_count").get<std::int64_t>());
        }
        return songs;
    }

    // The events the server received, in order.
    std::vector<Json> delivered() const {
        std::vector<Json> events;
        for (const auto& request : server->requestsTo("POST", eventsPath)) {
            const Json body = Json::parse(request.body.toStdString());
            EXPECT_TRUE(body.is_array() && body.size() == 1);
            events.push_back(body.at(0));
        }
        return events;
    }
    std::vector<std::int64_t> deliveredSongs() const {
        std::vector<std::int64_t> ids;
        for (const auto& event : delivered()) {
            ids.push_back(songIdOf(event));
        }
        return ids;
    }

    std::size_t logCount(const std::string& level, const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : logLines()) {
            if (line.rfind("[" + level + "]", 0) == 0 && line.find(text) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    void acceptEvents() { server->rescript("POST", eventsPath, {200, "{}"}); }

    std::shared_ptr<SecureStorage> bucket;
    std::unique_ptr<FakeApiServer> server;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<EventLocalDatasource> local;
    std::shared_ptr<EventRemoteDatasource> remote;
    std::shared_ptr<EventRepositoryImpl> repository;
    std::vector<std::exception_ptr> postErrors;
    int suspendedCalls = 0;
};

}  // namespace melvora::testing
