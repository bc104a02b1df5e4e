/*
 * Drives the HTTP client against local fake servers and a virtual clock, then checks the
 * certificate generator and the reading of a token's subject on their own. The fixture registers a
 * TLS configuration and a network client in the service locator, and gives the helper hooks that
 * count their calls in a shared HookCalls. The scripted reply decides whether a request returns
 * its body, triggers a hook and perhaps a retry, or ends with the exception that remoteFailure()
 * hands back. The locator and the pinned-root override are global, so setup registers a new client
 * and teardown clears the override.
 */
#include "melvora_core/helpers/http_helper/http_helper.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "platform/clock.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;
using testing::TestTlsIdentity;

// Counts how often each hook ran. Shared by pointer, so the hooks, the coroutines they start and
// the test see the same numbers.
struct HookCalls {
    int refresh = 0;
    int suspended = 0;
    int securityContext = 0;
};

// Installs `context` and a new client, as the security-context update does.
void registerClient(QSslConfiguration context) {
    auto& locator = ServiceLocator::instance();
    // Reassignment is opened only for these two registrations, which replace those of earlier
    // calls.
    locator.setAllowReassignment(true);
    locator.registerSingleton<QSslConfiguration>(
        std::make_shared<QSslConfiguration>(std::move(context)));
    // A new QNetworkAccessManager shares no open connections with the old one, so the next request
    // has to do a fresh handshake.
    locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
    locator.setAllowReassignment(false);
}

// The hook coroutines take their arguments by value: the copies live in the coroutine frame, where
// references could dangle once the caller has gone.
QCoro::Task<std::string> refreshTo(std::shared_ptr<HookCalls> calls, std::string token) {
    ++calls->refresh;
    co_return token;
}

QCoro::Task<std::string> failRefresh(std::shared_ptr<HookCalls> calls) {
    ++calls->refresh;
    throw std::runtime_error("refresh refused");
    // Not reached, but it makes this function a coroutine, so the exception is stored in the task
    // and surfaces when that is awaited, not when the hook is called.
    co_return std::string();
}

QCoro::Task<> reportSuspended(std::shared_ptr<HookCalls> calls) {
    ++calls->suspended;
    co_return;
}

QCoro::Task<> installPinnedContext(std::shared_ptr<HookCalls> calls) {
    ++calls->securityContext;
    registerClient(SecurityContextGenerator::pinnedAws());
    co_return;
}

// The update as it runs when the certificate asset loads slowly: it pauses a second.
QCoro::Task<> installPinnedContextSlowly(std::shared_ptr<HookCalls> calls) {
    ++calls->securityContext;
    // Waits on the replaceable clock, so under the virtual clock this stays suspended until a test
    // advances it by a second.
    co_await clock().wait(1s);
    registerClient(SecurityContextGenerator::pinnedAws());
}

HttpHooks recordingHooks(const std::shared_ptr<HookCalls>& calls,
                         std::string refreshedToken = "new-token") {
    // Each lambda holds its own copy of the counter pointer and only starts a named coroutine;
    // were the lambda itself the coroutine, its captures would vanish with the lambda object.
    HttpHooks hooks;
    hooks.onRefreshToken = [calls, refreshedToken] { return refreshTo(calls, refreshedToken); };
    hooks.onSuspendedApp = [calls] { return reportSuspended(calls); };
    hooks.onUpdateSecurityContext = [calls] { return installPinnedContext(calls); };
    return hooks;
}

std::string base64Url(const QByteArray& bytes) {
    // JWT parts use the URL alphabet, with - and _ in place of + and /, and carry no = padding.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string jwt(const QByteArray& payload) {
    // Joins header, payload and signature with dots. The signature is fixed text, not computed
    // from the payload, so these tokens suit only a reader that does not verify it.
    return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(payload) + ".c2lnbmF0dXJl";
}

class HttpHelperTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        // Starts each test from Qt's default trust, which does not include the test certificates,
        // and with fresh counters.
        registerClient(QSslConfiguration::defaultConfiguration());
        calls = std::make_shared<HookCalls>();
    }

    void TearDown() override {
        // The override is static and would outlive the test, while the generator tests below
        // expect the built-in root. Clearing it here also covers tests that end early.
        SecurityContextGenerator::overridePinnedRoots(std::nullopt);
        EventLoopTest::TearDown();
    }

    std::shared_ptr<HttpHelper> helperFor(const QUrl& baseUrl, HttpHooks hooks) {
        return std::make_shared<HttpHelper>(baseUrl.toString().toStdString(), std::move(hooks));
    }
    std::shared_ptr<HttpHelper> helperFor(const FakeApiServer& server) {
        return helperFor(server.baseUrl(), recordingHooks(calls));
    }

    // The RemoteRequestException that `task` ends with (fails the test otherwise).
    RemoteRequestException remoteFailure(QCoro::Task<std::string> task) {
        // Other exceptions pass through, and the test reports them as its failure. After an
        // unexpected success there is no exception to return, so throwing ends the test.
        try {
            const std::string body = run(std::move(task));
            ADD_FAILURE() << "the request succeeded with: " << body;
        } catch (const RemoteRequestException& error) {
            return error;
        }
        throw std::logic_error("no RemoteRequestException");
    }

    std::shared_ptr<HookCalls> calls;
};

