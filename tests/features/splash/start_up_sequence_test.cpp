// The start-up sequence and the background sync over the whole wiring: real buckets, the
// fake API and file host over HTTPS, the real audio handler on a fake player, and the test
// clock.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/test_wiring.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/event_loop.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_file_host.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/fake_zone.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;

const QByteArray playerData =
    R"({"data":{"player_id":7,"account_id":"a1","brand_name":"Brand","shop_name":"Corner Shop",)"
    R"("permissions":["skip_song","pause_song"],"suspended":false,"connection_days":[],)"
    R"("excluded_warnings":[]}})";

QByteArray sessionAnswer(bool updateRadios = false) {
    return QByteArray(R"({"data":{"uuid":"srv-1","server_time":"2026-01-05T08:00:00Z",)") +
           R"("update_radios":)" + (updateRadios ? "true" : "false") +
           R"(,"update_app_version":false,"send_logs":false,"reset_app":false,)"
           R"("set_volume":null}})";
}

class StartUpSequenceTest : public testing::EventLoopTest {
protected:
    static void SetUpTestSuite() {
        if (!apiIdentity) {
            apiIdentity =
                std::make_unique<testing::TestTlsIdentity>(testing::TestTlsIdentity::make());
        }
    }

    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        api = std::make_unique<FakeApiServer>(*apiIdentity);
        zone.install(*api);
        zone.serveFiles(*files);
        const QByteArray token = QByteArray::fromStdString(testing::jwtWithSubject("zone-7"));
        api->script("POST", "/auth/player", {200, R"({"token":")" + token + R"("})"});
        api->script("GET", "/players/data", {200, playerData});
        api->script("POST", "/sessions", {200, sessionAnswer()});
        api->scriptPrefix("PUT", "/sessions/", {200, sessionAnswer()});
        api->script("POST", "/players/events", {200, "{}"});

        injection =
            testing::makeTestWiring(tempDir(), volume, api->baseUrl().toString().toStdString());
        run(injection->registerServices(), Advance::whenIdle);

