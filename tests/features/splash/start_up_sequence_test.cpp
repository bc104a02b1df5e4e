// The start-up sequence and the background sync over the whole wiring: real buckets, the
// fake API and file host over HTTPS, the real audio handler on a fake player, and the test
// clock.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/advertisements/domain/entities/scheduled_advert.hpp"
#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/wired_zone.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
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
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_file_host.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/fake_zone.hpp"
#include "support/network_cut.hpp"
#include "support/paced_clock.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;

// Every test drives one whole program through this fixture. SetUp wires it, startApp runs the
// start-up sequence, and the elapse helpers move the test clock so that timers fire. Results are
// then read from the router's current entry, the fake servers' request lists, the stored buckets
// and the log file. The services come from the ServiceLocator, so the accessors below work only
// once SetUp has built the WiredZone.
class StartUpSequenceTest : public testing::EventLoopTest {
protected:
    // The file logger comes first, so that whatever the wiring logs is already in the text that
    // logText() returns.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        wired = std::make_unique<testing::WiredZone>(virtualClock(), tempDir());
    }

    void TearDown() override {
        // Printed before the shutdown below, so that the log ends where the test ended.
        if (HasFailure()) {
            std::cerr << "The program's log:\n" << logText();
        }
        // The session timer is cancelled before the clock moves on: the steps below can add up to
        // 940 virtual seconds, 900 in the loop and 40 after it, which is several heartbeats long.
        if (auto sessions = ServiceLocator::instance().get<SessionCubit>()) {
            sessions->cancelTimer();
        }
        runStepping(handler()->stop());
        // What the program started runs out before the clock goes, so that nothing is left
        // waiting: with the servers gone, the downloads and deliveries fail fast.
        wired->api.reset();
        wired->files.reset();
        const auto downloads = locator().get<DownloadCubit>();
        // Each turn moves the clock by one second and the loop stops as soon as no download check
        // is running, so 900 seconds is only the upper limit.
        for (int second = 0; second < 900 && downloads->isSyncing(); ++second) {
            elapse(1s, 1s);
        }
        // These 40 seconds pass even when no download was under way, because isSyncing() tells
        // nothing about other work that still waits on a timer.
        elapse(40s, 1s);
        EventLoopTest::TearDown();
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }
    std::shared_ptr<MVAudioHandler> handler() { return locator().get<MVAudioHandler>(); }
    std::shared_ptr<MixCubit> mixes() { return locator().get<MixCubit>(); }
    // The buckets share the type SecureStorage and are told apart by name alone, so the name has
    // to be one that the wiring registered.
    std::shared_ptr<SecureStorage> bucket(const char* name) {
        return locator().get<SecureStorage>(name);
    }

    // The PacedClock lives for this one call. What carries over from one call to the next is the
    // time in virtualClock().
    void runStepping(QCoro::Task<> task) {
        testing::PacedClock(virtualClock()).run(std::move(task));
    }
    // Long waits pass a coarse step: elapse(190s, 1s) covers its span in steps of one second. A
    // wait that leaves the step out uses the PacedClock's default.
    void elapse(std::chrono::milliseconds span,
                std::chrono::milliseconds step = testing::PacedClock::defaultStep) {
        testing::PacedClock(virtualClock()).elapse(span, step);
    }

    // The mix list answers with `status` from now on.
    void answerMixesWith(int status) {
        // The handler outlives this call, so it captures the status by value. It stays in force
        // until the zone is installed again, which is how the suspension test lifts its 402.
        wired->api->handle("GET", "/players/mixes", [status](const FakeApiServer::Request&) {
            return FakeApiServer::Reply{status, "{}"};
        });
    }

    // Lets the test clock run until every file of the zone was fetched once.
    bool waitForDownloads() {
        // Gives up after 900 turns of one virtual second and returns false, so callers have to
        // check the result.
        for (int second = 0; second < 900; ++second) {
            std::set<QByteArray> fetched;
            for (const auto& request : wired->files->requests()) {
                // A HEAD request brings no file content, so only GET counts. The set keeps each
                // path once: a file fetched three times still adds one to the size compared with
                // the zone's file count.
                if (request.method == "GET") {
                    fetched.insert(request.path);
                }
            }
            if (fetched.size() >= wired->zone.files.size()) {
                return true;
            }
            elapse(1s);
        }
        return false;
    }

    // Returns when the whole sequence has ended, so the route can be checked on the next line. A
    // test that starts the program again by hand first navigates to the splash route, as the
    // program would.
    void startApp() { runStepping(locator().get<SplashPageCubit>()->startApp()); }

    // The zone without mix 10: the mix selected then has nothing for nine in the morning.
    void withdrawTheMorningMix() {
        // A reference, so that the erase below changes the zone itself and not a copy of its list.
        auto& list = wired->zone.mixes["data"];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)["id"] == 10) {
                // The erase invalidates the iterator, so the loop has to end here.
                list.erase(it);
                break;
            }
        }
        // Changing the zone's data is not enough for the tests: they install the zone again after
        // each edit, before the next start or sync asks the API.
        wired->zone.install(*wired->api);
    }

    // Lets the test clock run until the download check under way, if any, has ended.
    void waitForTheDownloadCheck() {
        // The check begins only after the player screen has opened, so isSyncing() may still be
        // false right after startApp(). Without this head start the loop below could end before
        // the check began.
        elapse(5s, 1s);
        const auto downloads = locator().get<DownloadCubit>();
        for (int second = 0; second < 60 && downloads->isSyncing(); ++second) {
            elapse(1s, 1s);
        }
    }

    // A route without a full path reads as "?", which makes a comparison fail with a readable
    // value instead of throwing.
    std::string currentRoute() const { return wired->router->current()->fullPath.value_or("?"); }
    // Null when the current route carries something other than an ErrorModel, so tests assert the
    // pointer before using it. It points into the router's current entry and must not be kept
    // across a navigation.
    const ErrorModel* shownModel() const {
        return std::any_cast<ErrorModel>(&wired->router->current()->extra);
    }
    // The counterpart of shownModel() for an error route that carries the exception itself. The
    // exception_ptr is returned by value, so it outlives the route; it is null when the route
    // holds another type.
    std::exception_ptr shownError() const {
        const auto* error = std::any_cast<std::exception_ptr>(&wired->router->current()->extra);
        return error ? *error : nullptr;
    }

    // Counts from the start of the test, not from the last call. Tests therefore note the number
    // first and compare with it plus one, or with the same number when nothing may be sent.
    std::size_t requests(const QString& method, const QString& path) const {
        return wired->api->requestsTo(method, path).size();
    }

    FakeApiServer::Request lastRequestTo(const QString& method, const QString& path) const {
        const auto sent = wired->api->requestsTo(method, path);
        // Calling back() on an empty vector is undefined, so a missing request ends the test with
        // a message that names the path.
        if (sent.empty()) {
            throw std::logic_error("nothing was sent to " + path.toStdString());
        }
        return sent.back();
    }

    // Whether a skip was ever reported: delivered or still queued.
    bool anySkipReported() {
        // Reports that were delivered show up as requests, those still waiting as entries of the
        // "events" bucket, so both places are searched. Leaving out the first letter matches
        // "Skipped" as well as "skipped".
        for (const auto& request : wired->api->requestsTo("POST", "/players/events")) {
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
        // The order matters: the middle condition makes sure that a mix is selected before the
        // last one dereferences it. Without a mix the answer is false.
        return handler()->playing() && mixes()->currentMix() &&
               containsSong(*mixes()->currentMix(), song);
    }

    // Tests may reset the api or files server in here to take it offline. After that, helpers that
    // read its requests can no longer be used, while the resets in TearDown do no harm.
    std::unique_ptr<testing::WiredZone> wired;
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
    EXPECT_FALSE(wired->files->requests().empty());
}