TEST_F(HttpHelperTest, RouteWithoutLeadingSlashFailsWithoutTraffic) {
    FakeApiServer server;
    auto helper = helperFor(server);
    useFileLogger();

    // The route is refused with a 404 of the helper's own making. The message quotes the route,
    // and the code in it is masked even though nothing was sent.
    const auto error = remoteFailure(helper->get("players/data?code=123456"));

    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::notFound);
    EXPECT_EQ(error.message(),
              "Route parameter should begin with \"/\" in route: players/data?code=*****");
    // Gives a request still on its way the chance to arrive, so that the empty list means
    // something.
    drain();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(logText().find("Route parameter should begin with"), std::string::npos);
}

TEST_F(HttpHelperTest, GetSendsContentTypeAndNoAuthorizationWhileTokenIsEmpty) {
    FakeApiServer server;
    server.script("GET", "/players/data", {200, R"({"shop":"Mercado"})"});
    auto helper = helperFor(server);

    // The single scripted reply also serves the second request: the server repeats the last one
    // for a route.
    EXPECT_EQ(run(helper->get("/players/data?page=2", {{"app-version", "2.3.4"}})),
              R"({"shop":"Mercado"})");
    helper->setToken("token-1");
    EXPECT_EQ(run(helper->get("/players/data")), R"({"shop":"Mercado"})");

    ASSERT_EQ(server.requests().size(), 2u);
    const auto& anonymous = server.requests()[0];
    EXPECT_EQ(anonymous.method, "GET");
    EXPECT_EQ(anonymous.query, "page=2");
    EXPECT_EQ(anonymous.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(anonymous.header("app-version"), QByteArray("2.3.4"));
    // header() yields an optional, so an absent header is told apart from an empty value; with an
    // empty token it must be missing altogether.
    EXPECT_FALSE(anonymous.header("authorization").has_value());
    EXPECT_TRUE(anonymous.body.isEmpty());
    EXPECT_EQ(server.requests()[1].header("authorization"), QByteArray("Bearer token-1"));
}

TEST_F(HttpHelperTest, EachRequestTypeOpensItsMethodAndSendsTheBody) {
    struct Case {
        RequestType type;
        QString method;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {RequestType::get, "GET", std::nullopt},        {RequestType::post, "POST", "{\"a\":1}"},
        {RequestType::patch, "PATCH", "{\"b\":2}"},     {RequestType::put, "PUT", "{\"c\":3}"},
        {RequestType::delete_, "DELETE", std::nullopt}, {RequestType::head, "HEAD", std::nullopt},
    };
    FakeApiServer server;
    auto helper = helperFor(server);
    helper->setToken("token-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        // An answer to HEAD has no body, so an empty one is scripted and expected.
        server.script(c.method, "/sessions/1", {200, c.method == "HEAD" ? "" : "done"});
        const std::string body = run(helper->request({}, false, "/sessions/1", c.type, c.body));
        EXPECT_EQ(body, c.method == "HEAD" ? "" : "done");
        const auto seen = server.requestsTo(c.method, "/sessions/1");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body.toStdString(), c.body.value_or(""));
        EXPECT_EQ(seen[0].header("authorization"), QByteArray("Bearer token-1"));
        EXPECT_EQ(seen[0].header("content-type"), QByteArray("application/json"));
    }
    // The shorthands.
    server.script("POST", "/players/events", {201, "created"});
    server.script("PUT", "/sessions/2", {200, "updated"});
    EXPECT_EQ(run(helper->post("/players/events", "[1]")), "created");
    EXPECT_EQ(run(helper->put("/sessions/2", "{}")), "updated");
    EXPECT_EQ(server.requestsTo("POST", "/players/events").at(0).body, "[1]");
    EXPECT_EQ(server.requestsTo("PUT", "/sessions/2").at(0).body, "{}");
}

