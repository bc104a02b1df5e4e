// The content sync against the fake API over HTTPS with a real "mix" bucket: what it
// stores, what it reports per radio, and that no bad answer leaves a half-replaced
// programme behind.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <functional>

#include "features/player/domain/utils/mix_utils.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "platform/error_text.hpp"
#include "tests/features/player/content_sync_fixture.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;
using testing::FakeZone;

// Runs whole content syncs against a local fake server and compares the events, the stored mixes
// and the requests made with what the zone should give. A test builds a FakeZone, edits it,
// installs it on the server and then calls syncFailure(), which gives back the sync's exception or
// null. The server, the repository, its store and the events list are shared by the steps of one
// test, so a second sync sees what the first one stored. Zone edits have to come before install,
// while a replaced route has to come after it. The later tests also cover reading mixes back,
// overlapping syncs, a failed write and the cap on song references.
class MixRepositoryTest : public testing::ContentSyncTest {
protected:
    // Songs of a radio in the standard zone, counted through its segments.
    static std::int64_t songsOfRadio(const FakeZone& zone, std::int64_t radioId) {
        std::int64_t count = 0;
        for (const auto& segment : zone.segments.at(radioId).at("data")) {
            count += static_cast<std::int64_t>(segment.at("song_ids").size());
        }
        return count;
    }
    // Returns a reference into the zone, so an assignment through it changes what a later install
    // serves. An unknown id throws, which stops a test whose setup no longer matches the standard
    // zone.
    static Json& radioRecord(FakeZone& zone, std::int64_t id) {
        for (auto& radio : zone.radios["data"]) {
            if (radio["id"] == id) {
                return radio;
            }
        }
        throw std::out_of_range("radio");
    }
    // Segment records are kept per radio, so a segment shared by two radios has a record under
    // each of them. The radio id picks which one is changed; the other stays as it was.
    static Json& segmentRecord(FakeZone& zone, std::int64_t radioId, std::int64_t id) {
        for (auto& segment : zone.segments.at(radioId)["data"]) {
            if (segment["id"] == id) {
                return segment;
            }
        }
        throw std::out_of_range("segment");
    }
    void syncStandard() {
        FakeZone::standard().install(*server);
        ASSERT_EQ(syncFailure(), nullptr);
        // Drops the events of this preparing sync, so that a test can check events[0] onwards for
        // its own sync alone.
        events.clear();
    }
};

