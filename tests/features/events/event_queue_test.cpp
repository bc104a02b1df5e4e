// The event queue against a fake API: order, spacing, retries and what stays stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/features/events/event_queue_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;
using testing::noAnswer;

// Drives the queue through `post` and `startPost` and checks the requests the server got, the
// entries left in the bucket and, in places, the virtual time spent. Events already stored go out
// ahead of a new one, and the reply decides whether an event is removed or kept with a raised
// count. Without a reply the run stops and leaves the rest of the line for a later post. Answered
// cases wait with `settle`; unanswered ones need `settleThroughTimeOut`, which lets virtual time
// pass the time-out only after the request has reached the server.
class EventQueueTest : public testing::EventQueueTest {};

TEST_F(EventQueueTest, StoredEventsGoFirstInKeyOrderThenTheNewOneEachASecondApart) {
    acceptEvents();
    // Stored by an earlier run under the event's own key.
    for (const std::int64_t id : {3, 1, 2}) {
        // The elapsed seconds become 103, 101 and 102, so the keys sort as 1, 2, 3 although the
        // events are stored as 3, 1, 2.
        const Event event = song(id, 100 + id, 1);
        run(local->post(EventRequestDto::fromModel(event),
                        EventLocalDatasource::eventStorageId(event)));
    }
    const DateTime start = virtualClock().now();
    post(song(9));
    EXPECT_EQ(deliveredSongs(), (std::vector<std::int64_t>{1, 2, 3, 9}));
    // Four events take four seconds, not three: the pause belongs to each event and not just to
    // the gaps between them.
    EXPECT_EQ(virtualClock().now() - start, 4s);
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(repository->running());
    EXPECT_EQ(repository->queuedCount(), 0u);
}

// The parts are joined without a separator, and the type appears under its enum name, not as the
// "playback_song" sent to the API. An empty session simply adds nothing in front.
TEST_F(EventQueueTest, TheStoredKeyOfAnEventIsSessionElapsedSecondsAndTypeName) {
    EXPECT_EQ(EventLocalDatasource::eventStorageId(song(1, 540)),
              std::string(sessionId) + "540playbackSong");
    const Event removed(EventTypeEnum::radioUpdateRemoved, "", 0,
                        std::make_shared<RadioUpdateRemove>(4), 0);
    EXPECT_EQ(EventLocalDatasource::eventStorageId(removed), "0radioUpdateRemoved");
}

struct AnswerCase {
    const char* name;
    FakeApiServer::Reply reply;
    // The stored error counts of the first two events after one run; empty when dropped.
    std::vector<std::pair<std::int64_t, std::int64_t>> storedAfter;
    std::size_t attempts;  // requests the run made
    int suspendedCalls;
};

// GoogleTest finds this overload through the namespace of AnswerCase and shows the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class EventAnswerTest : public testing::EventQueueTest,
                        public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EventAnswerTest, TwoEventsMeetOneAnswerThenTheServerAccepts) {
    const AnswerCase& c = GetParam();
    server->script("POST", eventsPath, c.reply);
    // A delayed reply counts as unanswered too: its 3000 ms are real time, while the time-out runs
    // on virtual time and is reached first.
    const bool unanswered = c.reply.never || c.reply.delay > std::chrono::milliseconds(0);
    auto first = startPost(song(1));
    // Started before the loop runs again, so the second event joins the line while the first post
    // is still under way.
    auto second = startPost(song(2));
    if (unanswered) {
        settleThroughTimeOut([&] { return *first && *second; });
    } else {
        settle([&] { return *first && *second; });
    }
    EXPECT_EQ(server->requestsTo("POST", eventsPath).size(), c.attempts);
    EXPECT_EQ(storedSongs(), c.storedAfter);
    EXPECT_EQ(suspendedCalls, c.suspendedCalls);

    // The next event brings back what is left, in order, and nothing stays stored.
    acceptEvents();
    // Requests of the first round stay in the server's record, so the second round is read from
    // this offset. For BadRequest the songs delivered are 1, 2, 1, 2, 3 and the offset is 2, which
    // leaves 1, 2, 3.
    const std::size_t before = server->requestsTo("POST", eventsPath).size();
    post(song(3));
    std::vector<std::int64_t> expected;
    for (const auto& [id, count] : c.storedAfter) {
        expected.push_back(id);
    }
    expected.push_back(3);
    const auto all = deliveredSongs();
    EXPECT_EQ(std::vector<std::int64_t>(all.begin() + std::ptrdiff_t(before), all.end()), expected);
    EXPECT_TRUE(stored().empty());
    // A refusal or a time-out is handled inside the queue and must not reach the caller of `post`
    // as an exception.
    EXPECT_TRUE(postErrors.empty());
}