TEST_F(HttpHelperTest, StatusesOutside2xxMapToTheirIssues) {
    struct Case {
        int status;
        RemoteRequestIssue issue;
    };
    const Case cases[] = {
        // Redirects are not followed: the bearer token would go wherever they point, and a
        // redirected POST would come back as a GET that succeeds.
        {301, RemoteRequestIssue::server},       {302, RemoteRequestIssue::server},
        {303, RemoteRequestIssue::server},       {307, RemoteRequestIssue::server},
        {308, RemoteRequestIssue::server},       {400, RemoteRequestIssue::badRequest},
        {401, RemoteRequestIssue::unauthorized}, {402, RemoteRequestIssue::server},
        {403, RemoteRequestIssue::server},       {404, RemoteRequestIssue::notFound},
        {405, RemoteRequestIssue::server},       {407, RemoteRequestIssue::server},
        {409, RemoteRequestIssue::server},       {410, RemoteRequestIssue::server},
        {418, RemoteRequestIssue::server},       {422, RemoteRequestIssue::unprocessableEntity},
        {499, RemoteRequestIssue::server},       {500, RemoteRequestIssue::server},
        {501, RemoteRequestIssue::server},       {503, RemoteRequestIssue::server},
        {599, RemoteRequestIssue::server},
    };
    FakeApiServer server;
    server.script("GET", "/elsewhere", {200, "followed"});
    server.script("POST", "/elsewhere", {200, "followed"});
    auto helper = helperFor(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString path = QString("/status/%1").arg(c.status);
        FakeApiServer::Reply reply{c.status, "{\"error\":\"no\"}"};
        // Every reply names a target that would answer 200, so a followed redirect would show as a
        // success here and as a request to /elsewhere below.
        reply.headers = {{"Location", "/elsewhere"}};
        server.script("POST", path, reply);
        // The last argument switches the hooks off. Otherwise 401 would start a refresh and be
        // sent twice, and 402 would report a suspension.
        const auto error = remoteFailure(helper->post(path.toStdString(), "{}", true));
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.issue(), c.issue);
        EXPECT_NE(error.message().find("{\"error\":\"no\"}"), std::string::npos);
    }
    EXPECT_EQ(calls->refresh + calls->suspended, 0);
    EXPECT_TRUE(server.requestsTo("GET", "/elsewhere").empty());
    EXPECT_TRUE(server.requestsTo("POST", "/elsewhere").empty());

    server.script("GET", "/accepted", {202, "later"});
    server.script("GET", "/empty", {204, ""});
    EXPECT_EQ(run(helper->get("/accepted")), "later");
    EXPECT_EQ(run(helper->get("/empty")), "");
}

TEST_F(HttpHelperTest, BadStatusMessageIsTheRequestDumpWithSecretsMasked) {
    FakeApiServer server;
    FakeApiServer::Reply reply{422, R"({"error":"wrong pin"})"};
    reply.headers = {{"X-Trace", "7"}};
    server.script("POST", "/auth/player", reply);
    auto helper = helperFor(server);
    helper->setToken("secret-token");

    const auto error = remoteFailure(helper->post("/auth/player?code=482913", R"({"a":"b"})"));

    // Compared in full, spaces included. The request body is printed as a quoted string with
    // escaped quotes, the response body as received. Response header names appear in lower case,
    // and content-length 21 is the byte count of {"error":"wrong pin"}.
    const std::string expected =
        "    Unprocessable Entity\n"
        "    Request: POST " +
        server.baseUrl().toString().toStdString() +
        "/auth/player?code=*****\n"
        "      Headers: content-type: application/json\nauthorization: *****\n\n"
        "      Body: \"{\\\"a\\\":\\\"b\\\"}\"\n\n"
        "    Response:   \n"
        "      StatusCode: 422 \n"
        "      Body: {\"error\":\"wrong pin\"}\n"
        "      Headers: content-type: application/json\nx-trace: 7\ncontent-length: 21\n\n"
        "    ";
    EXPECT_EQ(error.message(), expected);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::unprocessableEntity);
    // The PIN itself went to the server.
    EXPECT_EQ(server.requests().at(0).query, "code=482913");
}