TEST_F(MixRepositoryTest, FirstSyncStoresTheWholeZoneAndReportsEveryRadio) {
    const FakeZone zone = FakeZone::standard();
    zone.install(*server);

    ASSERT_EQ(syncFailure(), nullptr);

    // The number after "finished" is the radio's song count in the store before the sync, hence 0
    // for every radio while the store is empty.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "started 101", "finished 101 0", "started 102", "finished 102 0",
                          "started 103", "finished 103 0", "started 104", "finished 104 0",
                          "started 105", "finished 105 0", "started 106", "finished 106 0"}));
    // Keys are text and sort as text, so "10" and "12" come before "9".
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{"10", "12", "9"}));
    EXPECT_FALSE(repository->syncing());

    // Mix 10 as stored: server order, membership data from the mix, counts from the sync.
    const Json mix10 = storedMix(10);
    EXPECT_EQ(mix10["title"], "Tienda centro");
    const Json& radios = mix10["radio_local_dtos"];
    ASSERT_EQ(radios.size(), 3u);
    EXPECT_EQ(radios[0]["id"], 101);
    EXPECT_EQ(radios[0]["rrule"], "FREQ=DAILY");
    EXPECT_EQ(radios[0]["mix_percentage"], 60);
    // removed_count is the old count minus the new one. With nothing stored before, a radio of 40
    // songs would get 0 - 40 = -40, so additions show as negative numbers.
    EXPECT_EQ(radios[0]["removed_count"], -songsOfRadio(zone, 101));
    EXPECT_EQ(radios[1]["removed_count"], -songsOfRadio(zone, 102));
    EXPECT_EQ(radios[2]["rrule"], "");
    EXPECT_EQ(radios[2]["mix_percentage"], 0);
    // Segment 1002 is shared by radios 101 and 102: in both it shows radio 101's cover.
    const Json& shared = radios[1]["segment_local_dtos"][1];
    EXPECT_EQ(shared["id"], 1002);
    EXPECT_EQ(shared["song_local_dtos"][0]["metadata"]["album_photo_url"],
              "https://covers.melvora.test/radios/101.png");
    EXPECT_EQ(shared["song_local_dtos"][0]["segment_id"], 1002);
    // A segment without songs stays in its radio with an empty list; it is not dropped.
    EXPECT_TRUE(radios[1]["segment_local_dtos"][2]["song_local_dtos"].empty());
    // Radio 101 keeps its other rule and weight in mix 9.
    const Json mix9 = storedMix(9);
    EXPECT_EQ(mix9["radio_local_dtos"][1]["id"], 101);
    EXPECT_EQ(mix9["radio_local_dtos"][1]["rrule"], "");
    EXPECT_EQ(mix9["radio_local_dtos"][1]["mix_percentage"], 30);

    // One songs call per segment record, in chunks of 50: 14 segments, one of them silent.
    std::size_t expectedSongRequests = 0;
    for (const auto& [radioId, answer] : zone.segments) {
        for (const auto& segment : answer.at("data")) {
            // Rounds up to whole chunks: 50 songs give 99 / 50 = 1 request, 51 give 100 / 50 = 2,
            // and an empty segment gives 49 / 50 = 0. A segment shared by two radios is counted
            // under both, so its songs are expected to be requested twice.
            expectedSongRequests += (segment.at("song_ids").size() + 49) / 50;
        }
    }
    EXPECT_EQ(server->requestsTo("GET", "/players/songs").size(), expectedSongRequests);
    EXPECT_EQ(logCount("debug", "Syncing mixes from remote to local. ["), 1u);
    // The log follows the order of the mixes answer, where mix 9 comes first, and not the key
    // order of the store.
    EXPECT_NE(logText().find("Syncing mixes from remote to local. [\n\tMix: 9 Fin de semana\n"
                             "\t\tRadio: 104 Fin de semana Rrule: FREQ=WEEKLY;BYDAY=SA,SU\n"),
              std::string::npos);
}

TEST_F(MixRepositoryTest, NextSyncReportsRemovedRadiosAndSongCountsFromTheStore) {
    syncStandard();
    FakeZone zone = FakeZone::standard();
    // Radio 103 is gone from the server and from mix 10; radio 101 loses segment 1004 (20
    // songs) and gains 5 songs in segment 1001.
    auto& radios = zone.radios["data"];
    radios.erase(2);
    auto& mix10 = zone.mixes["data"][1]["radios"]["data"];
    // The mix has to lose the radio as well: a mix that still names a radio absent from the radios
    // answer is left out of the programme entirely.
    mix10.erase(2);
    radioRecord(zone, 101)["segment_ids"] = {1001, 1002, 1003};
    // The segments answer and segment_ids are changed together, because a radio naming a segment
    // it was not sent would take its mixes out of the programme.
    zone.segments[101]["data"].erase(3);
    auto& ids = segmentRecord(zone, 101, 1001)["song_ids"];
    for (int id = 5295; id <= 5299; ++id) {
        ids.push_back(id);
    }
    zone.install(*server);
    // Counted from an untouched zone, which is what syncStandard() stored; the edited zone would
    // give the new count.
    const std::int64_t before = songsOfRadio(FakeZone::standard(), 101);

    ASSERT_EQ(syncFailure(), nullptr);

    std::int64_t now = 0;
    for (const auto& segment : zone.segments.at(101).at("data")) {
        now += static_cast<std::int64_t>(segment.at("song_ids").size());
    }
    ASSERT_FALSE(events.empty());
    // Removals are reported ahead of the first "started" event.
    EXPECT_EQ(events[0], "removed 103");
    EXPECT_EQ(events[1], "started 101");
    // The event carries the count from before this sync, although the radio's songs have already
    // changed on the server.
    EXPECT_EQ(events[2], "finished 101 " + std::to_string(before));
    EXPECT_EQ(std::count(events.begin(), events.end(), "removed 103"), 1);
    // Losing 20 songs and gaining 5 leaves a net 20 - 5 = 15 removed. The gain is set off against
    // the loss, so this is no count of the individual songs that went away.
    EXPECT_EQ(storedMix(10)["radio_local_dtos"][0]["removed_count"], before - now);
    EXPECT_EQ(storedMix(10)["radio_local_dtos"].size(), 2u);
}