TEST_F(StartUpSequenceTest, AStartFromTheStoredProgrammeChecksTheDownloads) {
    wired->zone = testing::FakeZone::generated(
        {.mixes = 1, .radios = 1, .segments = 2, .songs = 12, .fileBytes = 2000});
    // The new zone replaces the one wired in SetUp, so both servers have to be given it before the
    // first start: the API for the programme, the file host for the songs.
    wired->zone.install(*wired->api);
    wired->zone.serveFiles(*wired->files);
    // One song is missing on the host during the first start.
    const testing::FakeZone::File song = wired->zone.files.front();
    const auto asked = [this, &song] {
        // Either kind of request shows that the check looked at the song, so the two counts are
        // added up.
        return wired->files->requestCount("HEAD", song.path) +
               wired->files->requestCount("GET", song.path);
    };
    wired->files->serve(song.path, testing::FakeFileHost::File{{"Not found"}, 404, 404});
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    waitForTheDownloadCheck();
    const auto before = asked();
    // Shows that the first check did ask for the song. Only then does a higher count at the end
    // prove that the second start checked it again.
    ASSERT_GT(before, 0u);

    wired->files->serve(song.path, song.body);
    const auto syncs = requests("GET", "/players/mixes");
    navigateTo(Routes::splash);
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    ASSERT_EQ(requests("GET", "/players/mixes"), syncs) << "no sync: the stored programme";
    waitForTheDownloadCheck();
    EXPECT_GT(asked(), before);
}