TEST_F(HttpHelperTest, LogNeverHoldsTokenPinOrRefreshKey) {
    FakeApiServer server;
    server.script("POST", "/auth/player", {422, "{}"});
    // The Location header puts the key into the response as well, so masking only the request
    // would leave it in the log.
    server.script("GET", "/players/data",
                  {500,
                   "{}",
                   "application/json",
                   0ms,
                   false,
                   {{"Location", "/auth/player?key=REFRESH-KEY-9"}}});
    auto helper = helperFor(server);
    helper->setToken("TOKEN-SECRET-1");
    useFileLogger();

    remoteFailure(helper->post("/auth/player?code=482913", "{}"));
    remoteFailure(helper->post("/auth/player?key=REFRESH-KEY-9&x=1", "{}", true));
    remoteFailure(helper->get("/players/data?code=482913&key=REFRESH-KEY-9"));
    // A caller's own authorization header, in whatever letter case.
    helper->setToken("");
    // With an empty token the helper adds no header of its own, so the one in the log is the
    // caller's.
    remoteFailure(helper->get("/players/data", {{"Authorization", "Bearer TOKEN-SECRET-1"}}));

    const std::string log = logText();
    EXPECT_EQ(log.find("482913"), std::string::npos);
    EXPECT_EQ(log.find("TOKEN-SECRET-1"), std::string::npos);
    EXPECT_EQ(log.find("REFRESH-KEY-9"), std::string::npos);
    // The masked forms must be present, or an empty log would satisfy the checks above. Only the
    // value is replaced: x=1 after the key stays readable.
    EXPECT_NE(log.find("/auth/player?code=*****"), std::string::npos);
    EXPECT_NE(log.find("/auth/player?key=*****&x=1"), std::string::npos);
    EXPECT_NE(log.find("authorization: *****"), std::string::npos);
    EXPECT_NE(log.find("Authorization: *****"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(HttpHelperTest, RedirectToAnotherServerNeverCarriesTheToken) {
    FakeApiServer elsewhere;
    elsewhere.script("GET", "/players/data", {200, "taken"});
    FakeApiServer server;
    FakeApiServer::Reply moved{302, "{}"};
    moved.headers = {{"Location", elsewhere.baseUrl().toEncoded() + "/players/data"}};
    server.script("GET", "/players/data", moved);
    auto helper = helperFor(server);
    helper->setToken("TOKEN-SECRET-1");

    const auto error = remoteFailure(helper->get("/players/data"));

    EXPECT_EQ(error.statusCode(), 302);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::server);
    EXPECT_EQ(server.requests().size(), 1u);
    for (const auto& request : elsewhere.requests()) {
        EXPECT_FALSE(request.header("authorization").has_value());
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HttpHelperTest, HeaderValuesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string token;
        HttpHeaders extraHeaders;
    };
    // Carriage return and line feed are tried together and alone, so neither may slip through by
    // itself. The NUL case passes its length, 14 + 1 + 10 = 25, because a plain literal would be
    // cut at the zero byte.
    const Case cases[] = {
        {"token ending in a line break", "TOKEN-SECRET-1\r\n", {}},
        {"token carrying a header", "TOKEN-SECRET-1\r\nx-injected: 1", {}},
        {"bare line feed", "TOKEN-SECRET-1\nx-injected: 1", {}},
        {"bare carriage return", "TOKEN-SECRET-1\rx-injected: 1", {}},
        {"NUL character", std::string("TOKEN-SECRET-1\0x-injected", 25), {}},
        {"extra header", "", {{"app-version", "2.3.4\r\nx-injected: 1"}}},
    };
    FakeApiServer server;
    server.script("GET", "/players/data", {200, "sent"});
    useFileLogger();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto helper = helperFor(server);
        helper->setToken(c.token);

        const auto error = remoteFailure(helper->get("/players/data", c.extraHeaders));

        // No answer exists, so the status is the 999 that timeouts and refused connections also
        // give. The message names the problem without quoting the value.
        EXPECT_EQ(error.statusCode(), 999);
        EXPECT_EQ(error.issue(), RemoteRequestIssue::other);
        EXPECT_NE(error.message().find("line break"), std::string::npos) << error.message();
        EXPECT_EQ(error.message().find("SECRET"), std::string::npos) << error.message();
    }
    drain();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(calls->refresh, 0);
    EXPECT_EQ(logText().find("TOKEN-SECRET-1"), std::string::npos);
}

TEST_F(HttpHelperTest, UnauthorizedRefreshesOnceAndRetriesWithTheNewToken) {
    FakeApiServer server;
    // Replies for one route are served in order and the last repeats: /players/data recovers on
    // its second request, /players/mixes stays at 401.
    server.script("GET", "/players/data", {401, "{}"});
    server.script("GET", "/players/data", {200, "fresh"});
    server.script("GET", "/players/mixes", {401, "{}"});
    auto helper = helperFor(server);
    helper->setToken("old-token");
    useFileLogger();

    EXPECT_EQ(run(helper->get("/players/data")), "fresh");
    EXPECT_EQ(calls->refresh, 1);
    EXPECT_EQ(helper->token(), "new-token");
    const auto data = server.requestsTo("GET", "/players/data");
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].header("authorization"), QByteArray("Bearer old-token"));
    EXPECT_EQ(data[1].header("authorization"), QByteArray("Bearer new-token"));

    // A repeat that is refused again reaches the caller; no second refresh.
    const auto error = remoteFailure(helper->get("/players/mixes"));
    EXPECT_EQ(error.issue(), RemoteRequestIssue::unauthorized);
    EXPECT_EQ(error.statusCode(), 401);
    // One refresh for each of the two calls: the counter goes from 1 to 2, and the second 401 for
    // /players/mixes adds none.
    EXPECT_EQ(calls->refresh, 2);
    EXPECT_EQ(server.requestsTo("GET", "/players/mixes").size(), 2u);
    // Expected refusals are not logged.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(HttpHelperTest, FailingRefreshReachesTheCallerUnchanged) {
    FakeApiServer server;
    server.script("GET", "/players/data", {401, "{}"});
    HttpHooks hooks = recordingHooks(calls);
    // calls is a member here, so it needs an init-capture; the copy also keeps the counters alive
    // independently of the fixture.
    hooks.onRefreshToken = [calls = calls] { return failRefresh(calls); };
    auto helper = helperFor(server.baseUrl(), std::move(hooks));
    helper->setToken("old-token");

    // The inner handler checks the text and rethrows, so that EXPECT_THROW can still check that an
    // exception of this type came out.
    EXPECT_THROW(
        {
            try {
                run(helper->get("/players/data"));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "refresh refused");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(calls->refresh, 1);
    // A refresh that fails leaves the old token in place, and there is no second request.
    EXPECT_EQ(helper->token(), "old-token");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpHelperTest, PaymentRequiredReportsTheSuspensionAndStillFails) {
    FakeApiServer server;
    server.script("GET", "/players/data", {402, "{}"});
    auto helper = helperFor(server);

    // The hook is called once, but a suspension has no repeat: the 402 still reaches the caller as
    // an exception.
    const auto error = remoteFailure(helper->get("/players/data"));

    EXPECT_EQ(error.statusCode(), 402);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::server);
    EXPECT_EQ(calls->suspended, 1);
    EXPECT_EQ(calls->refresh, 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpHelperTest, NoCallbacksLeavesUnauthorizedAndPaymentRequiredToTheCaller) {
    FakeApiServer server;
    server.script("POST", "/auth/player", {401, "{}"});
    server.script("POST", "/auth/player", {402, "{}"});
    auto helper = helperFor(server);
    helper->setToken("old-token");

    EXPECT_EQ(remoteFailure(helper->post("/auth/player?key=k", "{}", true)).issue(),
              RemoteRequestIssue::unauthorized);
    EXPECT_EQ(remoteFailure(helper->post("/auth/player?key=k", "{}", true)).statusCode(), 402);

    EXPECT_EQ(calls->refresh, 0);
    EXPECT_EQ(calls->suspended, 0);
    EXPECT_EQ(helper->token(), "old-token");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpHelperTest, ResponseAfterThirtySecondsTimesOut) {
    FakeApiServer server;
    FakeApiServer::Reply silence;
    silence.never = true;
    server.script("GET", "/players/data", silence);
    auto helper = helperFor(server);
    useFileLogger();

    auto task = helper->get("/players/data?code=482913");
    // Waits until the server has the request, so that the clock moves during the request and not
    // before it.
    ASSERT_TRUE(server.waitForRequests(1));
    // One microsecond before the limit the task must still be waiting; the last microsecond then
    // ends it.
    virtualClock().advance(30s - 1us);
    drain();
    EXPECT_FALSE(task.isReady());
    virtualClock().advance(1us);

    const auto error = remoteFailure(std::move(task));
    EXPECT_EQ(error.statusCode(), 999);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::timeout);
    EXPECT_EQ(error.message(), "The server didn't response in time for the GET to " +
                                   server.baseUrl().toString().toStdString() +
                                   "/players/data?code=*****");
    EXPECT_EQ(logText().find("482913"), std::string::npos);
    EXPECT_EQ(virtualClock().pendingTimers(), 0u);
}