TEST_F(MixRepositoryTest, ARemovedRadioStoredInTwoMixesIsReportedTwice) {
    syncStandard();
    FakeZone zone = FakeZone::standard();
    // Only the radios answer is changed here. Mixes 9 and 10 keep their reference to radio 101,
    // unlike in the test above, where the mix was edited too.
    zone.radios["data"].erase(0);  // radio 101, stored in mixes 9 and 10
    zone.install(*server);

    ASSERT_EQ(syncFailure(), nullptr);

    // There is one event per stored copy of the radio, so a listener has to cope with the same id
    // arriving more than once.
    EXPECT_EQ(std::count(events.begin(), events.end(), "removed 101"), 2);
    EXPECT_EQ(events[0], "removed 101");
    EXPECT_EQ(events[1], "removed 101");
    // Both mixes name the missing radio now: they are left out of the new programme.
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{"12"}));
}

TEST_F(MixRepositoryTest, SongCountsFollowTheStoredRadio) {
    // Radio 101 held 40 songs and holds 30 now.
    const auto onlySegment1001 = [](FakeZone& zone, int songs) {
        // Taken as a copy because the array that holds the record is replaced a few lines further
        // down.
        Json segment = segmentRecord(zone, 101, 1001);
        std::vector<std::int64_t> ids;
        for (int i = 0; i < songs; ++i) {
            ids.push_back(5001 + i);
        }
        segment["song_ids"] = ids;
        zone.segments[101]["data"] = {segment};
        radioRecord(zone, 101)["segment_ids"] = {1001};
    };
    FakeZone forty = FakeZone::standard();
    onlySegment1001(forty, 40);
    forty.install(*server);
    ASSERT_EQ(syncFailure(), nullptr);
    events.clear();
    FakeZone thirty = FakeZone::standard();
    onlySegment1001(thirty, 30);
    thirty.install(*server);

    ASSERT_EQ(syncFailure(), nullptr);

    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "started 101");
    // Radio 101 is stored in two mixes with 40 songs in each, yet the old count is 40 and not 80:
    // the copies are not added up.
    EXPECT_EQ(events[1], "finished 101 40");
    // 40 stored songs minus 30 new ones gives 10, and both mixes holding the radio get the same
    // value.
    EXPECT_EQ(storedMix(10)["radio_local_dtos"][0]["removed_count"], 10);
    EXPECT_EQ(storedMix(9)["radio_local_dtos"][1]["removed_count"], 10);
}

// What a spoiled answer does to a zone whose programme is already stored.
struct BadInputCase {
    const char* name;
    // Changes the zone before it is installed, or the server's answers after.
    std::function<void(FakeZone&, FakeApiServer&)> spoil;
    // Decides when spoil runs: false before install, to edit the zone, and true after it, because
    // install sets the normal routes and would replace a handler set earlier.
    bool spoilsServer = false;
    // Null: the sync succeeds.
    std::function<bool(std::exception_ptr)> failsWith;
    // Stored mix keys after the sync (when it succeeds).
    std::vector<std::string> storedAfter;
};

template <class E>
std::function<bool(std::exception_ptr)> failsWith() {
    // The returned check accepts E and types derived from it. It needs a non-null pointer, since
    // rethrowing a null one is undefined, so callers assert that there is a failure first.
    return [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    };
}

void setSongs(FakeZone& zone, std::int64_t radioId, std::int64_t segmentId, Json ids) {
    // An unknown segment id leaves the zone unchanged, while an unknown radio id throws from at().
    // A case that uses a wrong segment id would therefore run against an unspoiled zone.
    for (auto& segment : zone.segments.at(radioId)["data"]) {
        if (segment["id"] == segmentId) {
            segment["song_ids"] = ids;
        }
    }
}

