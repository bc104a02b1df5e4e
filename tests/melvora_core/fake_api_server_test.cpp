// The fake API server's own faults: the server must outlive what it does to its clients.

#include "support/fake_api_server.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;

// Runs the loop until `done` holds or ten real seconds have passed; returns `done()`.
template <class Done>
bool loopUntil(Done done) {
    // The condition is tested before each pass and once more at the end, so it must be cheap and
    // free of side effects. One that already holds returns without running any events. The 10 ms
    // cap on a pass brings the deadline back into view.
    QDeadlineTimer deadline(10s);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
}

TEST(FakeApiServerTest, AClientThatGivesUpOnADelayedAnswerLeavesTheServerAnswering) {
    FakeApiServer server;
    server.script("GET", "/slow", {200, R"({"late":true})", "application/json", 500ms});
    server.script("GET", "/next", {200, R"({"next":true})"});
    QNetworkAccessManager network;

    QPointer<QNetworkReply> slow =
        network.get(QNetworkRequest(server.baseUrl().resolved(QUrl("/slow"))));
    // The abort timer starts only once the request has arrived, so the client gives up on an
    // answer the server is already holding.
    ASSERT_TRUE(server.waitForRequests(1));
    // The reply is also the timer's context, so the lambda does not run if the reply is destroyed
    // first. Aborting at about 100 ms leaves some 400 ms of the delay.
    QTimer::singleShot(100ms, slow.data(), [slow] { slow->abort(); });
    ASSERT_TRUE(loopUntil([slow] { return slow->isFinished(); }));
    EXPECT_EQ(slow->error(), QNetworkReply::OperationCanceledError);
    // The delayed answer comes due after its connection has gone.
    ASSERT_TRUE(loopUntil([&server] { return server.heldAnswers() == 0; }));
    // Deletion waits for the event loop, which next runs in the loopUntil below.
    slow->deleteLater();

    // Declared after the manager, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> next(
        network.get(QNetworkRequest(server.baseUrl().resolved(QUrl("/next")))));
    ASSERT_TRUE(loopUntil([&next] { return next->isFinished(); }));
    EXPECT_EQ(next->error(), QNetworkReply::NoError) << next->errorString().toStdString();
    EXPECT_EQ(next->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(next->readAll(), R"({"next":true})");
}

TEST(FakeApiServerTest, ADelayedAnswerStillComesToAClientThatWaits) {
    FakeApiServer server;
    server.script("GET", "/slow", {200, R"({"late":true})", "application/json", 300ms});
    QNetworkAccessManager network;

    // The second round uses the same server and manager: one scripted answer must serve repeated
    // requests, and each round must end with nothing held.
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<QNetworkReply> slow(
            network.get(QNetworkRequest(server.baseUrl().resolved(QUrl("/slow")))));
        ASSERT_TRUE(loopUntil([&slow] { return slow->isFinished(); }));
        EXPECT_EQ(slow->error(), QNetworkReply::NoError) << slow->errorString().toStdString();
        EXPECT_EQ(slow->readAll(), R"({"late":true})");
        EXPECT_EQ(server.heldAnswers(), 0u);
    }
}

}  // namespace
}  // namespace melvora