TEST_F(HttpHelperTest, ConnectionRefusedIsAnUnknownHttpException) {
    // The system picks a free port for port 0. Closing the listener again leaves a port where
    // nothing answers.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QUrl closed(QString("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    auto helper = helperFor(closed, recordingHooks(calls));

    const auto error = remoteFailure(helper->get("/players/data"));

    EXPECT_EQ(error.statusCode(), 999);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::other);
    // rfind with position 0 matches only at the start, so this is a prefix check; the rest of the
    // message is left open.
    EXPECT_EQ(error.message().rfind("Unknown http exception. Connection refused", 0), 0u)
        << error.message();
    // The timeout timer must go when a request ends early; left behind, it would fire later for a
    // request already finished.
    EXPECT_EQ(virtualClock().pendingTimers(), 0u);
}

TEST_F(HttpHelperTest, ConnectionClosedBeforeTheHeaderIsAServerIssue) {
    // Reads the request and hangs up without answering.
    QTcpServer rude;
    ASSERT_TRUE(rude.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&rude, &QTcpServer::newConnection, &rude, [&rude] {
        // Takes connections until none is pending, which nextPendingConnection() reports as null.
        while (QTcpSocket* socket = rude.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->disconnectFromHost();
            });
        }
    });
    const QString base = QString("http://127.0.0.1:%1").arg(rude.serverPort());
    auto helper = helperFor(QUrl(base), recordingHooks(calls));

    const auto error = remoteFailure(helper->get("/players/data?key=abc"));

    EXPECT_EQ(error.statusCode(), 999);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::server);
    EXPECT_EQ(error.message(), "Connection closed before full header was received. " +
                                   base.toStdString() + "/players/data?key=*****");
}

TEST_F(HttpHelperTest, ResponseThatIsNotUtf8IsAnUnknownHttpException) {
    FakeApiServer server;
    // 0xFF and 0xFE occur nowhere in UTF-8, so this body cannot be read as text although its
    // status is 200.
    server.script("GET", "/players/data", {200, QByteArray("\xff\xfe{}", 4)});
    auto helper = helperFor(server);

    const auto error = remoteFailure(helper->get("/players/data"));

    EXPECT_EQ(error.issue(), RemoteRequestIssue::other);
    EXPECT_EQ(error.message().rfind("Unknown http exception. ", 0), 0u) << error.message();
}