TEST_F(MixRepositoryTest, BadAnswersNeverCrashNorLeaveAHalfReplacedProgramme) {
    // Two groups of cases: those with a failsWith check must leave the store exactly as it was,
    // and their last field is not looked at; those with nullptr must succeed and leave just the
    // listed keys. An empty mixes list belongs to the first group, an empty radios list to the
    // second.
    const std::vector<BadInputCase> cases{
        {"no mixes",
         [](FakeZone& z, FakeApiServer&) { z.mixes["data"] = Json::array(); },
         false,
         failsWith<NoValidGroupFailure>(),
         {}},
        {"mixes data an object",
         [](FakeZone& z, FakeApiServer&) { z.mixes["data"] = Json::object(); },
         false,
         failsWith<ParsingException>(),
         {}},
        {"mix id as text",
         [](FakeZone& z, FakeApiServer&) { z.mixes["data"][0]["id"] = "9"; },
         false,
         failsWith<ParsingException>(),
         {}},
        {"radio segment ids as text",
         [](FakeZone& z, FakeApiServer&) { z.radios["data"][3]["segment_ids"] = "1008,1009"; },
         false,
         failsWith<ParsingException>(),
         {}},
        {"radios answer not JSON",
         [](FakeZone&, FakeApiServer& s) {
             s.handle("GET", "/players/my_radios", [](const auto&) {
                 // The status is 200 and the body breaks off, so the request itself succeeds and
                 // the failure has to come from parsing.
                 return FakeApiServer::Reply{200, "{\"data\":["};
             });
         },
         true,
         failsWith<ParsingException>(),
         {}},
        {"segments of the last radio unreadable",
         [](FakeZone& z, FakeApiServer&) { z.segments[106]["data"][0]["priority"] = "high"; },
         false,
         failsWith<ParsingException>(),
         {}},
        {"a song without path",
         [](FakeZone& z, FakeApiServer&) { z.songs.back()["path"] = nullptr; },
         false,
         failsWith<ParsingException>(),
         {}},
        {"songs route fails",
         [](FakeZone&, FakeApiServer& s) {
             s.handle("GET", "/players/songs", [](const auto&) {
                 return FakeApiServer::Reply{503, "busy"};
             });
         },
         true,
         failsWith<RemoteRequestException>(),
         {}},
        {"a segment listing more songs than any zone has",
         [](FakeZone& z, FakeApiServer&) {
             Json ids = Json::array();
             // The <= makes the list one longer than the limit. The ids repeat from 5001 to 5300,
             // so that the length is what the case tests and not an unknown song.
             for (std::size_t i = 0; i <= maxContentListLength; ++i) {
                 ids.push_back(5001 + static_cast<std::int64_t>(i % 300));
             }
             setSongs(z, 105, 1011, ids);
         },
         false,
         failsWith<ParsingException>(),
         {}},
        {"a mix naming a radio the server lacks",
         [](FakeZone& z, FakeApiServer&) {
             // Index 2 is mix 12, which is why that key is the one absent from the expected
             // result.
             z.mixes["data"][2]["radios"]["data"][0]["radio_id"] = 999;
         },
         false,
         nullptr,
         {"10", "9"}},
        {"a segment naming a song the songs answer lacks",
         [](FakeZone& z, FakeApiServer&) {
             // One known and one unknown song: a single missing song is enough to leave out the
             // whole mix. Radio 104 is in mix 9, so 10 and 12 remain.
             setSongs(z, 104, 1008, {5191, 99999});
         },
         false,
         nullptr,
         {"10", "12"}},
        {"a radio naming a segment it was not sent",
         [](FakeZone& z, FakeApiServer&) {
             // Index 4 is radio 105, which belongs to mix 12. Segment 1010 is sent and 4242 is
             // not, and that costs the mix its place.
             z.radios["data"][4]["segment_ids"] = {1010, 4242};
         },
         false,
         nullptr,
         {"10", "9"}},
        {"the same mix id twice: the later one is kept",
         [](FakeZone& z, FakeApiServer&) {
             Json copy = z.mixes["data"][2];
             // The keys alone cannot show which copy won; the test after this one checks the
             // stored title.
             copy["title"] = "Noche bis";
             z.mixes["data"].push_back(copy);
         },
         false,
         nullptr,
         {"10", "12", "9"}},
        {"the same radio twice in the radios answer",
         [](FakeZone& z, FakeApiServer&) { z.radios["data"].push_back(z.radios["data"][0]); },
         false,
         nullptr,
         {"10", "12", "9"}},
        {"no radios at all: every mix dangles, the programme is emptied",
         [](FakeZone& z, FakeApiServer&) { z.radios["data"] = Json::array(); },
         false,
         nullptr,
         {}},
        {"empty segment and song lists",
         [](FakeZone& z, FakeApiServer&) {
             z.segments[105]["data"] = Json::array();
             z.radios["data"][4]["segment_ids"] = Json::array();
             setSongs(z, 104, 1008, Json::array());
         },
         false,
         nullptr,
         {"10", "12", "9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the full standard programme. This also puts back the routes a
        // previous case replaced and refills a store it emptied.
        syncStandard();
        const auto before = storedEntries();
        FakeZone zone = FakeZone::standard();
        if (!c.spoilsServer) {
            c.spoil(zone, *server);
        }
        zone.install(*server);
        if (c.spoilsServer) {
            c.spoil(zone, *server);
        }

        const std::exception_ptr failure = syncFailure();

        EXPECT_FALSE(repository->syncing());
        // An empty std::function tests as false, which marks a case whose sync has to succeed.
        if (c.failsWith) {
            ASSERT_TRUE(failure) << "the sync did not fail";
            EXPECT_TRUE(c.failsWith(failure)) << errorText(failure);
            // Compares the stored contents and not just the keys, so a mix rewritten under its old
            // key would be noticed too.
            EXPECT_EQ(storedEntries(), before) << "the stored programme changed";
        } else {
            EXPECT_EQ(failure, nullptr) << errorText(failure);
            EXPECT_EQ(storedKeys(), c.storedAfter);
        }
    }
}

TEST_F(MixRepositoryTest, DuplicatedMixIdKeepsTheLaterMixAndEmptyListsStayEmpty) {
    FakeZone zone = FakeZone::standard();
    Json copy = zone.mixes["data"][2];
    copy["title"] = "Noche bis";
    zone.mixes["data"].push_back(copy);
    zone.segments[105]["data"] = Json::array();
    zone.radios["data"][4]["segment_ids"] = Json::array();
    zone.install(*server);

    ASSERT_EQ(syncFailure(), nullptr);

    EXPECT_EQ(storedMix(12)["title"], "Noche bis");
    // Radio 105 has no segments now but is still part of the mix.
    EXPECT_TRUE(storedMix(12)["radio_local_dtos"][0]["segment_local_dtos"].empty());
}

TEST_F(MixRepositoryTest, ASyncWhileAnotherRunsReturnsAtOnceUnlessForced) {
    FakeZone zone = FakeZone::standard();
    zone.install(*server);
    FakeApiServer::Reply slow{200, QByteArray::fromStdString(zone.mixesBody())};
    // The delay keeps the first sync waiting for its mixes while the calls below are made. It has
    // to be longer than the time the unforced call takes to return.
    slow.delay = std::chrono::milliseconds(300);
    server->handle("GET", "/players/mixes", [slow](const auto&) { return slow; });

    auto first = repository->sync();
    // The sync begins when it is called, before anything waits for its result; the request seen
    // here proves that it is under way.
    ASSERT_TRUE(server->waitForRequests(1));
    EXPECT_TRUE(repository->syncing());
    run(repository->sync());  // returns without a request
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 1u);
    // The call that returned at once must not clear the flag of the sync still running.
    EXPECT_TRUE(repository->syncing());
    run(repository->sync(true));  // a forced sync runs alongside
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 2u);
    run(std::move(first));
    // Checked only after both syncs have ended, since either of them may finish last.
    EXPECT_FALSE(repository->syncing());
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{"10", "12", "9"}));
}