using Counts = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Statuses 400, 401, 402 and 404 keep the event with its count raised, while 422, 500 and 503
// remove it just as 200 does. Only 402 calls the suspended hook, once for each of the two
// requests. The last argument turns the case name into the test name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, EventAnswerTest,
    ::testing::Values(
        AnswerCase{"Accepted", {200, "{}"}, {}, 2, 0},
        AnswerCase{"Accepted204", {204, ""}, {}, 2, 0},
        AnswerCase{"BadRequest", {400, "{}"}, Counts{{1, 1}, {2, 1}}, 2, 0},
        AnswerCase{"Unauthorized", {401, "{}"}, Counts{{1, 1}, {2, 1}}, 2, 0},
        AnswerCase{"Suspended", {402, "{}"}, Counts{{1, 1}, {2, 1}}, 2, 2},
        AnswerCase{"NotFound", {404, "{}"}, Counts{{1, 1}, {2, 1}}, 2, 0},
        AnswerCase{"Unprocessable", {422, "{}"}, {}, 2, 0},
        AnswerCase{"ServerError", {500, "{}"}, {}, 2, 0},
        AnswerCase{"Unavailable", {503, "{}"}, {}, 2, 0},
        // No answer in time: the server is out of reach, the second event is not tried.
        AnswerCase{"NoAnswer", testing::noAnswer(), Counts{{1, 1}, {2, 0}}, 1, 0},
        AnswerCase{"SlowerThanTheTimeOut", testing::slowAnswer(), Counts{{1, 1}, {2, 0}}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventQueueTest, TheTenthFailureDropsARefusedEventButKeepsOneThatGotNoAnswer) {
    for (const auto& [id, count] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 10}, {2, 9}}) {
        const Event event = song(id, 100 + id, count);
        run(local->post(EventRequestDto::fromModel(event),
                        EventLocalDatasource::eventStorageId(event)));
    }
    server->script("POST", eventsPath, {400, "{}"});
    post(song(3, 200));
    // 1 had failed ten times: gone. 2 reaches ten. 3 has its first.
    EXPECT_EQ(storedSongs(), (Counts{{2, 10}, {3, 1}}));

    // Song 2 is first in line with its count at ten. Getting no answer neither removes it nor
    // raises the count, and the run stops there, so 3 keeps its 1 and 4 is stored with 0.
    server->rescript("POST", eventsPath, noAnswer());
    postUnanswered(song(4, 300));
    EXPECT_EQ(storedSongs(), (Counts{{2, 10}, {3, 1}, {4, 0}}));
    EXPECT_EQ(repository->queuedCount(), 3u);
}

// Two posts started together over stored events: one run delivers each event once.
TEST_F(EventQueueTest, TwoPostsStartedTogetherOverStoredEventsDeliverEachEventOnce) {
    acceptEvents();
    for (const std::int64_t id : {1, 2, 3}) {
        const Event event = song(id, 100 + id, 1);
        run(local->post(EventRequestDto::fromModel(event),
                        EventLocalDatasource::eventStorageId(event)));
    }
    auto first = startPost(song(7, 700));
    auto second = startPost(song(8, 800));
    settle([&] { return *first && *second; });
    EXPECT_EQ(deliveredSongs(), (std::vector<std::int64_t>{1, 2, 3, 7, 8}));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(repository->queuedCount(), 0u);
    EXPECT_TRUE(postErrors.empty());
}

