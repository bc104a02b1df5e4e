// The feedback routes of the API over HTTPS against the fake API with a zone installed:
// the kinds, the sending of a feedback for a song, and the answers that must fail clearly.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <memory>
#include <string>
#include <vector>

#include "features/feedback/data/datasources/feedback_remote_datasource.hpp"
#include "features/feedback/data/repositories/feedback_repository_implementation.hpp"
#include "features/feedback/domain/cubits/feedback_cubit.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_zone.hpp"
#include "support/test_tls_identity.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;
using testing::FakeZone;

// Checks the feedback calls through the remote datasource, the repository over it and a
// FeedbackCubit over that, which share one HttpHelper. SetUp registers a TLS configuration that
// accepts the test root, starts the server with the matching identity and builds the helper for
// its address. FakeZone supplies the kinds, the songs and the refusals, while single replies are
// scripted where a test needs an exact body or status. `infoLines` reads the log to tell whether a
// sending was reported as done.
class FeedbackRemoteTest : public testing::EventLoopTest {
protected:
    static void SetUpTestSuite() {
        // The identity is static and made once for the suite. The check keeps the existing one if
        // the suite is set up again in the same process, as when GoogleTest repeats the tests.
        if (!identity) {
            identity = std::make_unique<testing::TestTlsIdentity>(testing::TestTlsIdentity::make());
        }
    }

    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        auto& locator = ServiceLocator::instance();
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        // `setCaCertificates` replaces the whole list, so the system roots are copied first and
        // the test root is added to them.
        auto roots = QSslConfiguration::systemCaCertificates();
        roots.append(identity->root);
        trusting.setCaCertificates(roots);
        locator.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(trusting));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        server = std::make_unique<FakeApiServer>(*identity);
        http =
            std::make_shared<HttpHelper>(server->baseUrl().toString().toStdString(), HttpHooks{});
        // Set before any request is made; the tests look for the authorization header that results
        // from it.
        http->setToken("zone-token");
        remote = std::make_shared<FeedbackRemoteDatasource>(http);
        repository = std::make_shared<FeedbackRepositoryImplementation>(remote);
    }

    void TearDown() override {
        // The repository and the datasource are let go before the loop is drained, so work still
        // pending ends while the helper and the server exist. Those two live until the fixture
        // itself is destroyed.
        repository.reset();
        remote.reset();
        drain();
        EventLoopTest::TearDown();
    }

    // A song of the zone as the player holds it: its id, the segment it was chosen from.
    SongPtr zoneSong(const FakeZone& zone, std::int64_t segmentId, std::size_t index = 0) {
        // `at` throws if the segment has no song at this index, so a wrong index ends the test
        // here and not with a request for some other song.
        const std::int64_t id = zone.songIdsOfSegment(segmentId).at(index);
        const Json& record = zone.song(id);
        auto metadata = std::make_shared<const SongMetadata>(
            SongMetadata{record.at("metadata").at("artist").get<std::string>(),
                         record.at("metadata").at("title").get<std::string>(), "", ""});
        // The segment goes into the song as its last argument. `sendFeedback` gets no segment of
        // its own, so this is where the posted "segment_id" comes from.
        return std::make_shared<Song>(id, record.at("path").get<std::string>(), 1, 1, metadata,
                                      segmentId);
    }

    std::int64_t firstSegmentId(const FakeZone& zone) const {
        // Takes the first entry of the first segment answer. The zone must have at least one such
        // answer, since `begin()` of an empty map may not be dereferenced; an empty "data" list
        // makes `at(0)` throw.
        return zone.segments.begin()->second.at("data").at(0).at("id").get<std::int64_t>();
    }

    std::size_t infoLines(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : logLines()) {
            // The condition adds 1 or 0. `rfind` with position 0 matches only at the start of the
            // line, so "[INFO]" inside a message does not count.
            count += line.rfind("[INFO]", 0) == 0 && line.find(text) != std::string::npos;
        }
        return count;
    }

    static inline std::unique_ptr<testing::TestTlsIdentity> identity;
    std::unique_ptr<FakeApiServer> server;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<FeedbackRemoteDatasource> remote;
    std::shared_ptr<FeedbackRepositoryImplementation> repository;
};