TEST_F(HttpHelperTest, AnswerBeyondTheLargestAllowedIsNotReadToItsEnd) {
    // Two-byte characters after one byte, so that the transfer stops inside one.
    QByteArray huge = "x";
    // Each pass adds two bytes, so the body exceeds the limit by about two million bytes. The
    // leading x shifts the characters to offsets 1-2, 3-4 and so on: a prefix of even length ends
    // inside one.
    for (std::size_t i = 0; i < (maxJsonAnswerBytes + 2'000'000) / 2; ++i) {
        huge += "\xc3\xa9";
    }
    FakeApiServer server;
    server.script("GET", "/players/mixes", {200, huge});
    server.script("GET", "/players/data", {200, QByteArray(qsizetype(maxJsonAnswerBytes), 'a')});
    auto helper = helperFor(server);

    const std::string cut = run(helper->get("/players/mixes"));
    EXPECT_GT(cut.size(), maxJsonAnswerBytes) << "long enough for its reader to refuse it";
    EXPECT_LE(cut.size(), maxJsonAnswerBytes + 4);
    EXPECT_EQ(cut.substr(cut.size() - 2), "\xc3\xa9") << "no character cut in two";
    EXPECT_EQ(run(helper->get("/players/data")).size(), maxJsonAnswerBytes)
        << "an answer of the largest size is read whole";
}

TEST_F(HttpHelperTest, AnswersReceivedCountsResponsesWithAStatusWhateverTheirBody) {
    FakeApiServer server;
    server.script("GET", "/ok", {200, "{}"});
    server.script("GET", "/unreadable", {200, QByteArray("\xff\xfe{}", 4)});
    server.script("GET", "/refused", {422, "{}"});
    FakeApiServer::Reply silence;
    silence.never = true;
    server.script("GET", "/silent", silence);
    auto helper = helperFor(server);
    EXPECT_EQ(helper->answersReceived(), 0u);

    run(helper->get("/ok"));
    EXPECT_EQ(helper->answersReceived(), 1u);
    // The count rises although the call fails, because a status did arrive; only the silent route
    // below leaves it at 3.
    remoteFailure(helper->get("/unreadable"));
    EXPECT_EQ(helper->answersReceived(), 2u);
    remoteFailure(helper->get("/refused"));
    EXPECT_EQ(helper->answersReceived(), 3u);

    auto task = helper->get("/silent");
    ASSERT_TRUE(server.waitForRequests(4));
    virtualClock().advance(30s);
    EXPECT_EQ(remoteFailure(std::move(task)).issue(), RemoteRequestIssue::timeout);
    EXPECT_EQ(helper->answersReceived(), 3u);
}

TEST_F(HttpHelperTest, HandshakeFailureInstallsThePinnedRootOnceAndRetries) {
    const auto identity = TestTlsIdentity::make();
    // Puts the test root in place of the built-in one, so the hook's pinned context will trust
    // this server while the default trust does not.
    SecurityContextGenerator::overridePinnedRoots(QList<QSslCertificate>{identity.root});
    FakeApiServer server(identity);
    server.script("GET", "/players/data", {200, "secure"});
    auto helper = helperFor(server);

    EXPECT_EQ(run(helper->get("/players/data")), "secure");
    EXPECT_EQ(calls->securityContext, 1);
    EXPECT_TRUE(helper->securityContextUpdated());
    // The failed handshake sent nothing; the retry went through the new client.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(run(helper->get("/players/data")), "secure");
    EXPECT_EQ(calls->securityContext, 1);

    // Trust lost again later: the recovery does not run a second time.
    registerClient(QSslConfiguration::defaultConfiguration());
    // The helper picks up the client registered now and the handshake fails again. The update made
    // by the first recovery turns this failure into an error without running the hook.
    const auto error = remoteFailure(helper->get("/players/data"));
    EXPECT_EQ(error.statusCode(), 999);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::server);
    EXPECT_EQ(error.message(),
              "HandshakeException was thrown and the security context was already updated");
    EXPECT_EQ(calls->securityContext, 1);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpHelperTest, ConcurrentHandshakeFailuresUpdateTheContextOnce) {
    const auto identity = TestTlsIdentity::make();
    SecurityContextGenerator::overridePinnedRoots(QList<QSslCertificate>{identity.root});
    FakeApiServer server(identity);
    server.script("GET", "/players/data", {200, "secure"});
    auto helper = helperFor(server);

    // Both requests start before either handshake can finish, since nothing runs the event loop in
    // between.
    auto first = helper->get("/players/data");
    auto second = helper->get("/players/data");
    std::vector<std::string> outcomes;
    // Which of the two performs the update is not fixed. Outcomes are collected in the order of
    // awaiting and sorted below, where the capital H comes before the small s.
    for (auto* task : {&first, &second}) {
        try {
            outcomes.push_back(run(std::move(*task)));
        } catch (const RemoteRequestException& error) {
            outcomes.push_back(error.message());
        }
    }

    EXPECT_EQ(calls->securityContext, 1);
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{
                            "HandshakeException was thrown and the security context was "
                            "already updated",
                            "secure"}));
}