TEST_F(MixRepositoryTest, FetchFallsBackToAForcedSyncOnce) {
    FakeZone::standard().install(*server);

    // Nothing stored: logged, synced, read again.
    const MixPtr mix = run(repository->fetch(12));
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->id, 12);
    EXPECT_EQ(mix->radios.at(0)->id, 105);
    EXPECT_EQ(logCount("error", "There was an error fetching the mix with id 12."), 1u);
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 1u);

    // Stored: no request.
    const MixPtr again = run(repository->fetch(12));
    EXPECT_NE(again, mix);  // a fresh object each time
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 1u);

    // Still missing after the sync: the second read's failure reaches the caller.
    try {
        // No mix 77 exists in the zone, so the sync this triggers cannot supply it. The request
        // total below rises from 1 to 2, which shows that fetch syncs once and does not keep
        // trying.
        run(repository->fetch(77));
        ADD_FAILURE() << "no failure";
    } catch (const LocalRequestException& e) {
        EXPECT_EQ(e.issue(), LocalRequestExceptionIssue::notFound);
    }
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 2u);
}

TEST_F(MixRepositoryTest, SummariesInKeyOrderWithTheCoverOfTheFirstRadio) {
    FakeZone::standard().install(*server);

    // An empty store syncs first.
    const auto list = run(repository->fetchSimpleMixes());
    // Sorted by text key again, and each cover belongs to the first radio of its mix: 101, 105 and
    // 104.
    EXPECT_EQ(list, (std::vector<SimpleMix>{
                        {10, "Tienda centro", "https://covers.melvora.test/radios/101.png"},
                        {12, "Noche", "https://covers.melvora.test/radios/105.png"},
                        {9, "Fin de semana", "https://covers.melvora.test/radios/104.png"}}));
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 1u);
    // The second call is answered from the store, so the request count stays at 1.
    EXPECT_EQ(run(repository->fetchSimpleMixes()), list);
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 1u);

    EXPECT_TRUE(run(repository->hasMixes()));
    run(repository->clearMixes());
    EXPECT_FALSE(run(repository->hasMixes()));
    EXPECT_TRUE(storedEntries().empty());
}