        auto& locator = ServiceLocator::instance();
        locator.setAllowReassignment(true);
        QSslConfiguration trusting = files->identity().trustingConfiguration();
        auto roots = trusting.caCertificates();
        roots.append(apiIdentity->root);
        trusting.setCaCertificates(roots);
        locator.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(trusting));
        locator.registerSingleton<HostMap>(std::make_shared<HostMap>(files->hostMap()));
        router = testing::makeBlankRouter("/");
        locator.registerSingleton<Router>(router);
        locator.setAllowReassignment(false);
        storeToken(token.toStdString());
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "The program's log:\n" << logText();
        }
        if (auto sessions = ServiceLocator::instance().get<SessionCubit>()) {
            sessions->cancelTimer();
        }
        runStepping(handler()->stop());
        EventLoopTest::TearDown();
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }
    std::shared_ptr<MVAudioHandler> handler() { return locator().get<MVAudioHandler>(); }
    std::shared_ptr<MixCubit> mixes() { return locator().get<MixCubit>(); }
    std::shared_ptr<SecureStorage> bucket(const char* name) {
        return locator().get<SecureStorage>(name);
    }

    void storeToken(const std::string& token) { run(bucket("common")->set("token", token)); }

    // The test clock runs ten times faster than real time: each step of it comes after the
    // loop had a few real milliseconds for network answers, so clock waits pass quickly and
    // a request's time-out still means something.
    static constexpr std::chrono::milliseconds clockStep{50};
    static constexpr qint64 realMillisecondsPerStep = 5;

    void pace(const std::function<bool()>& done) {
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < realMillisecondsPerStep) {
            QCoreApplication::processEvents(
                QEventLoop::WaitForMoreEvents,
                static_cast<int>(realMillisecondsPerStep - real.elapsed()));
            event_loop::drain();
        }
    }

    // Runs `task` to its end on the paced test clock; rethrows its failure.
    void runStepping(QCoro::Task<> task) {
        auto done = std::make_shared<bool>(false);
        auto failure = std::make_shared<std::exception_ptr>();
        auto runner = [](QCoro::Task<> t, std::shared_ptr<bool> d,
                         std::shared_ptr<std::exception_ptr> f) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                *f = std::current_exception();
            }
            *d = true;
        };
        auto running = runner(std::move(task), done, failure);
        QElapsedTimer elapsed;
        elapsed.start();
        while (!*done) {
            ASSERT_LT(elapsed.elapsed(), 120000) << "the task did not end";
            pace([&done] { return *done; });
            if (!*done) {
                virtualClock().advance(clockStep);
            }
        }
        drain();
        if (*failure) {
            std::rethrow_exception(*failure);
        }
    }

    // Lets `span` of test time pass on the paced clock (coarser steps where no network
    // answer is awaited).
    void elapse(std::chrono::milliseconds span, std::chrono::milliseconds step = clockStep) {
        for (auto passed = 0ms; passed < span; passed += step) {
            pace([] { return false; });
            virtualClock().advance(step);
        }
        drain();
    }

    // The mix list answers with `status` from now on.
    void answerMixesWith(int status) {
        api->handle("GET", "/players/mixes", [status](const FakeApiServer::Request&) {
            return FakeApiServer::Reply{status, "{}"};
        });
    }

    // Lets the test clock run until every file of the zone was fetched once.
    bool waitForDownloads() {
        for (int second = 0; second < 900; ++second) {
            std::set<QByteArray> fetched;
            for (const auto& request : files->requests()) {
                if (request.method == "GET") {
                    fetched.insert(request.path);
                }
            }
            if (fetched.size() >= zone.files.size()) {
                return true;
            }
            elapse(1s);
        }
        return false;
    }

    void startApp() { runStepping(locator().get<SplashPageCubit>()->startApp()); }

    std::string currentRoute() const { return router->current()->fullPath.value_or("?"); }
    const ErrorModel* shownModel() const {
        return std::any_cast<ErrorModel>(&router->current()->extra);
    }
    std::exception_ptr shownError() const {
        const auto* error = std::any_cast<std::exception_ptr>(&router->current()->extra);
        return error ? *error : nullptr;
    }

    std::size_t requests(const QString& method, const QString& path) const {
        return api->requestsTo(method, path).size();
    }

    // Whether a skip was ever reported: delivered or still queued.
    bool anySkipReported() {
        for (const auto& request : api->requestsTo("POST", "/players/events")) {
            if (request.body.contains("kipped")) {
                return true;
            }
        }
        for (const auto& [key, value] : run(bucket("events")->getAllEntries())) {
            if (value.find("kipped") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool playingFromTheMix() {
        const auto song = handler()->currentSongId();
        return handler()->playing() && mixes()->currentMix() &&
               containsSong(*mixes()->currentMix(), song);
    }

    inline static std::unique_ptr<testing::TestTlsIdentity> apiIdentity;
    testing::FakeZone zone = testing::FakeZone::standard();
    std::unique_ptr<testing::FakeFileHost> files = std::make_unique<testing::FakeFileHost>();
    std::unique_ptr<FakeApiServer> api;
    std::shared_ptr<testing::FakeVolumeManager> volume =
        std::make_shared<testing::FakeVolumeManager>();
    std::unique_ptr<DependencyInjection> injection;
    std::shared_ptr<Router> router;
};

TEST_F(StartUpSequenceTest, FirstStartSyncsOnceAndPlaysASongOfTheSelectedMix) {
    startApp();

    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_EQ(requests("GET", "/players/mixes"), 1u) << "one full sync";
    EXPECT_EQ(requests("GET", "/players/announcements"), 1u);
    EXPECT_EQ(requests("POST", "/sessions"), 1u);
    ASSERT_TRUE(mixes()->currentMix());
    EXPECT_EQ(mixes()->currentMix()->id, 10) << "the first mix in text order of the ids";
    EXPECT_TRUE(playingFromTheMix());
    EXPECT_TRUE(locator().get<SessionCubit>()->heartbeatActive());

    const std::string log = logText();
    EXPECT_NE(log.find("App Startup version: 2.3.4"), std::string::npos);
    EXPECT_NE(log.find("Authentication successful. Account: Brand - zone: Corner Shop"),
              std::string::npos);
    EXPECT_NE(log.find("Mix initialized. Mix "), std::string::npos);
    // The adverts were prepared by the sync alone.
    EXPECT_EQ(log.find("Scheduling advert timer."), log.rfind("Scheduling advert timer."));

    // The download check runs after the player screen opened.
    elapse(5s);
    EXPECT_FALSE(files->requests().empty());
}

TEST_F(StartUpSequenceTest, WithoutATokenTheStoredProgrammeIsClearedAndThePinScreenOpens) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    ASSERT_FALSE(run(bucket("mix")->getAllEntries()).empty());

    run(bucket("common")->deleteKey("token"));
    navigateTo(Routes::splash);
    startApp();

    EXPECT_EQ(currentRoute(), "/pin");
    EXPECT_TRUE(run(bucket("mix")->getAllEntries()).empty());
    EXPECT_THROW(run(bucket("common")->get("announcements")), LocalRequestException);
    EXPECT_FALSE(locator().get<AuthenticationCubit>()->isAuthenticated());
}

TEST_F(StartUpSequenceTest, SessionAnswers) {
    struct Case {
        int status;
        std::string route;
        bool heartbeat;
    };
    const Case cases[] = {{402, "/error", false}, {500, "/player", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        api->rescript("POST", "/sessions", {c.status, R"({"errors":["no"]})"});
        const auto mixRequests = requests("GET", "/players/mixes");
        navigateTo(Routes::splash);
        startApp();

        EXPECT_EQ(currentRoute(), c.route);
        EXPECT_EQ(locator().get<SessionCubit>()->heartbeatActive(), c.heartbeat);
        if (c.status == 402) {
            ASSERT_TRUE(shownModel());
            EXPECT_EQ(shownModel()->title(), "Suspended player");
            EXPECT_EQ(requests("GET", "/players/mixes"), mixRequests)
                << "the programme is never loaded";
        } else {
            EXPECT_TRUE(playingFromTheMix());
        }
    }
}

TEST_F(StartUpSequenceTest, AFirstSyncWithoutMixesShowsItsFailure) {
    zone.mixes = testing::FakeZone::Json::parse(R"({"data":[]})");
    zone.install(*api);
    startApp();

    EXPECT_EQ(currentRoute(), "/error");
    const std::exception_ptr error = shownError();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), NoValidGroupFailure);
    EXPECT_FALSE(handler()->playing());
}