std::vector<std::string> keysOf(const std::vector<FeedbackType>& kinds) {
    std::vector<std::string> keys;
    for (const auto& kind : kinds) {
        keys.push_back(kind.key);
    }
    return keys;
}

TEST_F(FeedbackRemoteTest, TheKindsComeFromTheZoneWithAuthorization) {
    FakeZone::standard().install(*server);
    const FeedbackTypesResponseDto answer = run(remote->getFeedbackTypes());
    EXPECT_EQ(answer.data.size(), 5u);
    const auto requests = server->requestsTo("GET", "/feedback/types");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].header("authorization").has_value());
    EXPECT_EQ(requests[0].query, "");

    // Through the repository and the state holder: models in the server's order, the
    // inactive kind included.
    FeedbackCubit feedback(repository);
    const auto kinds = run(feedback.fetchFeedbackType());
    // Comparing the whole list of keys checks the order as well as the content, which a count of
    // five would not.
    EXPECT_EQ(keysOf(kinds), (std::vector<std::string>{"like", "not_my_style", "heard_too_often",
                                                       "explicit_lyrics", "poor_sound"}));
    EXPECT_FALSE(kinds[0].isNegative);
    EXPECT_TRUE(kinds[4].isNegative);
    // The titles keep the language tags as the server sends them: "en-GB" is not shortened to
    // "en".
    EXPECT_EQ(kinds[3].titleTranslations,
              (FeedbackTitles{{"es", "Letra inapropiada para la tienda"},
                              {"en-GB", "Lyrics not suitable for the shop"}}));
    // One request comes from the direct call above and one from the fetch through the cubit.
    EXPECT_EQ(server->requestsTo("GET", "/feedback/types").size(), 2u);
}

TEST_F(FeedbackRemoteTest, AFeedbackIsPostedForTheSongAndItsSegmentThenLogged) {
    const FakeZone zone = FakeZone::standard();
    zone.install(*server);
    const std::int64_t segment = firstSegmentId(zone);
    // Index 1 picks the second song of the segment, so an implementation that posted for the first
    // one would miss the path checked below.
    const SongPtr song = zoneSong(zone, segment, 1);
    FeedbackCubit feedback(repository);
    run(feedback.submitFeedback("not_my_style", song));

    const QString path = QString("/songs/%1/feedback").arg(song->id);
    const auto requests = server->requestsTo("POST", path);
    ASSERT_EQ(requests.size(), 1u);
    // Keys in this order, the segment as a number.
    EXPECT_EQ(requests[0].body.toStdString(),
              R"({"feedback":"not_my_style","segment_id":)" + std::to_string(segment) + "}");
    EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
    EXPECT_TRUE(requests[0].header("authorization").has_value());
    // The line names the kind, the title and the id, and must appear exactly once although the
    // call passes through cubit, repository and datasource.
    EXPECT_EQ(infoLines("Feedback: not_my_style sent for song title: " + song->metadata->title +
                        " id: " + std::to_string(song->id) + "."),
              1u);
}

TEST_F(FeedbackRemoteTest, ASongWithIdFortyTwoFromSegmentSevenPostsBothNumbers) {
    server->script("POST", "/songs/42/feedback", {200, R"({"data":{}})"});
    // The "í" in the title must come out unchanged in the log line checked at the end.
    const auto song = std::make_shared<Song>(
        42, "https://cdn.example/42.mp3", 1, 1,
        std::make_shared<const SongMetadata>(SongMetadata{"", "Río", "", ""}), 7);
    run(repository->sendFeedback("B", song));
    const auto requests = server->requestsTo("POST", "/songs/42/feedback");
    ASSERT_EQ(requests.size(), 1u);
    const Json body = Json::parse(requests[0].body.toStdString());
    EXPECT_EQ(body, (Json{{"feedback", "B"}, {"segment_id", 7}}));
    // The comparison above is by value, so 7.0 would pass it too; this check makes sure that the
    // segment was sent as an integer.
    EXPECT_TRUE(body.at("segment_id").is_number_integer());
    EXPECT_EQ(infoLines("Feedback: B sent for song title: Río id: 42."), 1u);
}