TEST_F(StartUpSequenceTest, AStartWhenNoSegmentIsValidQueuesOneSilence) {
    withdrawTheMorningMix();
    startApp();

    ASSERT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(handler()->playingSilence());
    EXPECT_EQ(handler()->queueItems().size(), 1u);
}

TEST_F(StartUpSequenceTest, WithoutATokenTheStoredProgrammeIsClearedAndThePinScreenOpens) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    // The bucket has to hold something here, or the check that it is empty at the end would pass
    // without anything having been cleared.
    ASSERT_FALSE(run(bucket("mix")->getAllEntries()).empty());

    run(bucket("common")->deleteKey("token"));
    navigateTo(Routes::splash);
    startApp();

    EXPECT_EQ(currentRoute(), "/pin");
    EXPECT_TRUE(run(bucket("mix")->getAllEntries()).empty());
    // Reading a key that is not stored throws, so the exception is the proof that the
    // announcements are gone.
    EXPECT_THROW(run(bucket("common")->get("announcements")), LocalRequestException);
    EXPECT_FALSE(locator().get<AuthenticationCubit>()->isAuthenticated());
}

TEST_F(StartUpSequenceTest, SessionAnswers) {
    FakeApiServer::Reply unanswered{200, "{}"};
    unanswered.never = true;
    struct Case {
        const char* name;
        FakeApiServer::Reply reply;
        bool suspended;
    };
    const Case cases[] = {
        {"suspended", {402, R"({"errors":["no"]})"}, true},
        {"server error", {500, R"({"errors":["no"]})"}, false},
        {"no answer", unanswered, false},
        // The server took the session; its answer does not read.
        {"empty answer", {200, "{}"}, false},
        {"null server time", {200, R"({"data":{"uuid":"s","server_time":null}})"}, false},
        {"other date format",
         {200, R"({"data":{"uuid":"s","server_time":"05/01/2026 08:00"}})"},
         false},
    };
    const auto sessions = locator().get<SessionCubit>();
    // The cases share one running program, so each begins with what the previous one left behind.
    // Going back to the splash route and scripting the answer anew gives every case the same
    // start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wired->api->rescript("POST", "/sessions", c.reply);
        const auto mixRequests = requests("GET", "/players/mixes");
        navigateTo(Routes::splash);
        startApp();

        // Only the 402 ends the heartbeat. After any other failure it keeps running, since it is
        // what registers the session later.
        EXPECT_EQ(sessions->heartbeatActive(), !c.suspended);
        if (c.suspended) {
            EXPECT_EQ(currentRoute(), "/error");
            ASSERT_TRUE(shownModel());
            EXPECT_EQ(shownModel()->title(), "Suspended player");
            EXPECT_EQ(requests("GET", "/players/mixes"), mixRequests)
                << "the programme is never loaded";
            // A suspended player has no heartbeat that could register the session, so the rest
            // does not apply. The next case leaves the error page through the splash route.
            continue;
        }
        EXPECT_EQ(currentRoute(), "/player");
        EXPECT_TRUE(playingFromTheMix());

        // Once the server answers, the next heartbeat registers the session it could not.
        ASSERT_TRUE(sessions->state());
        // Noted before the heartbeat runs, to show that the retry registers the same session and
        // does not create a new one.
        const std::string uuid = sessions->state()->localUuid();
        wired->api->rescript("POST", "/sessions", {200, testing::WiredZone::sessionAnswer()});
        const auto posts = requests("POST", "/sessions");
        elapse(190s, 1s);
        // Has to hold before the body is read: without a new request, lastRequestTo() would return
        // the registration already sent at start-up, and the UUID check could pass by mistake.
        ASSERT_EQ(requests("POST", "/sessions"), posts + 1);
        const auto registered =
            testing::FakeZone::Json::parse(lastRequestTo("POST", "/sessions").body.toStdString());
        EXPECT_EQ(registered["local_uuid"], uuid);
        // A PUT would update a session the program believes to be registered. After a failed or
        // unreadable answer it has to send the POST again.
        EXPECT_EQ(requests("PUT", QString::fromStdString("/sessions/" + uuid)), 0u);
        EXPECT_EQ(currentRoute(), "/player");
    }
}

