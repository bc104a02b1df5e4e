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

#include <nlohmann/json.hpp>

#include "features/sessions/data/datasources/session_local_datasource.hpp"
#include "features/sessions/data/datasources/session_remote_datasource.hpp"
#include "features/sessions/data/repositories/session_repository_impl.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/event_loop.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/bucket_fixture.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/network_cut.hpp"

namespace melvora::testing {

// Counts the registrations and heartbeats that have ended, however they ended.
class CountingSessionRepository final : public SessionRepository {
public:
    explicit CountingSessionRepository(std::shared_ptr<SessionRepository> inner)
        : inner_(std::move(inner)) {}

    QCoro::Task<SessionResponse> create(Session session) override {
        Finish finish{finished};
        co_return co_await inner_->create(std::move(session));
    }
    QCoro::Task<SessionResponse> update(Session session) override {
        Finish finish{finished};
        co_return co_await inner_->update(std::move(session));
    }

    int finished = 0;

private:
    struct Finish {
        int& count;
        ~Finish() { ++count; }
    };
    std::shared_ptr<SessionRepository> inner_;
};

// The session services wired as the program wires them, over a fake API server, a real
// "session" bucket, a volume the test sets and a router that starts on the player screen.
class SessionTest : public BucketTest {
protected:
    // How far the helpers below move virtual time on their own: the pauses between
    // reports of earlier sessions, never a request's time-out or the next heartbeat.
    static constexpr std::chrono::seconds shortWait{1};

    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration()));
        network = std::make_shared<QNetworkAccessManager>();
        locator.registerSingleton<QNetworkAccessManager>(network);

        router = testing::makeBlankRouter("/player");
        locator.registerSingleton<Router>(router);

        bucket = openBucket("session");
        server = std::make_unique<FakeApiServer>();
        http =
            std::make_shared<HttpHelper>(server->baseUrl().toString().toStdString(), HttpHooks{});
        volume = std::make_shared<FakeVolumeManager>();
        rewire();
    }

    // New data sources, repository and state holder over the same bucket, API and volume:
    // what the next start of the program builds.
    void rewire() {
        if (cubit) {
            cubit->close();
        }
        local = std::make_shared<SessionLocalDatasource>(bucket);
        remote = std::make_shared<SessionRemoteDatasource>(http);
        repository = std::make_shared<SessionRepositoryImpl>(local, remote);
        counting = std::make_shared<CountingSessionRepository>(repository);
        cubit = std::make_shared<SessionCubit>(counting, volume, [this]() -> QCoro::Task<> {
            ++updateChecks;
            co_return;
        });
    }

    void TearDown() override {
        cubit->close();
        BucketTest::TearDown();
    }

    // A server answer with the two flags the player uses.
    static QByteArray answer(bool updateRadios = false, bool updateAppVersion = false) {
        return QByteArray::fromStdString(
            std::string(R"({"data":{"uuid":"srv-1","server_time":"2026-01-05T08:00:00Z",)") +
            R"("update_radios":)" + (updateRadios ? "true" : "false") +
            R"(,"update_app_version":)" + (updateAppVersion ? "true" : "false") +
            R"(,"send_logs":false,"reset_app":false,"set_volume":null}})");
    }

    // Runs the loop until `done` holds, moving virtual time only to timers due within
    // shortWait. Fails the test after ten seconds of real time.
    void settle(const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > 10'000) {
                ADD_FAILURE() << "the loop did not settle";
                return;
            }
            event_loop::drain();
            if (done()) {
                return;
            }
            const auto next = virtualClock().nextDue();
            if (next && *next - virtualClock().now() <= shortWait) {
                virtualClock().advanceToNextTimer();
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
    }

    // Runs `task` to its end as settle does; rethrows what it throws.
    void runSettled(QCoro::Task<> task) {
        struct State {
            bool done = false;
            std::exception_ptr error;
        };
        auto state = std::make_shared<State>();
        auto runner = [](QCoro::Task<> t, std::shared_ptr<State> s) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        };
        auto running = runner(std::move(task), state);
        settle([state] { return state->done; });
        if (state->error) {
            std::rethrow_exception(state->error);
        }
    }

    // Moves virtual time on by `by` (firing the heartbeat when it is due) and waits until
    // the registrations or heartbeats it started have ended.
    void advance(std::chrono::seconds by) {
        const int before = counting->finished;
        const int forced = int(logMessages("WARNING", forcedMessage).size());
        virtualClock().advance(by);
        // Each tick reads the volume once before anything else.
        const int started = volume->volumeReads - volumeReadsSeen;
        volumeReadsSeen = volume->volumeReads;
        settle([&] {
            return counting->finished >= before + started ||
                   int(logMessages("WARNING", forcedMessage).size()) > forced;
        });
    }

    void init() {
        runSettled(cubit->init());
        volumeReadsSeen = volume->volumeReads;
    }

    // Every stored session, by UUID.
    std::map<std::string, Json> stored() {
        std::map<std::string, Json> sessions;
        for (const auto& value : run(bucket->getAll())) {
            const Json json = Json::parse(value);
            sessions[json.at("local_uuid").get<std::string>()] = json;
        }
        return sessions;
    }

    static Json bodyOf(const FakeApiServer::Request& request) {
        return Json::parse(request.body.toStdString());
    }

    static std::vector<std::string> keysOf(const Json& object) {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) {
            keys.push_back(it.key());
        }
        return keys;
    }

    static Json sample(std::int64_t elapsedSeconds, int volume) {
        Json json = Json::object();
        json["elapsed_seconds"] = elapsedSeconds;
        json["state"] = "playing";
        json["volume"] = volume;
        json["audio_device"] = true;
        return json;
    }

    std::string uuid() const { return cubit->state()->localUuid(); }
    QString sessionPath() const { return QString::fromStdString("/sessions/" + uuid()); }

    void cutNetwork() { testing::cutNetwork(*network); }
    void restoreNetwork() { testing::restoreNetwork(*network); }

    std::string currentRoute() const { return router->current()->fullPath.value_or("?"); }

    // The messages of the log lines written at `level` ("INFO", "WARNING", ...), without
    // level and time stamp, that start with `text`.
    std::vector<std::string> logMessages(const std::string& level,
                                         const std::string& text = "") const {
        std::vector<std::string> found;
        for (const auto& [stamp, message] : stampedLogMessages(level, text)) {
            found.push_back(message);
        }
        return found;
    }

    // The same with the time stamp of each line. Lines that continue a message are left out.
    std::vector<std::pair<std::string, std::string>> stampedLogMessages(
        const std::string& level, const std::string& text = "") const {
        std::vector<std::pair<std::string, std::string>> found;
        const std::string prefix = "[" + level + "] [";
        for (const auto& line : logLines()) {
            const auto stampEnd = line.find("] ", prefix.size());
            if (line.rfind(prefix, 0) != 0 || stampEnd == std::string::npos) {
                continue;
            }
            std::string message = line.substr(stampEnd + 2);
            if (message.rfind(text, 0) == 0) {
                found.emplace_back(line.substr(prefix.size(), stampEnd - prefix.size()),
                                   std::move(message));
            }
        }
        return found;
    }

    static constexpr const char* forcedMessage = "The session was forced initialized";

    std::shared_ptr<QNetworkAccessManager> network;
    std::shared_ptr<Router> router;
    std::shared_ptr<SecureStorage> bucket;
    std::unique_ptr<FakeApiServer> server;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<SessionLocalDatasource> local;
    std::shared_ptr<SessionRemoteDatasource> remote;
    std::shared_ptr<SessionRepositoryImpl> repository;
    std::shared_ptr<CountingSessionRepository> counting;
    std::shared_ptr<FakeVolumeManager> volume;
    std::shared_ptr<SessionCubit> cubit;
    int updateChecks = 0;
    int volumeReadsSeen = 0;
};

}  // namespace melvora::testing