TEST_F(StartUpSequenceTest, StoredMixesWithoutSongsShowNoMusicContent) {
    for (auto& [radio, segments] : zone.segments) {
        for (auto& segment : segments["data"]) {
            segment["song_ids"] = testing::FakeZone::Json::array();
        }
    }
    zone.install(*api);
    // The first start stores the programme; the next one finds no song in it.
    startApp();
    navigateTo(Routes::splash);
    startApp();

    EXPECT_EQ(currentRoute(), "/error");
    ASSERT_TRUE(shownModel());
    EXPECT_EQ(shownModel()->title(), "No music content");
    EXPECT_EQ(shownModel()->description(), "No music content description");
}

TEST_F(StartUpSequenceTest, BackgroundSync) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    const auto before = requests("GET", "/players/mixes");

    // Two at once: the second returns at once.
    auto first = injection->syncAllContent();
    runStepping(injection->syncAllContent());
    runStepping(std::move(first));
    EXPECT_EQ(requests("GET", "/players/mixes"), before + 1);
    EXPECT_EQ(currentRoute(), "/player") << "same mix: the player screen stays";

    // A failing API: one framed warning, the music goes on.
    answerMixesWith(500);
    runStepping(injection->syncAllContent());
    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(playingFromTheMix());
    const std::string log = logText();
    const auto warning = log.find("It was not possible to sync the data");
    ASSERT_NE(warning, std::string::npos);
    EXPECT_EQ(warning, log.rfind("It was not possible to sync the data"));
    EXPECT_NE(log.find(std::string(28, '-')), std::string::npos);
}

TEST_F(StartUpSequenceTest, AnotherCurrentMixRestartsTheSequenceWithoutReportingASkip) {
    startApp();
    ASSERT_EQ(mixes()->currentMix()->id, 10);
    const auto oldSong = handler()->currentSongId();

    // Mix 10 is gone from the zone: the sync selects another and the splash screen opens.
    auto& list = zone.mixes["data"];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)["id"] == 10) {
            list.erase(it);
            break;
        }
    }
    zone.install(*api);
    runStepping(injection->syncAllContent());
    EXPECT_EQ(currentRoute(), "/");
    ASSERT_TRUE(mixes()->currentMix());
    ASSERT_NE(mixes()->currentMix()->id, 10);

    startApp();
    EXPECT_EQ(currentRoute(), "/player");
    // The night mix has nothing for nine in the morning: the old mix's song gives way to
    // silence, and that is no skip of the listener's.
    EXPECT_TRUE(handler()->playingSilence());
    EXPECT_NE(handler()->currentSongId(), oldSong);
    EXPECT_FALSE(anySkipReported());
}

TEST_F(StartUpSequenceTest, AFailedTokenRefreshStopsEverythingAndEndsOnThePinScreen) {
    startApp();
    ASSERT_TRUE(handler()->playing());
    answerMixesWith(401);
    api->rescript("POST", "/auth/player", {500, "{}"});
    runStepping(injection->syncAllContent());

    EXPECT_FALSE(handler()->playing());
    EXPECT_FALSE(locator().get<SessionCubit>()->heartbeatActive());
    EXPECT_EQ(currentRoute(), "/");
    startApp();
    EXPECT_EQ(currentRoute(), "/pin");
}

TEST_F(StartUpSequenceTest, ASuspensionStopsPlayback) {
    startApp();
    ASSERT_TRUE(handler()->playing());
    answerMixesWith(402);
    runStepping(injection->syncAllContent());

    EXPECT_FALSE(handler()->playing());
    EXPECT_EQ(currentRoute(), "/error");
    ASSERT_TRUE(shownModel());
    EXPECT_EQ(shownModel()->title(), "Suspended player");
    EXPECT_EQ(shownModel()->retryDelay(), 300s);
}

TEST_F(StartUpSequenceTest, AnOfflineStartPlaysFromTheLocalFiles) {
    // A small zone, so that all its files are soon downloaded.
    zone = testing::FakeZone::generated(
        {.mixes = 1, .radios = 1, .segments = 2, .songs = 12, .fileBytes = 2000});
    zone.install(*api);
    zone.serveFiles(*files);
    startApp();
    ASSERT_TRUE(waitForDownloads());

    // Both servers are gone: a song can only come from the downloads folder.
    api.reset();
    files.reset();
    navigateTo(Routes::splash);
    startApp();

    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(playingFromTheMix());
    const auto item = handler()->currentMediaItem();
    ASSERT_TRUE(item);
    elapse(10min, 1s);
    EXPECT_TRUE(playingFromTheMix()) << "song after song";
    EXPECT_NE(handler()->currentMediaItem(), item);
}

}  // namespace
}  // namespace melvora
