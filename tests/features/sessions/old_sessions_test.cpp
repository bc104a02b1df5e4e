/*
 * Fills the local store with sessions of earlier runs, scripts the fake server's answers, lets a
 * pass over those sessions run and then compares the requests, the sessions left in the store, the
 * log and the virtual clock. A confirmed session with samples is reported by PUT, an unconfirmed
 * one by a POST whose path joins the last confirmed session before it with the running one. The
 * pass is reached through init(), which registers the new session first, or by calling
 * processOldSessions directly. Stored sessions and scripted answers have to be in place before
 * either call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>

#include "features/sessions/session_test_fixture.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;
using namespace std::chrono_literals;

class OldSessionsTest : public testing::SessionTest {
protected:
    // A session of an earlier run as the bucket keeps it.
    SessionRequestDto oldSession(const std::string& uuid, DateTime localTimeUtc, bool confirmed,
                                 std::vector<std::pair<int, int>> samples) {
        SessionRequestDto dto;
        dto.localTime = localTimeUtc;
        // Creation lies the full 600 elapsed seconds before localTime, so a session stored for
        // 06:30 began at 06:20 and the two times can be told apart in a request.
        dto.creationTime = localTimeUtc - 600s;
        dto.elapsedSeconds = 600;
        dto.osPlatform = "windows";
        dto.osVersion = "Windows 10 Version 22H2";
        dto.appVersion = "2.3.3";
        dto.localUuid = uuid;
        for (const auto& [seconds, level] : samples) {
            dto.data.push_back(SessionDataDto{seconds, SessionDataState::playing, level, true});
        }
        dto.confirmed = confirmed;
        return dto;
    }

    void store(const SessionRequestDto& dto) { run(local->post(dto)); }

    static DateTime yesterday(int hour, int minute) {
        return DateTime::utc(2026, 1, 4, hour, minute);
    }

    // "METHOD path" of every request the server saw.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : server->requests()) {
            lines.push_back((request.method + " " + request.path).toStdString());
        }
        return lines;
    }

    // The local time stamp of a virtual moment, as the log writes it.
    static std::string stampAt(std::chrono::milliseconds after) {
        return (defaultStart() + after).toString();
    }
};

// Seven sessions take the pass through its outcomes: z has no confirmed session before it and is
// dropped, y is reported and deleted, x has no samples and is deleted without a request, w is
// registered in between, v is refused and deleted, u and t fail and stay.
TEST_F(OldSessionsTest, TheNextStartReportsEarlierSessionsOldestFirstHalfASecondApart) {
    // Keys sort the other way round from the times.
    const SessionRequestDto z =
        oldSession("z-unconfirmed-first", yesterday(6, 0), false, {{0, 10}});
    const SessionRequestDto y =
        oldSession("y-confirmed-samples", yesterday(6, 10), true, {{0, 20}, {180, 25}});
    const SessionRequestDto x = oldSession("x-confirmed-empty", yesterday(6, 20), true, {});
    const SessionRequestDto w =
        oldSession("w-unconfirmed-later", yesterday(6, 30), false, {{0, 30}});
    const SessionRequestDto v = oldSession("v-invalid", yesterday(6, 40), true, {{0, 40}});
    const SessionRequestDto u = oldSession("u-server-down", yesterday(6, 50), true, {{0, 50}});
    const SessionRequestDto t =
        oldSession("t-unconfirmed-refused", yesterday(7, 0), false, {{9, 60}});
    for (const auto* dto : {&z, &y, &x, &w, &v, &u, &t}) {
        store(*dto);
    }
    server->script("POST", "/sessions", {200, answer()});
    // Both flags are set in this answer, so the zero update checks at the end show that the pass
    // ignores them.
    server->script("PUT", "/sessions/y-confirmed-samples", {200, answer(true, true)});
    server->script("PUT", "/sessions/v-invalid", {404, "{}"});
    server->script("PUT", "/sessions/u-server-down", {500, "{}"});
    // The second half of these paths is the uuid that init() has yet to make, so only the
    // beginning can be scripted.
    server->scriptPrefix("POST", "/sessions/x-confirmed-empty...", {200, answer()});
    server->scriptPrefix("POST", "/sessions/u-server-down...", {500, "{}"});
    volume->volume = 70;

    init();
    const std::string current = uuid();

    // The running session registers before the pass begins. z and x leave no line: z has nothing
    // confirmed before it, and x has no samples to send, yet x still serves as the left half of
    // w's path.
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"POST /sessions", "PUT /sessions/y-confirmed-samples",
                                        "POST /sessions/x-confirmed-empty..." + current,
                                        "PUT /sessions/v-invalid", "PUT /sessions/u-server-down",
                                        "POST /sessions/u-server-down..." + current}));
    // The slots start at 0, 500, 1000, 1500, 2000 and 2500 ms for y, x, w, v, u and t. x uses up a
    // slot although it sends nothing, while z uses none.
    EXPECT_EQ(virtualClock().now(), defaultStart() + 2500ms)
        << "five pauses of half a second between six reports, none after the last";

    // Heartbeat bodies for confirmed sessions, with their samples.
    const Json put = bodyOf(server->requests()[1]);
    EXPECT_EQ(keysOf(put),
              (std::vector<std::string>{"local_time", "elapsed_seconds", "local_uuid", "data"}));
    EXPECT_EQ(put["local_time"], "2026-01-04T06:10:00Z");
    EXPECT_EQ(put["elapsed_seconds"], 600);
    EXPECT_EQ(put["data"], Json::array({sample(0, 20), sample(180, 25)}));

    // A registration in between for the unconfirmed one that follows a confirmed one.
    const Json between = bodyOf(server->requests()[2]);
    EXPECT_EQ(
        keysOf(between),
        (std::vector<std::string>{"local_time", "elapsed_seconds", "os_platform", "os_version",
                                  "app_version", "local_uuid", "data", "confirmed", "started_at"}));
    EXPECT_EQ(between["local_uuid"], "w-unconfirmed-later");
    // The start sent is the stored local_time, 06:30, and not the creation time, 06:20.
    EXPECT_EQ(between["started_at"], "2026-01-04T06:30:00Z");
    EXPECT_EQ(between["local_time"], "2026-01-04T06:30:00Z");
    EXPECT_EQ(between["app_version"], "2.3.3");
    EXPECT_EQ(between["os_version"], "Windows 10 Version 22H2");
    EXPECT_EQ(between["confirmed"], false);
    EXPECT_EQ(between["data"], Json::array({sample(0, 30)}));

    // What is left: the current session, the one reported in between without its samples,
    // and the two whose report may succeed another time.
    const auto left = stored();
    std::vector<std::string> uuids;
    for (const auto& [key, value] : left) {
        uuids.push_back(key);
    }
    std::vector<std::string> expectedLeft = {"t-unconfirmed-refused", "u-server-down", current,
                                             "w-unconfirmed-later"};
    std::sort(expectedLeft.begin(), expectedLeft.end());
    EXPECT_EQ(uuids, expectedLeft);
    // w stays unconfirmed even though its registration was answered with 200; just its samples are
    // gone, so a later pass cannot send them twice.
    EXPECT_EQ(left.at("w-unconfirmed-later")["confirmed"], false);
    EXPECT_EQ(left.at("w-unconfirmed-later")["data"], Json::array());
    EXPECT_EQ(left.at("u-server-down")["data"], Json::array({sample(0, 50)}));
    EXPECT_EQ(left.at("t-unconfirmed-refused")["data"], Json::array({sample(9, 60)}));
    EXPECT_EQ(left.at(current)["confirmed"], true);

    // Half a second between the reports, the unregistered first one dropped at once.
    std::vector<std::pair<std::string, std::string>> reports;
    for (const auto& line : stampedLogMessages("INFO", "Session update: ")) {
        reports.push_back(line);
    }
    for (const auto& line : stampedLogMessages("INFO", "Creating session ")) {
        reports.push_back(line);
    }
    // The two kinds of line are collected one after the other; sorting by stamp, the first half of
    // each pair, puts them back in the order of the pass. x logs no report, so six slots give five
    // lines.
    std::sort(reports.begin(), reports.end());
    ASSERT_EQ(reports.size(), 5u);
    const std::pair<std::chrono::milliseconds, std::string> expected[] = {
        {0ms, "Session update: "},
        {1000ms,
         "Creating session w-unconfirmed-later in between of x-confirmed-empty and " + current},
        {1500ms, "Session update: "},
        {2000ms, "Session update: "},
        {2500ms,
         "Creating session t-unconfirmed-refused in between of u-server-down and " + current},
    };
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].first, stampAt(expected[i].first));
        EXPECT_EQ(reports[i].second.substr(0, expected[i].second.size()), expected[i].second);
    }

    EXPECT_EQ(logMessages("WARNING", "Deleting invalid update for session: "),
              std::vector<std::string>{"Deleting invalid update for session: v-invalid"});
    EXPECT_EQ(
        logMessages("ERROR", "It was not possible to update the session uuid: "),
        (std::vector<std::string>{"It was not possible to update the session uuid: v-invalid ",
                                  "It was not possible to update the session uuid: "
                                  "u-server-down "}));
    EXPECT_EQ(logMessages("ERROR", "It was not possible to create the session in between uuid: "),
              std::vector<std::string>{"It was not possible to create the session in between uuid: "
                                       "t-unconfirmed-refused"});
    // The answers to earlier sessions ask the current run for nothing.
    EXPECT_EQ(updateChecks, 0);
    EXPECT_TRUE(logMessages("WARNING", "It was not possible to update the radios").empty());
}

// An unconfirmed session is reported only through a confirmed one before it. Here there is none,
// so the second start removes it without a request, and its sample is gone with it.
TEST_F(OldSessionsTest, AfterAFailedRegistrationTheLaterOneReportsTheEarlierSession) {
    // The first run never reached the server.
    server->script("POST", "/sessions", {503, "{}"});
    volume->volume = 15;
    init();
    const std::string first = uuid();
    EXPECT_EQ(stored().at(first)["confirmed"], false);

    // The next run registers, and drops the earlier one: nothing confirmed came before it.
    rewire();
    server->rescript("POST", "/sessions", {200, answer()});
    virtualClock().advance(60s);
    init();
    EXPECT_NE(uuid(), first);
    EXPECT_FALSE(stored().contains(first));
    EXPECT_EQ(server->requests().size(), 2u);
}

// Unreadable entries must not stop the pass or show up in the log: each is removed, and the
// readable one among them is still handled.
TEST_F(OldSessionsTest, StoredValuesThatDoNotReadAreDeletedWithoutAMessage) {
    const std::string garbage[] = {
        "not json at all", "{}", R"({"local_time":"2026-01-04T06:00:00Z"})", R"([1,2,3])",
        "\xff\xfe binary",
    };
    int key = 0;
    for (const auto& value : garbage) {
        run(bucket->set("garbage-" + std::to_string(key++), value));
    }
    run(bucket->set("garbage-twice", garbage[0]));
    Json wrongTypes = oldSession("typed", yesterday(6, 0), true, {{0, 1}}).toJson();
    // A complete session with one wrong type, a text in place of the number 600, counts as
    // unreadable too.
    wrongTypes["elapsed_seconds"] = "600";
    run(bucket->set("typed", dumpJson(wrongTypes)));
    // Readable and confirmed but without samples, so it is deleted without a request, and the one
    // request counted below is the registration.
    store(oldSession("good", yesterday(6, 5), true, {}));
    server->script("POST", "/sessions", {200, answer()});

    const auto warningsBefore = logMessages("WARNING").size();
    init();

    const auto left = stored();
    ASSERT_EQ(left.size(), 1u) << "only the current session is left";
    EXPECT_TRUE(left.contains(uuid()));
    EXPECT_EQ(logMessages("WARNING").size(), warningsBefore);
    EXPECT_TRUE(logMessages("ERROR").empty());
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(OldSessionsTest, OnePassAtATime) {
    store(oldSession("a", yesterday(6, 0), true, {{0, 1}}));
    store(oldSession("b", yesterday(6, 1), true, {{0, 2}}));
    server->scriptPrefix("PUT", "/sessions/", {200, answer()});

    // The task runs at once up to its first wait and is kept unfinished here, so the next call
    // meets a pass in progress.
    auto first = repository->processOldSessions("current");
    // Started while the first still waits for its first answer: returns at once.
    runSettled(repository->processOldSessions("current"));
    // At most one, not exactly one: the first request may still be on its way to the server.
    EXPECT_LE(server->requests().size(), 1u);
    runSettled(std::move(first));
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"PUT /sessions/a", "PUT /sessions/b"}));
    EXPECT_TRUE(stored().empty());

    // The mark is cleared when a pass ends.
    store(oldSession("c", yesterday(6, 2), true, {{0, 3}}));
    // Without the mark being cleared this call would return at once, as the second did, and c
    // would stay unsent.
    runSettled(repository->processOldSessions("current"));
    EXPECT_EQ(requestLines().back(), "PUT /sessions/c");
}

// The stored sessions of one pass, oldest first, and what the pass costs on the clock.
struct PassCase {
    // Becomes part of the test's name, so it has to be unique among the cases and limited to
    // letters, digits and underscores.
    const char* name;
    std::vector<std::pair<std::string, bool>> sessions;  // uuid, confirmed
    std::vector<std::string> requests;
    std::chrono::milliseconds took;
};

// GoogleTest finds this by argument-dependent lookup, which requires the namespace of PassCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const PassCase& pass, std::ostream* out) {
    *out << pass.name;
}

class OldSessionPauseTest : public OldSessionsTest,
                            public ::testing::WithParamInterface<PassCase> {};

TEST_P(OldSessionPauseTest, PausesComeBetweenReportsAndTheLastEndsThePass) {
    const PassCase& pass = GetParam();
    int minute = 0;
    for (const auto& [uuid, confirmed] : pass.sessions) {
        // The rising minute makes the order in the case the order of age, and the one sample gives
        // each confirmed session something to report.
        store(oldSession(uuid, yesterday(6, minute++), confirmed, {{0, 1}}));
    }
    server->scriptPrefix("PUT", "/sessions/", {200, answer()});
    server->scriptPrefix("POST", "/sessions/", {200, answer()});

    const DateTime start = virtualClock().now();
    runSettled(repository->processOldSessions("current"));

    EXPECT_EQ(requestLines(), pass.requests);
    EXPECT_EQ(virtualClock().now() - start, pass.took);
}

// In ThreeReports a goes out at 0 ms, b at 500 and c at 1000; b's path ends in current, not in its
// next neighbour c. The running session is skipped without a pause before it, and a dropped
// unregistered one costs none either, so both last cases take 0 ms.
INSTANTIATE_TEST_SUITE_P(
    Passes, OldSessionPauseTest,
    ::testing::Values(
        PassCase{"OneReport", {{"a", true}}, {"PUT /sessions/a"}, 0ms},
        PassCase{"TwoReports",
                 {{"a", true}, {"b", true}},
                 {"PUT /sessions/a", "PUT /sessions/b"},
                 500ms},
        PassCase{"ThreeReports",
                 {{"a", true}, {"b", false}, {"c", true}},
                 {"PUT /sessions/a", "POST /sessions/a...current", "PUT /sessions/c"},
                 1000ms},
        PassCase{"TheCurrentOneLast", {{"a", true}, {"current", true}}, {"PUT /sessions/a"}, 0ms},
        PassCase{"AnUnregisteredOneDroppedAtOnce",
                 {{"a", false}, {"b", true}},
                 {"PUT /sessions/b"},
                 0ms}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace melvora