TEST_F(MixRepositoryTest, AMixStoredWithoutRadiosCannotBeSummarisedAndForcesASync) {
    FakeZone zone = FakeZone::standard();
    zone.mixes["data"][1]["radios"]["data"] = Json::array();  // mix 10
    zone.install(*server);
    // A mix with an empty radios list is valid for the sync and gets stored; only the summary,
    // which needs a first radio for its cover, fails on it.
    ASSERT_EQ(syncFailure(), nullptr);

    // Each summary attempt fails on mix 10; after the forced sync the failure reaches the
    // caller.
    EXPECT_THROW(run(repository->fetchSimpleMixes()), std::out_of_range);
    // One request comes from the sync above and one from the forced sync. The second attempt fails
    // in the same way and its exception is passed on.
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 2u);
}

// A bucket write that fails halfway: the file-size limit leaves room for the old
// programme, not for the new one. The limit (RLIMIT_FSIZE) exists on POSIX systems only.
#ifdef __linux__
TEST_F(MixRepositoryTest, AStoreFailureHalfwayPutsTheOldProgrammeBack) {
    FakeZone small = FakeZone::standard();
    small.mixes["data"] = {small.mixes["data"][2]};  // mix 12 only
    small.install(*server);
    ASSERT_EQ(syncFailure(), nullptr);
    const auto before = storedEntries();
    // The size of before[0] sets the limit further down, so the entry has to exist.
    ASSERT_EQ(before.size(), 1u);

    FakeZone::standard().install(*server);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. While it is ignored, a write beyond the limit returns
    // an error that the store can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Room for the old programme (one mix) and some, not for the new one (three mixes).
    rlimit limited = saved;
    // For a stored mix of 10000 bytes this gives 20000 + 4096 = 24096. Only the soft limit is
    // lowered; the hard one stays, so the process may raise it back afterwards.
    limited.rlim_cur = static_cast<rlim_t>(before[0].second.size() * 2 + 4096);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::exception_ptr failure;
    try {
        // The requests and logging happen before the write; only the box hits the limit.
        failure = syncFailure();
    } catch (...) {
        // Whatever is thrown is kept rather than let out, so that the limit and the signal handler
        // are restored before any check can end the test.
        failure = std::current_exception();
    }
    // Has to come before the reads and the second sync below, which need a bucket file that can
    // grow again.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failure);
    EXPECT_TRUE(failsWith<LocalRequestException>()(failure)) << errorText(failure);
    EXPECT_EQ(storedEntries(), before);
    // And the bucket still works.
    ASSERT_EQ(syncFailure(), nullptr);
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{"10", "12", "9"}));
}
#endif