TEST_F(StartUpSequenceTest, AfterANightAsleepTheHeartbeatComesBackWithTheNetwork) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    const auto sessions = locator().get<SessionCubit>();
    const std::string evening = sessions->state()->localUuid();

    // The shop PC sleeps through the night and wakes before its Wi-Fi is up: the first tick
    // comes late, and the player starts again from the splash screen.
    QNetworkAccessManager& network = *locator().get<QNetworkAccessManager>();
    testing::cutNetwork(network);
    // A jump passes the eight hours at once. With elapse() the clock would go there in steps and
    // the heartbeats would fire on time all night, so no tick would come late.
    virtualClock().jump(8h);
    elapse(1s);
    ASSERT_EQ(currentRoute(), "/");
    startApp();
    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(sessions->heartbeatActive());
    ASSERT_TRUE(sessions->state());
    const std::string morning = sessions->state()->localUuid();
    // The restart creates a session of its own, so the request checks below have to use the
    // morning's UUID.
    EXPECT_NE(morning, evening);

    testing::restoreNetwork(network);
    const auto posts = requests("POST", "/sessions");
    const QString morningPath = QString::fromStdString("/sessions/" + morning);
    // This span holds exactly one heartbeat, as the count of posts plus one shows. It finds the
    // morning's session unregistered, because the network was cut when the program started.
    elapse(190s, 1s);
    ASSERT_EQ(requests("POST", "/sessions"), posts + 1);
    const auto registered =
        testing::FakeZone::Json::parse(lastRequestTo("POST", "/sessions").body.toStdString());
    EXPECT_EQ(registered["local_uuid"], morning);
    EXPECT_EQ(requests("PUT", morningPath), 0u) << "registered, not updated";
    elapse(180s, 1s);
    EXPECT_EQ(requests("PUT", morningPath), 1u) << "heartbeats update from now on";
    EXPECT_EQ(currentRoute(), "/player");
}

TEST_F(StartUpSequenceTest, AFirstSyncWithoutMixesShowsItsFailure) {
    // An empty list is a well-formed answer, so the failure comes from having no mix to select and
    // not from a request that went wrong.
    wired->zone.mixes = testing::FakeZone::Json::parse(R"({"data":[]})");
    wired->zone.install(*wired->api);
    startApp();

    EXPECT_EQ(currentRoute(), "/error");
    const std::exception_ptr error = shownError();
    // Rethrowing a null exception_ptr is undefined, so the test stops here when the route carries
    // no exception.
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), NoValidGroupFailure);
    EXPECT_FALSE(handler()->playing());
}