TEST_F(HttpHelperTest, HandshakeFailureDuringASlowContextUpdateDoesNotStartAnother) {
    const auto identity = TestTlsIdentity::make();
    SecurityContextGenerator::overridePinnedRoots(QList<QSslCertificate>{identity.root});
    FakeApiServer server(identity);
    server.script("GET", "/players/data", {200, "secure"});
    HttpHooks hooks = recordingHooks(calls);
    hooks.onUpdateSecurityContext = [calls = calls] { return installPinnedContextSlowly(calls); };
    auto helper = helperFor(server.baseUrl(), std::move(hooks));

    auto first = helper->get("/players/data");
    auto second = helper->get("/players/data");
    // Both handshakes fail while the update waits; virtual time stands still meanwhile.
    QDeadlineTimer limit(std::chrono::seconds(10));
    // Pumps real network events until one request has failed. The deadline is in real time,
    // because the virtual clock stands still; if it expires, both are unfinished and the assertion
    // below fails.
    while (!first.isReady() && !second.isReady() && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    ASSERT_NE(first.isReady(), second.isReady()) << "one failure waits for the update";
    EXPECT_EQ(calls->securityContext, 1);
    // The finished task is the one that found an update in progress; the other is waiting inside
    // the hook.
    auto& failed = first.isReady() ? first : second;
    auto& updating = first.isReady() ? second : first;
    EXPECT_EQ(remoteFailure(std::move(failed)).message(),
              "HandshakeException was thrown and the security context was already updated");

    // Lets the hook's wait end, after which the pinned context is registered and the waiting
    // request is retried.
    virtualClock().advance(1s);
    EXPECT_EQ(run(std::move(updating)), "secure");
    EXPECT_EQ(calls->securityContext, 1);
}

TEST_F(HttpHelperTest, HandshakeFailureOfTheRetryReachesTheCallerUnchanged) {
    const auto identity = TestTlsIdentity::make();
    // The pinned root does not sign this server's certificate.
    SecurityContextGenerator::overridePinnedRoots(
        QList<QSslCertificate>{TestTlsIdentity::make("Other Root").root});
    FakeApiServer server(identity);
    auto helper = helperFor(server);

    // The hook runs and the retry fails as well. That second HandshakeException comes out as it
    // is, not wrapped as a RemoteRequestException.
    EXPECT_THROW(run(helper->get("/players/data")), HandshakeException);
    EXPECT_EQ(calls->securityContext, 1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpHelperTest, HandshakeFailureWithoutCallbacksIsNoConnection) {
    const auto identity = TestTlsIdentity::make();
    FakeApiServer server(identity);
    auto helper = helperFor(server);

    // With the hooks switched off nothing installs other roots, so the failure is reported as a
    // missing connection and the update flag stays unset.
    const auto error = remoteFailure(helper->post("/auth/player?code=1", "{}", true));

    EXPECT_EQ(error.statusCode(), 999);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::noConnection);
    EXPECT_EQ(error.message().rfind("Handshake exception: \nHandshakeException\nSSL handshake", 0),
              0u)
        << error.message();
    EXPECT_EQ(calls->securityContext, 0);
    EXPECT_FALSE(helper->securityContextUpdated());
}

TEST(SecurityContextGeneratorTest, PinnedContextKeepsTheSystemRootsAndAddsAmazonRootCa1) {
    const QList<QSslCertificate> pinned = SecurityContextGenerator::pinnedRoots();
    ASSERT_EQ(pinned.size(), 1);
    EXPECT_EQ(pinned[0].subjectInfo(QSslCertificate::CommonName), QStringList{"Amazon Root CA 1"});
    // The fingerprint ties the check to one exact certificate; a name alone can be given to any
    // certificate.
    EXPECT_EQ(pinned[0].digest(QCryptographicHash::Sha256).toHex(),
              "8ecde6884f3d87b1125ba31ac3fcb13d7016de7f57cc904fe1cb97c6ae98196e");

    const QList<QSslCertificate> system = SecurityContextGenerator::systemRoots();
    const QList<QSslCertificate> trusted = SecurityContextGenerator::pinnedAws().caCertificates();
    // Extra roots are appended to the system list as a plain concatenation, so the count grows by
    // exactly one and none of the system's own roots is lost.
    EXPECT_EQ(trusted.size(), system.size() + 1);
    EXPECT_TRUE(trusted.contains(pinned[0]));
    for (const auto& root : system) {
        EXPECT_TRUE(trusted.contains(root));
    }
}

TEST(SecurityContextGeneratorTest, TheSystemStoreIsReadOnceAndItsRootsAreTrusted) {
    // QList copies share their buffer until one is changed, so the equal addresses checked below
    // show one cached list. This variable keeps that buffer alive, so a newly read list could not
    // take its address.
    const QList<QSslCertificate> first = SecurityContextGenerator::systemRoots();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first, SecurityContextGenerator::withoutDuplicates(
                         QSslConfiguration::systemCaCertificates()));
    // A second read would give a list of its own.
    EXPECT_EQ(SecurityContextGenerator::systemRoots().constData(), first.constData());

    const QList<QSslCertificate> extra = SecurityContextGenerator::pinnedRoots();
    EXPECT_EQ(SecurityContextGenerator::withExtraRoots(extra).caCertificates(), first + extra);
}

