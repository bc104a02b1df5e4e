/*
 * Checks how the announcement repository divides its work between a stored copy and a server, here
 * a scripted fake. A refresh asks the server and stores the answer once it has been read; a fetch
 * serves the stored copy and turns to the server when that copy is missing or unreadable. The
 * fixture wires the repository to a real HttpHelper and an opened bucket. Tests tell which source
 * answered by counting GET requests and by looking at the "announcements" key directly.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <memory>
#include <string>

#include "features/advertisements/data/datasources/announcement_local_datasource.hpp"
#include "features/advertisements/data/datasources/announcement_remote_datasource.hpp"
#include "features/advertisements/data/repositories/announcement_repository_impl.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/service_locator.hpp"
#include "support/bucket_fixture.hpp"
#include "support/fake_api_server.hpp"

namespace melvora {
namespace {

// Shared by the scripted answers and the request count, so both refer to the same path.
const QString route = "/players/announcements";

// Two announcements, the second without adverts; one advert without description or dates.
QByteArray serverAnswer(const std::string& firstName = "Morning") {
    // The first id is sent as 1.0 and must read as 1. The name goes into the text unescaped, so it
    // must not contain a quote or backslash; tests vary it to tell one answer from another.
    return QByteArray::fromStdString(
        R"({"data":[{"id":1.0,"name":")" + firstName +
        R"(","rrule":"FREQ=DAILY;BYHOUR=9","exdate":["2024-05-01"],)"
        R"("type":"Other","priority":false,"created_at":"2024-04-01T10:00:00Z",)"
        R"("updated_at":"2024-04-01T10:00:00Z","adverts":{"data":[)"
        R"({"id":10,"path":"https://files.example/a/10.mp3","name":"Sale","description":null,)"
        R"("delta":null,"created_at":"2024-04-01T10:00:00Z","updated_at":"2024-04-01T10:00:00Z"},)"
        R"({"id":11,"path":"https://files.example/a/11.mp3","name":"News","description":"d",)"
        R"("date_start":"2024-05-01T00:00:00","date_end":"2024-06-01T00:00:00Z","delta":5,)"
        R"("created_at":"2024-04-01T10:00:00Z","updated_at":"2024-04-01T10:00:00Z"}]}},)"
        R"({"id":2,"name":"Jingle","rrule":"NOT A RULE","exdate":[],"type":"jingle",)"
        R"("priority":true,"created_at":"2024-04-01T10:00:00Z",)"
        R"("updated_at":"2024-04-01T10:00:00Z","adverts":{"data":[]}}]})");
}

// Holds the repository together with the parts it is built from, so a test can call one source
// alone or inspect storage behind the repository's back.
class AnnouncementRepositoryTest : public testing::BucketTest {
protected:
    // Works from the bottom up: the base fixture and logger, the network objects in the locator,
    // then the bucket and HTTP helper, the two sources on top of them, and last the repository.
    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        common = openBucket("common");
        http = std::make_shared<HttpHelper>(server.baseUrl().toString().toStdString(), HttpHooks{});
        local = std::make_shared<AnnouncementLocalDatasource>(common);
        remote = std::make_shared<AnnouncementRemoteDatasource>(http);
        repository = std::make_shared<AnnouncementRepositoryImpl>(local, remote);
    }

    // Counts the GETs received so far in the test. Rescripting an answer does not reset it: three
    // rescripted rounds add up to 3.
    std::size_t gets() const { return server.requestsTo("GET", route).size(); }

    // Returns the raw stored text without parsing it. With nothing stored, the bucket throws
    // LocalRequestException.
    std::string stored() { return run(common->get("announcements")); }

    // Tells whether the key exists, not whether its text can be read: a broken copy still counts
    // as stored.
    bool hasStoredCopy() {
        try {
            run(common->get("announcements"));
            return true;
        } catch (const LocalRequestException&) {
            return false;
        }
    }

    // Declared first and so destroyed last, after the fixture has let go of the helper and sources
    // that use its address.
    testing::FakeApiServer server;
    std::shared_ptr<SecureStorage> common;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<AnnouncementLocalDatasource> local;
    std::shared_ptr<AnnouncementRemoteDatasource> remote;
    std::shared_ptr<AnnouncementRepositoryImpl> repository;
};

TEST_F(AnnouncementRepositoryTest, RefreshStoresTheAnswerThatFetchThenServes) {
    server.script("GET", route, {200, serverAnswer()});
    run(repository->refresh());
    EXPECT_EQ(gets(), 1u);
    // What is stored is the DTO written out again, not the server's bytes: the id 1.0 becomes 1
    // and a null description becomes an empty string.
    EXPECT_EQ(stored(),
              AnnouncementResponseDto::fromJsonText(serverAnswer().toStdString()).toJsonText());

    const auto announcements = run(repository->fetch());
    EXPECT_EQ(gets(), 1u) << "served from the stored copy";
    EXPECT_EQ(announcements,
              AnnouncementResponseDto::fromJsonText(serverAnswer().toStdString()).toModel());
    ASSERT_EQ(announcements.size(), 2u);
    EXPECT_EQ(announcements[0].id, 1);
    EXPECT_EQ(announcements[0].exdate.at(0), DateTime::local(2024, 5, 1));
    const Advert& first = announcements[0].adverts.at(0);
    EXPECT_EQ(first.description, "");
    EXPECT_FALSE(first.dateStart);
    const Advert& second = announcements[0].adverts.at(1);
    EXPECT_EQ(second.dateStart, DateTime::local(2024, 5, 1));
    EXPECT_EQ(second.dateEnd, DateTime::utc(2024, 6, 1));
    EXPECT_EQ(announcements[1].rrule, "NOT A RULE");
    EXPECT_TRUE(announcements[1].adverts.empty());
}

// The missing copy is logged and leads to one request, whose answer is both returned and stored.
TEST_F(AnnouncementRepositoryTest, FetchWithoutStoredCopyAsksTheServerOnce) {
    server.script("GET", route, {200, serverAnswer()});
    const auto announcements = run(repository->fetch());
    EXPECT_EQ(announcements.size(), 2u);
    EXPECT_EQ(gets(), 1u);
    EXPECT_TRUE(hasStoredCopy());
    // The whole first line is matched, time included, so it depends on the fixture's clock
    // standing still. The follow-up text is searched for separately.
    EXPECT_NE(logText().find("[INFO] [2026-01-05 09:00:00.000] There was an error fetching the "
                             "announcements.\n"),
              std::string::npos);
    EXPECT_NE(logText().find(" Trying to refresh"), std::string::npos);
}

// An empty list is a copy like any other: the second fetch is served from it, and the count stays
// at 1.
TEST_F(AnnouncementRepositoryTest, EmptyAnswerIsStoredAndGivesNoAnnouncements) {
    server.script("GET", route, {200, R"({"data":[]})"});
    EXPECT_TRUE(run(repository->fetch()).empty());
    EXPECT_EQ(stored(), R"({"data":[]})");
    EXPECT_TRUE(run(repository->fetch()).empty());
    EXPECT_EQ(gets(), 1u);
}

TEST_F(AnnouncementRepositoryTest, StoredCopyThatNoLongerReadsIsReplacedByTheServers) {
    // Three ways to be unreadable: not JSON, a record lacking required members, and a null where
    // the data array belongs.
    const char* broken[] = {"not json", R"({"data":[{"id":1}]})", R"({"data":null})"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(broken[i]);
        // A different name per round, so a leftover from the round before would be noticed.
        const std::string name = "Answer " + std::to_string(i);
        run(common->set("announcements", broken[i]));
        server.rescript("GET", route, {200, serverAnswer(name)});
        const auto announcements = run(repository->fetch());
        ASSERT_EQ(announcements.size(), 2u);
        EXPECT_EQ(announcements[0].name, name);
        EXPECT_EQ(
            stored(),
            AnnouncementResponseDto::fromJsonText(serverAnswer(name).toStdString()).toJsonText());
    }
    // One request per broken copy, so no round asks twice.
    EXPECT_EQ(gets(), 3u);
}

// Calls the local source without the repository, which would hide this failure by asking the
// server. The first read reports the bad copy and deletes it, so the second finds nothing.
TEST_F(AnnouncementRepositoryTest, LocalSourceDeletesACopyThatNoLongerReads) {
    run(common->set("announcements", R"({"data":[{"id":"one"}]})"));
    run(common->set("token", "kept"));
    try {
        run(local->get());
        FAIL() << "expected a parsing failure";
    } catch (const ParsingException& e) {
        EXPECT_EQ(e.message(),
                  "It was not possible to parse the last stored Announcement. The old value was "
                  "deleted.");
        // The exception carries the old text, which can no longer be had from storage.
        EXPECT_EQ(e.responseBody(), R"({"data":[{"id":"one"}]})");
        EXPECT_TRUE(e.error());
    }
    EXPECT_FALSE(hasStoredCopy());
    EXPECT_EQ(run(common->get("token")), "kept") << "only its own key";
    try {
        run(local->get());
        FAIL() << "expected not found";
    } catch (const LocalRequestException& e) {
        EXPECT_EQ(e.issue(), LocalRequestExceptionIssue::notFound);
    }
}

TEST_F(AnnouncementRepositoryTest, ServerFailureLeavesTheStoredCopy) {
    server.script("GET", route, {200, serverAnswer()});
    run(repository->refresh());
    const std::string before = stored();

    // From here on the server answers with an error, so the two announcements fetched at the end
    // can come from the stored copy alone.
    server.rescript("GET", route, {500, R"({"error":"down"})"});
    try {
        run(repository->refresh());
        FAIL() << "expected the server's failure";
    } catch (const RemoteRequestException& e) {
        EXPECT_EQ(e.statusCode(), 500);
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(run(repository->fetch()).size(), 2u);
}

// With neither source available, the server's failure reaches the caller of fetch, not the local
// one that led to the request.
TEST_F(AnnouncementRepositoryTest, NoStoredCopyAndNoServerGoesToTheCaller) {
    server.script("GET", route, {503, "busy"});
    EXPECT_THROW(run(repository->fetch()), RemoteRequestException);
    EXPECT_FALSE(hasStoredCopy());
}

// The status is 200 each time, so the failure lies in the body alone. The body must be read before
// storage is touched, or the earlier copy would be lost.
TEST_F(AnnouncementRepositoryTest, AnswerThatDoesNotReadIsAParsingFailureAndIsNotStored) {
    // Seeds a readable copy that differs from the bodies below, so an overwrite would show.
    run(common->set("announcements", R"({"data":[]})"));
    for (const char* body : {"<html>", R"({"data":[{"id":1}]})", R"({"items":[]})"}) {
        SCOPED_TRACE(body);
        server.rescript("GET", route, {200, body});
        try {
            run(repository->refresh());
            FAIL() << "expected a parsing failure";
        } catch (const ParsingException& e) {
            EXPECT_EQ(e.message(), "It was not possible to parse the Announcement Dto response");
            EXPECT_EQ(e.responseBody(), body);
        }
        EXPECT_EQ(stored(), R"({"data":[]})");
    }
}

// Clearing twice must work, and the next fetch has to go out again: one request for the refresh
// and one for the fetch make 2.
TEST_F(AnnouncementRepositoryTest, ClearRemovesTheStoredCopySoFetchAsksAgain) {
    server.script("GET", route, {200, serverAnswer()});
    run(repository->refresh());
    run(repository->clear());
    EXPECT_FALSE(hasStoredCopy());
    run(repository->clear());  // nothing left: no failure
    EXPECT_EQ(run(repository->fetch()).size(), 2u);
    EXPECT_EQ(gets(), 2u);
}

TEST_F(AnnouncementRepositoryTest, RequestCarriesTheTokenToTheAnnouncementsRoute) {
    // Set after the remote source was built, which works because both share the same helper. The
    // token is sent with the Bearer prefix.
    http->setToken("tok");
    server.script("GET", route, {200, R"({"data":[]})"});
    run(remote->get());
    const auto requests = server.requestsTo("GET", route);
    // Stops the test before the index below if no request arrived.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer tok"));
}

}  // namespace
}  // namespace melvora