TEST_F(StartUpSequenceTest, StoredMixesWithoutSongsShowNoMusicContent) {
    // Both loops bind by reference, so the zone's own data changes. The segments stay in place and
    // only their song lists become empty.
    for (auto& [radio, segments] : wired->zone.segments) {
        for (auto& segment : segments["data"]) {
            segment["song_ids"] = testing::FakeZone::Json::array();
        }
    }
    wired->zone.install(*wired->api);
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
    const auto announcementsBefore = requests("GET", "/players/announcements");

    // Two at once: the second returns at once.
    auto first = wired->injection->syncAllContent();
    // A QCoro task runs on its own up to its first suspension, so the first sync is already under
    // way when this second call is made. The first is finished afterwards, and together they fetch
    // the mixes once: before + 1, not before + 2.
    runStepping(wired->injection->syncAllContent());
    runStepping(std::move(first));
    EXPECT_EQ(requests("GET", "/players/mixes"), before + 1);
    EXPECT_EQ(requests("GET", "/players/announcements"), announcementsBefore + 1);
    EXPECT_EQ(currentRoute(), "/player") << "same mix: the player screen stays";

    // A failing API: one framed warning, the music goes on.
    answerMixesWith(500);
    runStepping(wired->injection->syncAllContent());
    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(playingFromTheMix());
    const std::string log = logText();
    const auto warning = log.find("It was not possible to sync the data");
    ASSERT_NE(warning, std::string::npos);
    // The first and the last match are at the same place, so the warning was written exactly once.
    // The assertion above rules out that both searches simply found nothing.
    EXPECT_EQ(warning, log.rfind("It was not possible to sync the data"));
    EXPECT_NE(log.find(std::string(28, '-')), std::string::npos);
}

TEST_F(StartUpSequenceTest, ABackgroundSyncRebuildsTheAdvertTimetable) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    const auto adverts = locator().get<AnnouncementCubit>();
    const auto scheduledOf = [&adverts](std::int64_t announcement) {
        return std::count_if(adverts->state().begin(), adverts->state().end(),
                             [announcement](const ScheduledAdvert& scheduled) {
                                 return scheduled.announcementId == announcement;
                             });
    };
    // Makes the later zero meaningful: the advert was in the timetable before the sync and is
    // removed by it.
    ASSERT_GT(scheduledOf(72), 0);

    // The closing notice is withdrawn: today's 12:15 goes with it.
    auto& list = wired->zone.announcements["data"];
    // The second entry is the one whose adverts count as 72, as the two checks at the end show: 72
    // disappears and 71 stays.
    list.erase(list.begin() + 1);
    ASSERT_EQ(list.size(), 1u);
    wired->zone.install(*wired->api);
    runStepping(wired->injection->syncAllContent());

    EXPECT_EQ(scheduledOf(72), 0);
    EXPECT_GT(scheduledOf(71), 0);
}

TEST_F(StartUpSequenceTest, AnotherCurrentMixRestartsTheSequenceWithoutReportingASkip) {
    startApp();
    ASSERT_EQ(mixes()->currentMix()->id, 10);
    const auto oldSong = handler()->currentSongId();

    // Mix 10 is gone from the zone: the sync selects another and the splash screen opens.
    withdrawTheMorningMix();
    runStepping(wired->injection->syncAllContent());
    // No navigateTo() here: the sync itself has opened the splash route because the current mix
    // changed.
    EXPECT_EQ(currentRoute(), "/");
    ASSERT_TRUE(mixes()->currentMix());
    ASSERT_NE(mixes()->currentMix()->id, 10);

    startApp();
    EXPECT_EQ(currentRoute(), "/player");
    // The night mix has nothing for nine in the morning: the old mix's song gives way to
    // silence, and that is no skip of the listener's.
    EXPECT_TRUE(handler()->playingSilence());
    EXPECT_NE(handler()->currentSongId(), oldSong);
    // Checked after the new start, when the old song has been replaced, so that a report delivered
    // by then and one still queued would both be found.
    EXPECT_FALSE(anySkipReported());

    // The sync that changed the mix let go of its flag: the next one runs.
    const auto syncs = requests("GET", "/players/mixes");
    runStepping(wired->injection->syncAllContent());
    EXPECT_EQ(requests("GET", "/players/mixes"), syncs + 1);
}

