/*
 * Checks the error reporting client against a fake HTTP server on the local machine: an empty DSN
 * turns it off, a malformed one is refused, and a captured error is posted as JSON. The tests
 * share one client instance, so TearDown resets it to keep one test's setup out of the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include "platform/error_reporting/error_reporting_client.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"

namespace melvora {
namespace {

class ErrorReportingTest : public testing::EventLoopTest {
protected:
    void TearDown() override {
        ErrorReportingClient::instance().reset();
        EventLoopTest::TearDown();
    }

    void waitForRequests(const testing::FakeApiServer& server, std::size_t count) {
        QElapsedTimer elapsed;
        elapsed.start();
        // Runs the event loop so that requests can arrive. It gives up after 5 s without failing,
        // so callers check the count themselves.
        while (server.requests().size() < count && elapsed.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
    }
};

TEST_F(ErrorReportingTest, EmptyDsnSendsNothing) {
    testing::FakeApiServer server;
    auto& client = ErrorReportingClient::instance();
    client.init("", "2.3.4");
    EXPECT_FALSE(client.isEnabled());
    client.captureException(std::make_exception_ptr(std::runtime_error("x")), StackTrace{});
    // Waits for a request that should not come, so a passing run takes the full 5 s.
    waitForRequests(server, 1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ErrorReportingTest, MalformedDsnIsRefusedAtInit) {
    auto& client = ErrorReportingClient::instance();
    // In order: no URL at all, no key, a scheme that is not accepted, and no project after the
    // host.
    for (const char* dsn :
         {"not a url", "https://example.org/1", "ftp://k@host/1", "https://key@host/"}) {
        EXPECT_THROW(client.init(dsn, "2.3.4"), std::invalid_argument) << dsn;
        EXPECT_FALSE(client.isEnabled());
    }
}

TEST_F(ErrorReportingTest, CapturedErrorIsPostedWithContextsAndStackTrace) {
    testing::FakeApiServer server;
    server.script("POST", "/api/42/store/", {200, "{}"});
    auto& client = ErrorReportingClient::instance();
    // The user part of the DSN is the key sent in the auth header, and the path is the project:
    // /42 becomes /api/42/store/.
    client.init("http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42", "2.3.4");
    client.setContext("playerInfo", {{"playerName", "Shop"}, {"uuid", "abc"}});
    client.captureException(std::make_exception_ptr(std::runtime_error("it broke")),
                            StackTrace::fromFrames({"inner", "outer"}));
    waitForRequests(server, 1);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.path, "/api/42/store/");
    EXPECT_NE(request.header("X-Sentry-Auth").value_or("").indexOf("sentry_key=publickey"), -1);
    const auto event = nlohmann::json::parse(request.body.toStdString());
    EXPECT_EQ(event["exception"]["values"][0]["value"], "it broke");
    // The trace is given innermost frame first, while the event lists the outermost first, so the
    // order must be reversed.
    EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"][0]["function"], "outer");
    EXPECT_EQ(event["contexts"]["playerInfo"]["playerName"], "Shop");
    EXPECT_EQ(event["release"], "2.3.4");
}

}  // namespace
}  // namespace melvora