// The server goes away after some deliveries: the first event it does not answer is
// checked against the next one, and with neither answered nothing is dropped, nothing is
// charged twice and the order holds once it is back.
TEST_F(EventQueueTest, AnOutageAfterDeliveriesDropsNothingAndKeepsTheOrder) {
    acceptEvents();
    post(song(1, 10));
    post(song(2, 20));
    server->rescript("POST", eventsPath, noAnswer());
    for (std::int64_t id = 3; id <= 6; ++id) {
        postUnanswered(song(id, id * 10));
    }
    EXPECT_EQ(storedSongs(), (Counts{{3, 3}, {4, 0}, {5, 0}, {6, 0}}));
    EXPECT_EQ(logCount("WARNING", "was dropped"), 0u);

    acceptEvents();
    const std::size_t before = deliveredSongs().size();
    post(song(7, 70));
    const auto all = deliveredSongs();
    EXPECT_EQ(std::vector<std::int64_t>(all.begin() + std::ptrdiff_t(before), all.end()),
              (std::vector<std::int64_t>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(stored().empty());
}

TEST_F(EventQueueTest, TwoPlaysOfOneTypeInOneHeartbeatIntervalAreBothKept) {
    server->script("POST", eventsPath, noAnswer());
    auto first = startPost(song(1, 540));
    // Same session, seconds and type give both songs the same `eventStorageId`. Used alone as the
    // key, it would let the second overwrite the first, and `storedSongs` would show one entry.
    auto second = startPost(song(2, 540));
    settleThroughTimeOut([&] { return *first && *second; });
    EXPECT_EQ(storedSongs(), (Counts{{1, 1}, {2, 0}}));
    acceptEvents();
    post(song(3, 540));
    EXPECT_EQ(deliveredSongs().size(), 4u);  // the first was tried once without answer
    const auto all = deliveredSongs();
    EXPECT_EQ(std::vector<std::int64_t>(all.begin() + 1, all.end()),
              (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(EventQueueTest, StoredValuesThatNoLongerReadAreDroppedAndTheOthersStillGo) {
    acceptEvents();
    // The keys "a" to "e" fix the order in which the values are read, with a bad one between good
    // ones: "b" is not JSON and "d" lacks its count. Those two make the two warnings.
    run(bucket->set("a", dumpJson(EventRequestDto::fromModel(song(1, 1)).toJson())));
    run(bucket->set("b", "{not json"));
    run(bucket->set("c", dumpJson(EventRequestDto::fromModel(song(2, 2)).toJson())));
    Json noCount = EventRequestDto::fromModel(song(5, 5)).toJson();
    noCount.erase("error_count");
    run(bucket->set("d", dumpJson(noCount)));
    run(bucket->set("e", dumpJson(EventRequestDto::fromModel(song(3, 3)).toJson())));
    post(song(4));
    EXPECT_EQ(deliveredSongs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(logCount("WARNING",
                       "Parsing Exception: It was not possible to parse one of the "
                       "stored Event. The local object was deleted"),
              2u);
}

TEST_F(EventQueueTest, ARunThatHoldsTheQueueTenMinutesIsTakenOverWithAWarning) {
    acceptEvents();
    // At one second per event, 610 stored events keep the run busy past the 600-second limit.
    for (std::int64_t id = 1; id <= 610; ++id) {
        const Event event = song(id, id);
        // Adding 100000 gives each number six digits, so the text order of the keys equals the
        // order of the ids; plain numbers would put "k10" before "k2".
        run(local->post(EventRequestDto::fromModel(event), "k" + std::to_string(100000 + id)));
    }
    auto first = startPost(song(1000, 9999));
    // A post while the run is younger than 600 seconds only appends.
    settle([&] { return server->requests().size() >= 300; });
    auto early = startPost(song(1001, 9999));
    settle([&] { return *early; });
    EXPECT_EQ(logCount("WARNING", "The Event semaphore exceeds max duration."), 0u);
    // Some 600 requests stand for about 600 seconds of virtual time, so the next post finds a run
    // old enough to be taken over.
    settle([&] { return server->requests().size() >= 600; });
    auto late = startPost(song(1002, 9999));
    settle([&] { return *first && *early && *late; });
    EXPECT_EQ(logCount("WARNING", "The Event semaphore exceeds max duration."), 1u);

    // Every event arrived in order; the one the old run was sending may come twice.
    auto ids = deliveredSongs();
    // `std::unique` joins only neighbours: 600, 600, 601 passes as 600, 601, while a repeat
    // further along stays in the list and fails the comparison. The size check below then allows
    // one repeat at most.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 1; id <= 610; ++id) {
        expected.push_back(id);
    }
    expected.insert(expected.end(), {1000, 1001, 1002});
    EXPECT_EQ(ids, expected);
    EXPECT_LE(deliveredSongs().size(), expected.size() + 1);
    EXPECT_TRUE(stored().empty());
}

// A day without the server: a song every three minutes. Everything is stored, each event
// costs one attempt while the server is away, and all of it arrives in order once it is
// back.
TEST_F(EventQueueTest, ADayWithoutTheServerLosesNothingAndDeliversInOrder) {
    server->script("POST", eventsPath, noAnswer());
    constexpr std::int64_t songs = 480;
    for (std::int64_t id = 1; id <= songs; ++id) {
        postUnanswered(song(id, (id - 1) * 180));
        ASSERT_EQ(stored().size(), std::size_t(id));
        ASSERT_EQ(server->requestsTo("POST", eventsPath).size(), std::size_t(id));
        // Fills up the three-minute interval, less the 31 seconds allowed for the attempt that
        // `postUnanswered` has just made.
        virtualClock().advance(180s - 31s);
    }
    // Only the first in line met the server each time; its count stops at ten.
    const auto counts = storedSongs();
    ASSERT_EQ(counts.size(), std::size_t(songs));
    EXPECT_EQ(counts.front(), (std::pair<std::int64_t, std::int64_t>{1, 10}));
    for (std::int64_t id = 2; id <= songs; ++id) {
        // This holds only if the stored keys sort in posting order. The bare `eventStorageId`
        // would not do: song 7 at 1080 seconds would sort before song 2 at 180.
        EXPECT_EQ(counts[std::size_t(id - 1)], (std::pair<std::int64_t, std::int64_t>{id, 0}));
    }

    acceptEvents();
    const DateTime back = virtualClock().now();
    post(song(songs + 1, songs * 180));
    EXPECT_EQ(virtualClock().now() - back, std::chrono::seconds(songs + 1));
    const auto all = deliveredSongs();
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 1; id <= songs + 1; ++id) {
        expected.push_back(id);
    }
    // The 480 unanswered attempts, which the server recorded as well, come first in `all`; only
    // the last 481 belong to the run after the return.
    EXPECT_EQ(std::vector<std::int64_t>(all.end() - std::ptrdiff_t(songs + 1), all.end()),
              expected);
    EXPECT_TRUE(stored().empty());
}

// One event the server cannot take (its answer does not read, or never comes) among
// events it accepts: the others go on in order, and that one is dropped within its eleven
// attempts.
struct PoisonCase {
    const char* name;
    FakeApiServer::Reply reply;  // the server's answer to that event
    std::int64_t poisoned;       // its song id
    // Failures it had in an earlier run of the program (it is then in the bucket at the
    // start instead of being posted); -1 when it is posted like the others.
    std::int64_t earlierFailures;
    // The API answers another request (a heartbeat) before each post.
    bool heartbeats = false;
};

void PrintTo(const PoisonCase& c, std::ostream* os) {
    *os << c.name;
}

FakeApiServer::Reply unreadableAnswer() {
    return {200, QByteArray("\xff\xfe{}", 4)};
}

class EventPoisonTest : public testing::EventQueueTest,
                        public ::testing::WithParamInterface<PoisonCase> {
protected:
    std::size_t attemptsOf(std::int64_t id) const {
        const auto ids = deliveredSongs();
        return std::size_t(std::count(ids.begin(), ids.end(), id));
    }
    // Posts and settles; a held answer to the poisoned event times out (its request is
    // then the only one under way, so its time-out is the next timer).
    void postPastHeldAnswers(Event event) {
        const PoisonCase& c = GetParam();
        auto done = startPost(std::move(event));
        for (int round = 0; round < 50 && !*done; ++round) {
            const std::size_t held = attemptsOf(c.poisoned);
            settle([&] { return *done || (c.reply.never && attemptsOf(c.poisoned) > held); });
            if (*done || !c.reply.never) {
                break;
            }
            virtualClock().advanceToNextTimer();
        }
        ASSERT_TRUE(*done);
    }
};

TEST_P(EventPoisonTest, OneEventTheServerCannotTakeNoLongerHoldsBackTheOthers) {
    const PoisonCase& c = GetParam();
    server->handle("POST", eventsPath, [c](const FakeApiServer::Request& request) {
        const Json body = Json::parse(request.body.toStdString());
        return songIdOf(body.at(0)) == c.poisoned ? c.reply : FakeApiServer::Reply{200, "{}"};
    });
    if (c.earlierFailures >= 0) {
        const Event event = song(c.poisoned, 5, c.earlierFailures);
        run(local->post(EventRequestDto::fromModel(event),
                        EventLocalDatasource::eventStorageId(event)));
    }
    if (c.heartbeats) {
        server->script("PUT", "/sessions/s", {200, "{}"});
    }
    std::vector<std::int64_t> others;
    for (std::int64_t id = 1; id <= 8; ++id) {
        if (id != c.poisoned) {
            others.push_back(id);
        }
        if (c.heartbeats) {
            run(http->put("/sessions/s", "{}"));
        }
        postPastHeldAnswers(song(id, id * 10));
    }

    auto ids = deliveredSongs();
    ids.erase(std::remove(ids.begin(), ids.end(), c.poisoned), ids.end());
    EXPECT_EQ(ids, others);
    const std::size_t attempts = attemptsOf(c.poisoned);
    EXPECT_GE(attempts, 1u);
    EXPECT_LE(std::int64_t(attempts) + std::max<std::int64_t>(c.earlierFailures, 0), 11);
    EXPECT_EQ(logCount("WARNING", "was dropped"), 1u);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(repository->queuedCount(), 0u);
    EXPECT_TRUE(postErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Poison, EventPoisonTest,
    ::testing::Values(PoisonCase{"UnreadableAnswerToTheFirstEvent", unreadableAnswer(), 1, -1},
                      PoisonCase{"UnreadableAnswerAfterDeliveries", unreadableAnswer(), 3, -1},
                      PoisonCase{"NoAnswerAfterDeliveries", testing::noAnswer(), 3, -1},
                      // Only other requests say that the server is there.
                      PoisonCase{"NoAnswerToTheFirstEventWhileHeartbeatsGo", testing::noAnswer(),
                                 1, -1, true},
                      PoisonCase{"StoredWithFourFailures", unreadableAnswer(), 99, 4},
                      PoisonCase{"StoredAtItsLastAttempt", unreadableAnswer(), 99, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// An event already caught failing on its own is still told apart after an outage in which
// nothing was answered: it does not hold the queue once the server is back.
TEST_F(EventQueueTest, AnEventCaughtFailingOnItsOwnIsDroppedAfterAnOutage) {
    constexpr std::int64_t poisoned = 3;
    auto away = std::make_shared<bool>(false);
    server->handle("POST", eventsPath, [away](const FakeApiServer::Request& request) {
        const Json body = Json::parse(request.body.toStdString());
        return *away || songIdOf(body.at(0)) == poisoned ? noAnswer()
                                                         : FakeApiServer::Reply{200, "{}"};
    });
    const auto attemptsOf = [this](std::int64_t id) {
        const auto ids = deliveredSongs();
        return std::size_t(std::count(ids.begin(), ids.end(), id));
    };
    // Posts; the `attempt`-th request for 3, held by the server, times out (it is then the
    // only request under way, so its time-out is the next timer).
    const auto postTimingOut = [&](Event event, std::size_t attempt) {
        auto done = startPost(std::move(event));
        settle([&] { return *done || attemptsOf(poisoned) == attempt; });
        ASSERT_FALSE(*done);
        virtualClock().advanceToNextTimer();
        settle([&] { return *done; });
    };
    post(song(1, 10));
    post(song(2, 20));
    postTimingOut(song(poisoned, 30), 1);  // set aside: the server answered before it
    postTimingOut(song(4, 40), 2);  // 4 answered; 3, tried again at once, fails again
    *away = true;
    postUnanswered(song(5, 50));  // not answered either: out of reach
    EXPECT_EQ(logCount("WARNING", "was dropped"), 0u);
    EXPECT_EQ(storedSongs(), (Counts{{3, 2}, {5, 0}}));
    *away = false;
    // Back: 3 fails first, with nothing answered since the outage began.
    postTimingOut(song(6, 60), 3);
    EXPECT_EQ(deliveredSongs(), (std::vector<std::int64_t>{1, 2, 3, 4, 3, 5, 3, 5, 6}));
    EXPECT_EQ(logCount("WARNING", "was dropped"), 1u);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(repository->queuedCount(), 0u);
}

}  // namespace
}  // namespace melvora
