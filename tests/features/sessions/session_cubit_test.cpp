/*
 * Takes SessionCubit through a session's life against a fake server on a virtual clock: init()
 * registers by POST, and the timer set by registerTimer() then reports every 180 seconds, by PUT
 * once the session is confirmed and by POST again until it is. Each step is checked in the request
 * bodies, the log and the copy in the bucket, whose confirmed flag and samples show what is still
 * to be reported. A session's own path can be scripted only after init() has made its uuid;
 * earlier a prefix has to do.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include "features/config/data/repositories/auto_update_repository_implementation.hpp"
#include "features/config/domain/cubits/auto_update_cubit.hpp"
#include "features/sessions/session_test_fixture.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;
using namespace std::chrono_literals;

// The wire form of a virtual instant, written independently of the code under test.
std::string wireTime(const DateTime& time) {
    return QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), QTimeZone::utc())
        .toString("yyyy-MM-ddTHH:mm:ssZ")
        .toStdString();
}

class SessionCubitTest : public testing::SessionTest {
protected:
    // Counts from the start of the clock, so it agrees with a session's elapsed seconds only where
    // init() ran before the clock was moved.
    std::string timeAfter(std::chrono::seconds elapsed) const {
        return wireTime(defaultStart() + elapsed);
    }

    std::vector<FakeApiServer::Request> puts() const {
        return server->requestsTo("PUT", sessionPath());
    }
    std::vector<FakeApiServer::Request> posts() const {
        return server->requestsTo("POST", "/sessions");
    }
};

TEST_F(SessionCubitTest, InitRegistersANewSessionWithItsFirstSample) {
    server->script("POST", "/sessions", {200, answer()});
    volume->volume = 37;
    init();

    ASSERT_TRUE(cubit->state());
    const Session& session = *cubit->state();
    // A version 4 uuid in lower case: the 4 opening the third group is the version, and 8, 9, a or
    // b opening the fourth is the variant.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}$")
                    .match(QString::fromStdString(session.localUuid()))
                    .hasMatch())
        << session.localUuid();
    EXPECT_EQ(session.creationTime(), defaultStart().toUtc());
    EXPECT_TRUE(session.creationTime().isUtc());
    EXPECT_EQ(session.localTime(), session.creationTime());
    EXPECT_TRUE(session.data().empty()) << "the first sample was reported";

    ASSERT_EQ(posts().size(), 1u);
    const Json body = bodyOf(posts()[0]);
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"local_time", "elapsed_seconds",
                                                      "os_platform", "os_version", "app_version",
                                                      "local_uuid", "data", "confirmed"}));
    EXPECT_EQ(body["local_time"], timeAfter(0s));
    EXPECT_EQ(body["elapsed_seconds"], 0);
    EXPECT_EQ(body["os_platform"], "windows");
    EXPECT_EQ(body["os_version"], QSysInfo::prettyProductName().toStdString());
    EXPECT_EQ(body["app_version"], "2.3.4");
    EXPECT_EQ(body["local_uuid"], session.localUuid());
    EXPECT_EQ(body["data"], Json::array({sample(0, 37)}));
    // The body is written before the answer exists, hence false here and true in the stored copy
    // below.
    EXPECT_EQ(body["confirmed"], false);

    // Stored as registered, without the reported sample.
    const auto sessions = stored();
    ASSERT_EQ(sessions.size(), 1u);
    const Json& kept = sessions.at(session.localUuid());
    EXPECT_EQ(kept["confirmed"], true);
    EXPECT_EQ(kept["data"], Json::array());
    EXPECT_EQ(kept["creation_time"], timeAfter(0s));

    EXPECT_EQ(logMessages("INFO", "Created session "),
              std::vector<std::string>{"Created session " + session.localUuid()});
    EXPECT_EQ(logMessages("INFO", "[SESSION POST RESPONSE]: "),
              std::vector<std::string>{"[SESSION POST RESPONSE]: " + answer().toStdString()});
    EXPECT_EQ(updateChecks, 0);
    EXPECT_FALSE(cubit->registrationFailure());
}

TEST_F(SessionCubitTest, EachInitMakesAnotherSession) {
    server->script("POST", "/sessions", {200, answer()});
    init();
    const std::string first = uuid();
    init();
    EXPECT_NE(uuid(), first);
    EXPECT_EQ(posts().size(), 2u);
}

// Covers two ways to be without a session: an init() that fails leads to the error page, and a
// timer started without init() throws from its heartbeat.
TEST_F(SessionCubitTest, WithoutASessionTheErrorPageOpensAndAHeartbeatFails) {
    // A closed holder cannot publish the session it makes: both tries fail.
    cubit->close();
    init();
    EXPECT_EQ(currentRoute(), "/error");
    EXPECT_FALSE(cubit->state());
    EXPECT_EQ(logMessages("ERROR", "It was not possible to create the session remotely.").size(),
              1u);
    EXPECT_TRUE(server->requests().empty());

    rewire();
    cubit->registerTimer({});
    virtualClock().advance(180s);
    drain();
    ASSERT_EQ(uncaughtErrors.size(), 1u);
    // The heartbeat runs from a timer with no caller to catch its exception, so the logic_error
    // turns up in the list of uncaught errors.
    EXPECT_THROW(std::rethrow_exception(uncaughtErrors[0].first), std::logic_error);
    uncaughtErrors.clear();
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SessionCubitTest, HeartbeatEvery180SecondsCarriesTheVolumeOnlyWhenItChanged) {
    server->script("POST", "/sessions", {200, answer()});
    volume->volume = 37;
    init();
    server->script("PUT", sessionPath(), {200, answer()});
    cubit->registerTimer([]() -> QCoro::Task<> { co_return; });
    EXPECT_EQ(logMessages("INFO", "Registering Session Timer"),
              std::vector<std::string>{"Registering Session Timer every 3 minutes"});

    // One second short of the period nothing goes out; the next second completes it.
    advance(179s);
    EXPECT_TRUE(puts().empty());
    advance(1s);
    advance(180s);
    // Changed just after the tick at 360, the volume is first seen at 540: a sample carries the
    // second of the heartbeat that read it, not of the change.
    volume->volume = 20;
    advance(180s);
    advance(180s);

    const auto sent = puts();
    ASSERT_EQ(sent.size(), 4u);
    struct Expected {
        std::chrono::seconds at;
        Json data;
    };
    // The sample sent with the registration does not count as the last recorded one: 37 went out
    // with the POST at second 0 and goes out again at 180.
    const Expected expected[] = {
        // The last recorded sample starts at volume 0, so the first heartbeat reports 37.
        {180s, Json::array({sample(180, 37)})},
        {360s, Json::array()},
        {540s, Json::array({sample(540, 20)})},
        {720s, Json::array()},
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Json body = bodyOf(sent[i]);
        EXPECT_EQ(keysOf(body), (std::vector<std::string>{"local_time", "elapsed_seconds",
                                                          "local_uuid", "data"}));
        EXPECT_EQ(body["local_time"], timeAfter(expected[i].at));
        EXPECT_EQ(body["elapsed_seconds"], expected[i].at.count());
        EXPECT_EQ(body["local_uuid"], uuid());
        EXPECT_EQ(body["data"], expected[i].data);
        EXPECT_EQ(logMessages("INFO", "Session update: ")[i],
                  "Session update: " + body.dump() + " ");
    }
    EXPECT_EQ(logMessages("INFO", "[SESSION PUT RESPONSE]: ").size(), 4u);
    EXPECT_EQ(posts().size(), 1u) << "registered once";
    EXPECT_EQ(cubit->state()->elapsedSeconds(), 720);
    EXPECT_EQ(stored().at(uuid())["elapsed_seconds"], 720);
}

// The volume is left at 0, which equals the value the comparison starts from, so the first
// heartbeat sees no change; at 37 it would report a sample.
TEST_F(SessionCubitTest, FirstHeartbeatAtVolumeZeroReportsNoSample) {
    server->script("POST", "/sessions", {200, answer()});
    init();
    server->script("PUT", sessionPath(), {200, answer()});
    cubit->registerTimer({});
    advance(180s);
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(bodyOf(puts()[0])["data"], Json::array());
}

// The limit is inclusive: a gap of 360 seconds is still reported, one of 361 is not. In that case
// the timer stops, the route goes to / and the session keeps the elapsed time of 0 it had from
// init().
TEST_F(SessionCubitTest, HeartbeatLaterThan360SecondsSendsNothingAndRestartsThePlayer) {
    struct Case {
        std::chrono::seconds gap;
        bool sent;
    };
    for (const Case c : {Case{360s, true}, Case{361s, false}}) {
        SCOPED_TRACE(c.gap.count());
        server->rescript("POST", "/sessions", {200, answer()});
        init();
        server->rescript("PUT", sessionPath(), {200, answer()});
        router->go("/player");
        drain();
        // The machine slept: no tick until the gap is over.
        cubit->cancelTimer();
        // The new timer ticks 180 seconds after it is set, so the wait before it is the gap less
        // one period: 361 s is 181 asleep and 180 to the tick.
        virtualClock().advance(c.gap - 180s);
        cubit->registerTimer({});
        advance(180s);

        EXPECT_EQ(puts().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(currentRoute(), c.sent ? "/player" : "/");
        EXPECT_EQ(logMessages("WARNING", forcedMessage).size(), c.sent ? 0u : 1u);
        EXPECT_EQ(cubit->heartbeatActive(), c.sent);
        EXPECT_EQ(cubit->state()->elapsedSeconds(), c.sent ? c.gap.count() : 0);
        if (c.sent) {
            cubit->cancelTimer();
        }
    }
    // The stopped heartbeat does not pull the player back once it has started again.
    router->go("/player");
    drain();
    // Five periods: a timer still running would have ticked and sent the route back to /.
    virtualClock().advance(900s);
    drain();
    EXPECT_EQ(currentRoute(), "/player");
}

// Offline, nothing reaches the server and each heartbeat tries the registration again. Samples
// gather at 0 and 180 with 37 and at 360 with 50, and the first registration that succeeds carries
// them all.
TEST_F(SessionCubitTest, WithoutNetworkEveryHeartbeatRegistersAgainAndSamplesAccumulate) {
    server->script("POST", "/sessions", {200, answer()});
    server->scriptPrefix("PUT", "/sessions/", {200, answer()});
    cutNetwork();
    volume->volume = 37;
    init();
    EXPECT_EQ(logMessages("ERROR", "It was not possible to create the session remotely.").size(),
              1u);
    // The start-up sequence reads why the registration failed.
    const std::exception_ptr failure = cubit->registrationFailure();
    ASSERT_TRUE(failure);
    // init() does not pass the failure on but keeps it as an exception_ptr, which has to be
    // rethrown to learn its type.
    EXPECT_THROW(std::rethrow_exception(failure), RemoteRequestException);
    Json kept = stored().at(uuid());
    EXPECT_EQ(kept["confirmed"], false);
    EXPECT_EQ(kept["data"], Json::array({sample(0, 37)}));

    cubit->registerTimer({});
    advance(180s);
    volume->volume = 50;
    advance(180s);
    EXPECT_TRUE(server->requests().empty());
    kept = stored().at(uuid());
    EXPECT_EQ(kept["confirmed"], false);
    EXPECT_EQ(kept["elapsed_seconds"], 360);
    EXPECT_EQ(kept["data"], Json::array({sample(0, 37), sample(180, 37), sample(360, 50)}));
    // Still the one from init(): a heartbeat that fails to register is logged as a failed update,
    // which gives the two lines counted next.
    EXPECT_EQ(logMessages("ERROR", "It was not possible to create the session remotely.").size(),
              1u);
    EXPECT_EQ(logMessages("ERROR", "It was not possible to update the session.").size(), 2u);

    restoreNetwork();
    advance(180s);
    ASSERT_EQ(posts().size(), 1u);
    const Json body = bodyOf(posts()[0]);
    EXPECT_EQ(body["elapsed_seconds"], 540);
    EXPECT_EQ(body["confirmed"], false);
    // No sample for 540, the second of this heartbeat: the volume is still 50, as at 360.
    EXPECT_EQ(body["data"], Json::array({sample(0, 37), sample(180, 37), sample(360, 50)}));
    kept = stored().at(uuid());
    EXPECT_EQ(kept["confirmed"], true);
    EXPECT_EQ(kept["data"], Json::array());

    advance(180s);
    EXPECT_EQ(posts().size(), 1u);
    ASSERT_EQ(puts().size(), 1u) << "registered: heartbeats update from now on";
    EXPECT_EQ(bodyOf(puts()[0])["data"], Json::array());
}

// Registration belongs to the session and not to the cubit: although an earlier session was
// registered, the second one must begin with a POST.
TEST_F(SessionCubitTest, ANewSessionThatCouldNotRegisterIsRegisteredByTheNextHeartbeat) {
    server->script("POST", "/sessions", {200, answer()});
    server->scriptPrefix("PUT", "/sessions/", {200, answer()});
    init();
    // The player starts again (a forced restart) while the network is gone.
    cutNetwork();
    init();
    ASSERT_TRUE(cubit->registrationFailure());
    cubit->registerTimer({});

    restoreNetwork();
    advance(180s);
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_EQ(bodyOf(posts()[1])["local_uuid"], uuid());
    EXPECT_TRUE(puts().empty()) << "an update of a session the server does not know";
    EXPECT_EQ(stored().at(uuid())["confirmed"], true);
}

// A 422 counts as a final refusal, so the samples are dropped and no error is logged. After 500 or
// 404 they stay for the next report. The session itself stays confirmed in all three cases.
TEST_F(SessionCubitTest, RefusedHeartbeatDropsItsSamplesOtherFailuresKeepThem) {
    struct Case {
        int status;
        int volume;
        bool dropped;
    };
    for (const Case c : {Case{422, 21, true}, Case{500, 22, false}, Case{404, 23, false}}) {
        SCOPED_TRACE(c.status);
        rewire();
        server->rescript("POST", "/sessions", {200, answer()});
        volume->volume = 10;
        init();
        // Answers are used up in the order they are scripted: the first heartbeat gets the
        // failure, the second the 200.
        server->script("PUT", sessionPath(), {c.status, R"({"errors":["no"]})"});
        server->script("PUT", sessionPath(), {200, answer()});
        cubit->registerTimer({});
        volume->volume = c.volume;
        const auto errorsBefore =
            logMessages("ERROR", "It was not possible to update the session.").size();
        advance(180s);

        const Json kept = stored().at(uuid());
        EXPECT_EQ(kept["confirmed"], true);
        const Json sampled = Json::array({sample(180, c.volume)});
        EXPECT_EQ(kept["data"], c.dropped ? Json::array() : sampled);
        const auto errors =
            logMessages("ERROR", "It was not possible to update the session.").size();
        EXPECT_EQ(errors - errorsBefore, c.dropped ? 0u : 1u);

        advance(180s);
        const auto sent = puts();
        ASSERT_EQ(sent.size(), 2u);
        // The volume has not changed since, so this body holds just what the failure left behind:
        // nothing after 422, the sample of second 180 otherwise.
        EXPECT_EQ(bodyOf(sent[1])["data"], c.dropped ? Json::array() : sampled);
        EXPECT_EQ(stored().at(uuid())["data"], Json::array());
        cubit->cancelTimer();
        EXPECT_EQ(updateChecks, 0);
    }
    // The failure line ends with the session's log form.
    EXPECT_NE(logText().find("It was not possible to update the session.\nRemoteRequestException \n"
                             "Session: \n  localUuid: "),
              std::string::npos);
}

TEST_F(SessionCubitTest, AReportRemovesOnlyTheSamplesItCarried) {
    // Two heartbeats overlap only when a report outlasts the period (a registration with a
    // long pass over earlier sessions); a long request time-out stands in for that here.
    http = std::make_shared<HttpHelper>(server->baseUrl().toString().toStdString(), HttpHooks{},
                                        std::chrono::minutes(10));
    // The helper with the long time-out has to be in place before rewire() builds the objects that
    // use it.
    rewire();
    server->script("POST", "/sessions", {200, answer()});
    volume->volume = 5;
    init();
    // The first heartbeat's answer comes late; the second one fails meanwhile.
    server->script("PUT", sessionPath(), {200, answer(), "application/json", 300ms});
    server->script("PUT", sessionPath(), {500, "{}"});
    server->script("PUT", sessionPath(), {200, answer()});
    cubit->registerTimer({});
    volume->volume = 6;
    virtualClock().advance(180s);
    // The registration and the first heartbeat. Waiting for both makes sure the late answer
    // belongs to the heartbeat of second 180 before the clock moves on.
    ASSERT_TRUE(server->waitForRequests(2));
    volume->volume = 7;
    virtualClock().advance(180s);
    settle([this] { return counting->finished == 3; });
    volumeReadsSeen = volume->volumeReads;

    ASSERT_EQ(puts().size(), 2u);
    // The first report is unanswered at this point, so its sample is still pending and goes out
    // again with the new one.
    EXPECT_EQ(bodyOf(puts()[1])["data"], Json::array({sample(180, 6), sample(360, 7)}));
    // The late success reported the sample of second 180 only.
    EXPECT_EQ(stored().at(uuid())["data"], Json::array({sample(360, 7)}));
    advance(180s);
    EXPECT_EQ(bodyOf(puts()[2])["data"], Json::array({sample(360, 7)}));
    EXPECT_EQ(stored().at(uuid())["data"], Json::array());
}

// A content update needs the callback given to registerTimer(); during init() there is none yet,
// hence the warning instead of a sync.
TEST_F(SessionCubitTest, ContentUpdateAskedDuringInitIsOnlyLoggedAndLaterRunsTheSync) {
    server->script("POST", "/sessions", {200, answer(true, false)});
    init();
    EXPECT_EQ(logMessages("WARNING", "It was not possible to update the radios").size(), 1u);

    int syncs = 0;
    // The answers ask for no sync, then for one, then for one again because the last repeats: 0, 1
    // and 2 syncs after the three heartbeats.
    server->script("PUT", sessionPath(), {200, answer(false, false)});
    server->script("PUT", sessionPath(), {200, answer(true, false)});
    cubit->registerTimer([&syncs]() -> QCoro::Task<> {
        ++syncs;
        co_return;
    });
    advance(180s);
    EXPECT_EQ(syncs, 0);
    advance(180s);
    EXPECT_EQ(syncs, 1);
    advance(180s);
    EXPECT_EQ(syncs, 2) << "the last answer repeats";
    EXPECT_EQ(logMessages("WARNING", "It was not possible to update the radios").size(), 1u);
    EXPECT_EQ(updateChecks, 0);
}

// Unlike a content sync, an update check asked for in the answer to the registration runs during
// init(), because its callback is given to the constructor.
TEST_F(SessionCubitTest, UpdateAskedByTheServerRunsTheUpdateCheck) {
    auto autoUpdate = std::make_shared<AutoUpdateCubit>(
        std::make_shared<AutoUpdateRepositoryImplementation>(nullptr, nullptr), tempDir());
    int checks = 0;
    auto subscription = autoUpdate->listen([&checks](const AutoUpdateState& state) {
        checks += std::holds_alternative<AutoUpdateChecked>(state) ? 1 : 0;
    });
    cubit = std::make_shared<SessionCubit>(counting, volume,
                                           [autoUpdate] { return autoUpdate->initialize(); });

    server->script("POST", "/sessions", {200, answer(false, true)});
    init();
    drain();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(std::holds_alternative<AutoUpdateChecked>(autoUpdate->state()));

    server->script("PUT", sessionPath(), {200, answer(false, false)});
    // Both flags at once: the heartbeat runs the sync and the check, and neither displaces the
    // other.
    server->script("PUT", sessionPath(), {200, answer(true, true)});
    int syncs = 0;
    cubit->registerTimer([&syncs]() -> QCoro::Task<> {
        ++syncs;
        co_return;
    });
    advance(180s);
    drain();
    EXPECT_EQ(checks, 1);
    advance(180s);
    drain();
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(syncs, 1);
}

// Each answer goes through four steps: init(), a heartbeat at 180 that has to register, the
// registration that succeeds at 360, and an update at 540 whose answer is unreadable again. The
// stored samples must survive each failure.
TEST_F(SessionCubitTest, AnswersThatDoNotReadAreParsingErrorsAndThePlayerGoesOn) {
    std::string huge = "[1";
    // Grows by two characters a turn up to exactly 1,048,576, one mebibyte; with the closing
    // bracket the text is valid JSON, an array of 524,288 ones, but not the object a session
    // answer needs.
    while (huge.size() < 1024 * 1024) {
        huge += ",1";
    }
    huge += "]";
    const std::pair<const char*, QByteArray> answers[] = {
        {"not JSON", "<html>502 Bad Gateway</html>"},
        {"empty", ""},
        {"an array", R"([{"data":{}}])"},
        {"no data", R"({"uuid":"s","server_time":"2026-01-05T08:00:00Z"})"},
        {"data null", R"({"data":null})"},
        {"uuid a number", R"({"data":{"uuid":1,"server_time":"2026-01-05T08:00:00Z"}})"},
        {"flag a text",
         R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z","update_radios":"yes"}})"},
        {"huge", QByteArray::fromStdString(huge)},
    };
    const auto count = [this](const char* level, const char* text) {
        return logMessages(level, text).size();
    };
    const char* creationParsing =
        "Parsing Exception: It was not possible to parse the Session Creation response. "
        "Json request:";
    const char* updateParsing =
        "Parsing Exception: It was not possible to parse the Session response. Json request:";
    const char* notCreated = "It was not possible to create the session remotely.";
    const char* notUpdated = "It was not possible to update the session.";
    for (const auto& [name, text] : answers) {
        SCOPED_TRACE(name);
        rewire();
        server->rescript("POST", "/sessions", {200, text});
        volume->volume = 30;
        auto parsed = count("WARNING", creationParsing);
        auto created = count("ERROR", notCreated);
        init();
        EXPECT_EQ(count("WARNING", creationParsing), parsed + 1);
        EXPECT_EQ(count("ERROR", notCreated), created + 1);
        // Stored as before the request: not confirmed, the sample kept for the next try.
        Json kept = stored().at(uuid());
        EXPECT_EQ(kept["confirmed"], false);
        EXPECT_EQ(kept["data"], Json::array({sample(0, 30)}));

        // The next heartbeat registers again; its answer does not read either.
        server->rescript("PUT", sessionPath(), {200, answer()});
        cubit->registerTimer({});
        auto updated = count("ERROR", notUpdated);
        advance(180s);
        // PUT is scripted to succeed in this step, so an update sent in place of the registration
        // would show up here.
        EXPECT_TRUE(puts().empty());
        // The second unreadable registration answer gives another creation warning, but the error
        // is filed as a failed update, since a heartbeat made the attempt.
        EXPECT_EQ(count("WARNING", creationParsing), parsed + 2);
        EXPECT_EQ(count("ERROR", notUpdated), updated + 1);
        kept = stored().at(uuid());
        EXPECT_EQ(kept["confirmed"], false);
        // init() recorded 30, yet the first heartbeat records 30 again, because its comparison
        // starts from 0.
        EXPECT_EQ(kept["data"], Json::array({sample(0, 30), sample(180, 30)}));

        // A readable answer registers it.
        server->rescript("POST", "/sessions", {200, answer()});
        advance(180s);
        EXPECT_EQ(stored().at(uuid())["confirmed"], true);
        EXPECT_EQ(stored().at(uuid())["data"], Json::array());

        // Heartbeat answers that do not read keep the samples.
        server->rescript("PUT", sessionPath(), {200, text});
        volume->volume = 31;
        parsed = count("WARNING", updateParsing);
        updated = count("ERROR", notUpdated);
        advance(180s);
        EXPECT_EQ(puts().size(), 1u);
        // 540 is the third heartbeat, after 180 and 360; just the change from 30 to 31 is pending,
        // since the registration cleared the earlier samples.
        EXPECT_EQ(stored().at(uuid())["data"], Json::array({sample(540, 31)}));
        EXPECT_EQ(count("WARNING", updateParsing), parsed + 1);
        EXPECT_EQ(count("ERROR", notUpdated), updated + 1);
        cubit->cancelTimer();
        EXPECT_EQ(currentRoute(), "/player");
        // Removes the confirmed session with its pending sample; otherwise the init() of the next
        // round would find it as an earlier session and report it.
        run(bucket->clear());
    }
    // The parsing error names the request it answered and carries the answer.
    EXPECT_NE(logText().find("Parsing Exception: It was not possible to parse the Session "
                             "response. Json request:\n{\"local_time\":"),
              std::string::npos);
    EXPECT_NE(logText().find("\nResponse Body: <html>502 Bad Gateway</html>\n"), std::string::npos);
}

}  // namespace
}  // namespace melvora