TEST(SecurityContextGeneratorTest, TheSystemRootsHoldEachRootOfTheStoreOnce) {
    const QList<QSslCertificate> store = QSslConfiguration::systemCaCertificates();
    const QList<QSslCertificate> roots = SecurityContextGenerator::systemRoots();
    // A set drops equal entries, so equal sizes mean no duplicates; the loop then shows that
    // nothing of the store is missing.
    EXPECT_EQ(QSet<QSslCertificate>(roots.begin(), roots.end()).size(), roots.size());
    for (const QSslCertificate& root : store) {
        EXPECT_TRUE(roots.contains(root)) << root.subjectDisplayName().toStdString();
    }
}

TEST(SecurityContextGeneratorTest, WithoutDuplicatesKeepsTheFirstOfEachInItsOrder) {
    const QList<QSslCertificate> store = QSslConfiguration::systemCaCertificates();
    ASSERT_GE(store.size(), 2);
    const QSslCertificate a = SecurityContextGenerator::pinnedRoots()[0];
    const QSslCertificate b = store[0];
    // A store may begin with the same certificate twice, in which case the last one is taken. The
    // assertions then make sure a, b and c differ, since the expected lists below rely on it.
    const QSslCertificate c = store[0] == store[1] ? store.back() : store[1];
    ASSERT_NE(b, c);
    ASSERT_NE(a, b);
    ASSERT_NE(a, c);
    const struct {
        QList<QSslCertificate> given;
        QList<QSslCertificate> expected;
    } cases[] = {
        {{}, {}},
        {{a}, {a}},
        {{a, a, a}, {a}},
        {{b, a, c}, {b, a, c}},
        {{a, b, a, c, b}, {a, b, c}},
        {{c, c, b, b, a, a}, {c, b, a}},
    };
    // For example a, b, a, c, b keeps a and b, skips the second a, keeps c and skips the second b.
    for (const auto& testCase : cases) {
        EXPECT_EQ(SecurityContextGenerator::withoutDuplicates(testCase.given), testCase.expected);
    }
}

TEST(JwtSubjectTest, ReadsTheSubClaimOfTheCurrentToken) {
    HttpHelper helper("https://api.melvora.example", {});
    // Payload lengths that need one and two padding characters in base64.
    helper.setToken(jwt(R"({"sub":"player-42","exp":1767600000})"));
    EXPECT_EQ(helper.getTokenSub(), "player-42");
    // This payload has 16 bytes and encodes to 22 characters, two short of a multiple of four; the
    // one with a null subject has 29 bytes and 39 characters, one short. The reader has to cope
    // with the missing padding.
    helper.setToken(jwt(R"({"sub":"zone-7"})"));
    EXPECT_EQ(helper.getTokenSub(), "zone-7");
    // A missing or null subject gives an empty string, not an error, unlike the malformed tokens
    // in the next test.
    helper.setToken(jwt(R"({"exp":1767600000})"));
    EXPECT_EQ(helper.getTokenSub(), "");
    helper.setToken(jwt(R"({"sub":null,"exp":1767600000})"));
    EXPECT_EQ(helper.getTokenSub(), "");
}

TEST(JwtSubjectTest, TokensThatAreNotJwtsFail) {
    // In order: too few parts three times, a payload that is not JSON, one that is no object, one
    // outside the base64 alphabet, a subject that is a number, and a fourth part.
    const std::string notJwts[] = {
        "",
        "abc",
        "a.b",
        base64Url("{}") + "." + base64Url("not json") + ".sig",
        base64Url("{}") + "." + base64Url("[1,2]") + ".sig",
        base64Url("{}") + ".%%%%.sig",
        jwt(R"({"sub":42})"),
        jwt(R"({"sub":"x"})") + ".extra",
    };
    for (const auto& token : notJwts) {
        SCOPED_TRACE(token);
        HttpHelper helper("https://api.melvora.example", {});
        helper.setToken(token);
        EXPECT_THROW(helper.getTokenSub(), std::invalid_argument);
    }
}

}  // namespace
}  // namespace melvora