TEST_F(MixRepositoryTest, SegmentsListingMoreSongsThanAnyZoneFailBeforeAnySongIsFetched) {
    syncStandard();
    const auto before = storedEntries();
    // The preparing sync has already fetched songs, so the check below compares with this number
    // and not with zero.
    const std::size_t songRequests = server->requestsTo("GET", "/players/songs").size();
    FakeZone zone = FakeZone::standard();
    // Each list within bounds, together beyond them.
    Json ids = Json::array();
    // Fills the list to exactly the allowed length, so that no single segment is refused on its
    // own.
    for (std::size_t i = 0; i < maxContentListLength; ++i) {
        ids.push_back(5001 + static_cast<std::int64_t>(i % 300));
    }
    std::size_t total = 0;
    auto& segments = zone.segments[101]["data"];
    for (auto& segment : segments) {
        segment["song_ids"] = ids;
        total += ids.size();
    }
    // Guards the premise of the test: if either limit changed so that these lists fitted within
    // the cap, the sync would have no reason to fail.
    ASSERT_GT(total, MixRepositoryImpl::maxSongReferences);
    zone.install(*server);

    const auto failure = failureOf<ParsingException>(syncFailure());

    EXPECT_EQ(failure.message(), "It was not possible to parse the segments response");
    EXPECT_EQ(server->requestsTo("GET", "/players/songs").size(), songRequests);
    EXPECT_EQ(storedEntries(), before);
    EXPECT_FALSE(repository->syncing());
}

TEST_F(MixRepositoryTest, SongReferencesAreRefusedOnlyBeyondTheCap) {
    // A songs route that fails tells a refused programme (no songs asked for) from one
    // taken (the first songs request made).
    struct Case {
        std::size_t references;
        bool refused;
    };
    const std::size_t cap = MixRepositoryImpl::maxSongReferences;
    // One below, exactly at and one above the cap: the cap itself is still accepted.
    for (const Case& c : {Case{cap - 1, false}, Case{cap, false}, Case{cap + 1, true}}) {
        SCOPED_TRACE(c.references);
        FakeZone zone = FakeZone::standard();
        std::size_t others = 0;
        for (const auto& [radio, answer] : zone.segments) {
            if (radio != 101) {
                for (const auto& segment : answer.at("data")) {
                    others += segment.at("song_ids").size();
                }
            }
        }
        // Radio 101's segments make up the rest, each list within its own bound.
        std::size_t rest = c.references - others;
        for (auto& segment : zone.segments[101]["data"]) {
            Json ids = Json::array();
            // Each segment takes as much as its own limit allows, until nothing is left; the
            // segments after that get an empty list.
            for (std::size_t i = 0; i < std::min(rest, maxContentListLength); ++i) {
                ids.push_back(5001 + static_cast<std::int64_t>(i % 300));
            }
            // Read before the move below, after which the size of ids can no longer be relied on.
            rest -= ids.size();
            segment["song_ids"] = std::move(ids);
        }
        // Fails when radio 101 has too few segments to hold the rest, as the total would then miss
        // the intended number.
        ASSERT_EQ(rest, 0u);
        zone.install(*server);
        // Set after install, which would otherwise put the normal songs route back.
        server->handle("GET", "/players/songs", [](const auto&) {
            return FakeApiServer::Reply{503, "busy"};
        });
        // Taken anew in each round, because the requests of earlier rounds stay in the server's
        // record.
        const std::size_t songRequests = server->requestsTo("GET", "/players/songs").size();

        const std::exception_ptr failure = syncFailure();

        if (c.refused) {
            EXPECT_EQ(failureOf<ParsingException>(failure).message(),
                      "It was not possible to parse the segments response");
            EXPECT_EQ(server->requestsTo("GET", "/players/songs").size(), songRequests);
        } else {
            // Called for its check of the exception type; the returned exception is not needed. A
            // failure from the songs route means that the references were accepted.
            failureOf<RemoteRequestException>(failure);
            EXPECT_GT(server->requestsTo("GET", "/players/songs").size(), songRequests);
        }
    }
}

}  // namespace
}  // namespace melvora