TEST_F(StartUpSequenceTest, AFailedTokenRefreshStopsEverythingAndEndsOnThePinScreen) {
    startApp();
    ASSERT_TRUE(handler()->playing());
    answerMixesWith(401);
    // The 401 makes the sync ask for a new token, and this answer makes that request fail too.
    // Both are needed to reach the sign-out.
    wired->api->rescript("POST", "/auth/player", {500, "{}"});
    runStepping(wired->injection->syncAllContent());

    EXPECT_FALSE(handler()->playing());
    EXPECT_FALSE(locator().get<SessionCubit>()->heartbeatActive());
    // The sync goes only as far as the splash route. The PIN screen opens with the next start,
    // which finds the player no longer signed in.
    EXPECT_EQ(currentRoute(), "/");
    startApp();
    EXPECT_EQ(currentRoute(), "/pin");
}

TEST_F(StartUpSequenceTest, ASuspensionStopsPlaybackUntilARetryFindsItLifted) {
    startApp();
    ASSERT_TRUE(handler()->playing());
    answerMixesWith(402);
    // Both paths have to refuse: the running sync meets the 402 on the mix list, while a new start
    // meets it on the session, before any mix is requested.
    wired->api->rescript("POST", "/sessions", {402, "{}"});
    runStepping(wired->injection->syncAllContent());

    EXPECT_FALSE(handler()->playing());
    EXPECT_EQ(currentRoute(), "/error");
    ASSERT_TRUE(shownModel());
    EXPECT_EQ(shownModel()->title(), "Suspended player");
    // The test does not wait out this delay. It plays the retry itself by going to the splash
    // route and starting again.
    EXPECT_EQ(shownModel()->retryDelay(), 300s);

    // The error page's retry while the zone is still suspended: the same page, no music.
    navigateTo(Routes::splash);
    startApp();
    EXPECT_EQ(currentRoute(), "/error");
    EXPECT_FALSE(handler()->playing());

    // Lifted: the next retry plays again by itself.
    wired->zone.install(*wired->api);
    // Installing the zone brings back the mix list, but the session answer was scripted separately
    // and needs its own replacement.
    wired->api->rescript("POST", "/sessions", {200, testing::WiredZone::sessionAnswer()});
    navigateTo(Routes::splash);
    startApp();
    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(playingFromTheMix());
}

TEST_F(StartUpSequenceTest, AnOfflineStartPlaysFromTheLocalFiles) {
    // A small zone, so that all its files are soon downloaded.
    wired->zone = testing::FakeZone::generated(
        {.mixes = 1, .radios = 1, .segments = 2, .songs = 12, .fileBytes = 2000});
    wired->zone.install(*wired->api);
    wired->zone.serveFiles(*wired->files);
    startApp();
    // Everything has to be on the disk before the servers go, or the songs played later could be
    // missing ones.
    ASSERT_TRUE(waitForDownloads());

    // Both servers are gone: a song can only come from the downloads folder.
    wired->api.reset();
    wired->files.reset();
    navigateTo(Routes::splash);
    startApp();

    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_TRUE(playingFromTheMix());
    // Song after song, each from the disk.
    std::set<std::optional<std::int64_t>> heard{handler()->currentSongId()};
    // Twelve turns of one minute, each in steps of a second, with one look at the current song per
    // turn.
    for (int minute = 0; minute < 12; ++minute) {
        elapse(1min, 1s);
        EXPECT_TRUE(playingFromTheMix());
        heard.insert(handler()->currentSongId());
    }
    // The set counts a repeated song once. Of at most 13 samples, the one before the loop and
    // twelve in it, three different songs are enough to show that playback moves on without the
    // servers.
    EXPECT_GE(heard.size(), 3u);
}

}  // namespace
}  // namespace melvora