TEST_F(FeedbackRemoteTest, ARefusedFeedbackFailsWithItsStatusAndIsNotLoggedAsSent) {
    const FakeZone zone = FakeZone::standard();
    zone.install(*server);
    const std::int64_t segment = firstSegmentId(zone);
    struct Case {
        const char* name;
        SongPtr song;
        std::string key;
        int status;
    };
    // Each case changes one thing about this valid song or its kind, so the status can be traced
    // to that change: a wrong kind or segment gives 422, a song id unknown to the zone 404.
    const SongPtr known = zoneSong(zone, segment);
    const std::vector<Case> cases{
        {"unknown kind", known, "no_such_kind", 422},
        {"song of another segment",
         std::make_shared<Song>(known->id, known->path, 1, 1, known->metadata, segment + 100000),
         "like", 422},
        {"song the zone does not have",
         std::make_shared<Song>(987654321, known->path, 1, 1, known->metadata, segment), "like",
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run(repository->sendFeedback(c.key, c.song));
            ADD_FAILURE() << "no failure";
        } catch (const RemoteRequestException& e) {
            EXPECT_EQ(e.statusCode(), c.status);
        }
    }
    // The prefix matches any sent-feedback line, so zero shows that the line is written only after
    // the server has accepted the feedback.
    EXPECT_EQ(infoLines("Feedback: "), 0u);
}

TEST_F(FeedbackRemoteTest, WithoutASongNothingIsSent) {
    // The missing song is refused before a request is made, as the empty request list below
    // confirms.
    EXPECT_THROW(run(remote->sendFeedback("like", nullptr)), std::invalid_argument);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(FeedbackRemoteTest, KindsThatDoNotReadFailWithTheMessageBodyAndCause) {
    Json missingKey = FakeZone::standardFeedbackTypes();
    // Only the second kind is damaged. One unreadable entry must fail the whole answer; the good
    // kinds are not returned without it.
    missingKey["data"][1].erase("key");
    Json titlesNull = FakeZone::standardFeedbackTypes();
    titlesNull["data"][0]["titleTranslations"] = nullptr;
    for (const std::string& body :
         {std::string("not json"), std::string(""), std::string("[]"),
          std::string(R"({"data":null})"), missingKey.dump(), titlesNull.dump()}) {
        SCOPED_TRACE(body);
        // The status stays 200 for each body, so the failure can come only from reading it.
        // `rescript` replaces the reply of the round before.
        server->rescript("GET", "/feedback/types", {200, QByteArray::fromStdString(body)});
        // Both ways in must give the same exception: the repository passes it on with its message,
        // body and cause intact.
        for (bool throughRepository : {false, true}) {
            try {
                if (throughRepository) {
                    run(repository->fetchFeedbackTypes());
                } else {
                    run(remote->getFeedbackTypes());
                }
                ADD_FAILURE() << "no failure";
            } catch (const ParsingException& e) {
                EXPECT_EQ(e.message(), "It was not possible to parse the feedback types response");
                // The body is carried as received, even when it is empty.
                EXPECT_EQ(e.responseBody(), body);
                EXPECT_TRUE(e.error());
            }
        }
    }
}

TEST_F(FeedbackRemoteTest, AFailingStatusReachesTheCaller) {
    // Neither body is JSON, yet a RemoteRequestException is expected and not a ParsingException:
    // the status is judged before the body is read.
    server->script("GET", "/feedback/types", {500, "boom"});
    server->script("POST", "/songs/5/feedback", {503, "busy"});
    try {
        run(repository->fetchFeedbackTypes());
        ADD_FAILURE() << "no failure";
    } catch (const RemoteRequestException& e) {
        EXPECT_EQ(e.statusCode(), 500);
    }
    const auto song = std::make_shared<Song>(
        5, "https://cdn.example/5.mp3", 1, 1,
        std::make_shared<const SongMetadata>(SongMetadata{"", "Five", "", ""}), 1);
    try {
        run(repository->sendFeedback("like", song));
        ADD_FAILURE() << "no failure";
    } catch (const RemoteRequestException& e) {
        EXPECT_EQ(e.statusCode(), 503);
    }
    EXPECT_EQ(infoLines("Feedback: "), 0u);
}

}  // namespace
}  // namespace melvora
