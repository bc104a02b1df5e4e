/*
 * Drives SequentialPredictorCubit through runs of song picks, backed by a repository on a test
 * bucket. init takes the mix and restores the stored history; getNextSong then chooses a segment
 * on air by its target share, takes a song from a working copy that was not heard too recently,
 * and records it in the history. Storing runs on the event loop, so tests seed the bucket before
 * init and call drain before reading it back. The shuffle is passed in, which makes the order
 * either repeatable or that of the mix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "content_fixtures.hpp"
#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "support/bucket_fixture.hpp"

namespace melvora {
namespace {

using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;
using testing::makeSongs;

// Monday 5 January 2026; the virtual clock starts at 09:00.
DateTime at(int hour, int minute = 0) {
    return DateTime::local(2026, 1, 5, hour, minute);
}

class SequentialPredictorTest : public testing::BucketTest {
protected:
    // The base class has to be set up first. The test keeps the bucket that the repository writes
    // to, so it can plant a history as raw text and inspect what was stored.
    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        bucket = openBucket("history");
        repository = std::make_shared<SequentialPredictorRepositoryImplementation>(
            std::make_shared<SequentialPredictorLocalDatasource>(bucket));
    }

    // Seeded, or keeping the mix's order. A pick that refilled its working copy without end
    // would hang the test binary: the shuffle fails the pick instead.
    std::shared_ptr<SequentialPredictorCubit> predictor(bool keepOrder = false) {
        // The engine and the counter are held by shared pointers so that copies of the lambda go
        // on using the same ones. The fixed seed makes a run repeatable.
        auto engine = std::make_shared<std::mt19937>(42);
        auto refills = std::make_shared<int>(0);
        auto shuffle = [engine, refills, keepOrder](std::vector<SongPtr>& s) {
            // The count covers the predictor's whole life and not a single pick, so a test with
            // very many picks would have to raise the limit.
            if (++*refills > 10000) {
                throw std::runtime_error("10000 refills: the pick does not end");
            }
            if (!keepOrder) {
                std::shuffle(s.begin(), s.end(), *engine);
            }
        };
        return std::make_shared<SequentialPredictorCubit>(repository, shuffle);
    }

    // Each pick changes the history and the balance between segments, so a second call carries on
    // from where the first one stopped.
    std::vector<std::int64_t> pickSegments(SequentialPredictorCubit& p, int count,
                                           DateTime t = at(10)) {
        std::vector<std::int64_t> segments;
        for (int i = 0; i < count; ++i) {
            segments.push_back(p.getNextSong(t)->segmentId);
        }
        return segments;
    }

    // Returns the raw text under the key the repository uses. After picks, call drain first, or
    // the latest history may not have been written yet.
    std::string storedHistory() { return run(bucket->get("sequential_predictor")); }

    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<SequentialPredictorRepository> repository;
};

TEST_F(SequentialPredictorTest, SegmentsFollowTheirTargetShares) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> percentages;  // one radio each, with segment 1, 2, ...
        std::vector<std::int64_t> expected;
    };
    // A segment below its target is chosen next. For 70/30, after 1 and 2 the shares are 50/50, so
    // 1 is due; after three picks they are 67/33 and 1 is still below 70; after four they are
    // 75/25 and 2 is due. When all are exactly on target, the first in the mix goes ahead.
    const std::vector<Case> cases = {
        {"70/30", {70, 30}, {1, 2, 1, 1, 2}},
        {"50/50", {50, 50}, {1, 2, 1, 2}},
        // Third pick: segment 1 is exactly at its 50, segment 3 below its 25.
        {"a segment at its target gives way", {50, 25, 25}, {1, 2, 3, 1, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<RadioPtr> radios;
        for (std::size_t i = 0; i < c.percentages.size(); ++i) {
            const auto id = static_cast<std::int64_t>(i + 1);
            // Twenty songs per segment are more than any case picks, so no segment runs out during
            // the check.
            radios.push_back(makeRadio(id, {makeSegment(id, makeSongs(id, 20))}, c.percentages[i]));
        }
        auto p = predictor();
        run(p->init(makeMix(1, radios)));
        EXPECT_EQ(pickSegments(*p, static_cast<int>(c.expected.size())), c.expected) << c.name;
    }
}

TEST_F(SequentialPredictorTest, InitWithANewMixDropsTheOldWorkingCopies) {
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(1, makeSongs(1, 20, 1000))})})));
    // This pick makes sure that a working copy for segment 1 is in use before the mix changes. The
    // old ids run from 1000 to 1019.
    EXPECT_LT(p->getNextSong(at(10))->id, 1020);
    // The same segment id in the new mix, with other songs.
    run(p->init(makeMix(2, {makeRadio(1, {makeSegment(1, makeSongs(1, 20, 5000))})})));
    // A copy kept under segment id 1 would show up here as an id below 1020.
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(p->getNextSong(at(10))->id, 5000) << "pick " << i;
    }
}

TEST_F(SequentialPredictorTest, ChangedCandidatesRestartTheBalancing) {
    auto p = predictor();
    // At 12:00 segment 2 hands over to segment 3 while segment 1 stays. The shares remain 70/30,
    // so what changes is just the set of candidates.
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(1, makeSongs(1, 20), "08", "20")}, 70),
                            makeRadio(2,
                                      {makeSegment(2, makeSongs(2, 20), "08", "12"),
                                       makeSegment(3, makeSongs(3, 20), "12", "20")},
                                      30)})));
    EXPECT_EQ(pickSegments(*p, 5, at(10)), (std::vector<std::int64_t>{1, 2, 1, 1, 2}));
    // Kept counts (1: 3, 2: 2) would give 1, 1, 3; fresh counts give 1, 3, 1.
    EXPECT_EQ(pickSegments(*p, 3, at(13)), (std::vector<std::int64_t>{1, 3, 1}));
}

TEST_F(SequentialPredictorTest, SmallSegmentsAndTheNoRepeatRule) {
    auto p = predictor();
    // Each segment has an hour of its own, so the time passed to getNextSong selects the size
    // being tested.
    auto one = makeSegment(1, makeSongs(1, 1), "08", "09");
    auto three = makeSegment(3, makeSongs(3, 3), "09", "10");
    auto two = makeSegment(2, makeSongs(2, 2), "10", "11");
    run(p->init(makeMix(1, {makeRadio(1, {one, three, two})})));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p->getNextSong(at(8, 30))->id, one->songs[0]->id) << "a lone song always plays";
    }
    // Starts with an id that no song here has, so the first comparison cannot fail by accident.
    std::int64_t previous = -1;
    for (int i = 0; i < 60; ++i) {
        const auto id = p->getNextSong(at(9, 30))->id;
        EXPECT_NE(id, previous) << "3 songs: the last one never comes straight back";
        previous = id;
    }
    // Within a round the two songs differ, so a song can follow itself just where one round ends
    // and the next begins. Sixty picks give many such places. The limits seen in these tests, 49
    // refused for 100 songs, 1 for 3 and 0 for 2, fit (n - 1) / 2 in whole numbers.
    bool repeated = false;
    previous = -1;
    for (int i = 0; i < 60; ++i) {
        const auto id = p->getNextSong(at(10, 30))->id;
        repeated = repeated || id == previous;
        previous = id;
    }
    EXPECT_TRUE(repeated) << "2 songs: no distance, so a song may follow itself";
}

TEST_F(SequentialPredictorTest, EachRoundPlaysEverySongOnce) {
    // Songs refused as too recent go to the end of the round rather than out of it.
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(1, makeSongs(1, 10))})})));
    std::map<std::int64_t, int> plays;
    // One hundred picks over ten songs make ten full rounds, hence the count of 10 for each song
    // below.
    for (int i = 0; i < 100; ++i) {
        ++plays[p->getNextSong(at(10))->id];
    }
    // Checked before the loop because a song that never played has no entry in the map, and the
    // loop would pass over it.
    ASSERT_EQ(plays.size(), 10u);
    for (const auto& [id, count] : plays) {
        EXPECT_EQ(count, 10) << "song " << id;
    }
}

TEST_F(SequentialPredictorTest, NoRepeatWindows) {
    constexpr std::int64_t silence = -1;
    struct Case {
        const char* name;
        std::vector<std::int64_t> songs;  // of segment 2, offered in this order
        std::vector<SongAppearance> history;
        std::int64_t expected;
    };
    // The songs are offered in ascending order without shuffling, so the expected id is the first
    // one that the history does not refuse.
    std::vector<std::int64_t> hundred;
    std::vector<SongAppearance> last49Here, last50Here, last49Elsewhere, last50Elsewhere;
    for (std::int64_t id = 0; id < 100; ++id) {
        hundred.push_back(id);
    }
    for (std::int64_t id = 0; id < 50; ++id) {
        last50Here.push_back({id, 2});
        last50Elsewhere.push_back({id, 1});
    }
    // Drops the newest entry, id 49, and not the oldest. Ids 0 to 48 remain, id 0 becomes the 49th
    // last and is refused, and the first song free to play is 49. With all 50 entries id 0 is the
    // 50th last and may play.
    last49Here.assign(last50Here.begin(), last50Here.end() - 1);
    last49Elsewhere.assign(last50Elsewhere.begin(), last50Elsewhere.end() - 1);
    // The last two rows hold segments in which each id was just heard from another segment.
    // Refilling would offer the same ids again, so the pick has to give up and return silence.
    const std::vector<Case> cases = {
        {"100 songs: the last 49 from this segment are refused", hundred, last49Here, 49},
        {"100 songs: the 50th last from this segment may play", hundred, last50Here, 0},
        {"100 songs: the last 49 from another segment are refused", hundred, last49Elsewhere, 49},
        {"100 songs: the 50th last from another segment may play", hundred, last50Elsewhere, 0},
        {"a song listed twice and just played is refused twice", {7, 7, 8}, {{7, 2}}, 8},
        {"the only id just played elsewhere", {7, 7, 7}, {{7, 1}}, silence},
        {"every id just played elsewhere", {7, 7, 8, 8, 8}, {{7, 1}, {8, 1}}, silence},
    };
    for (const auto& c : cases) {
        std::vector<SongPtr> songs;
        for (const auto id : c.songs) {
            songs.push_back(makeSong(id, 2));
        }
        // Entries are joined by line breaks with none at the end, the form in which the repository
        // reads its history.
        std::string stored;
        for (const auto& entry : c.history) {
            stored += (stored.empty() ? "" : "\n") + entry.toString();
        }
        // Must come before init, which is what reads the stored history. It also replaces what the
        // previous case left in the shared bucket.
        run(bucket->set("sequential_predictor", stored));
        auto p = predictor(/*keepOrder=*/true);
        run(p->init(makeMix(1, {makeRadio(1, {makeSegment(2, songs)})})));
        SongPtr song;
        try {
            song = p->getNextSong(at(10));
        } catch (const std::exception& e) {
            // The shuffle throws when a pick does not end. Catching it here names the failing case
            // and lets the remaining ones run.
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(song->id, c.expected) << c.name;
        EXPECT_EQ(song->isSilence(), c.expected == silence) << c.name;
    }
    // Lets the writes started by the picks finish before the fixture is torn down.
    drain();
}

TEST_F(SequentialPredictorTest, UnknownDayCodesAreWarnedOncePerCode) {
    // "Mon" is listed twice and the segment sits in two radios, which makes four mentions of it.
    // One warning per code is still expected, and "MO" is valid and gives none.
    auto segment = makeSegment(4, makeSongs(4, 3), "08", "20", {"MO", "Mon", "XX", "Mon"});
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {segment}), makeRadio(2, {segment})})));
    std::vector<std::string> warnings;
    for (const auto& line : logLines()) {
        if (line.find("[WARNING]") != std::string::npos &&
            line.find("unknown weekday code") != std::string::npos) {
            warnings.push_back(line);
        }
    }
    // An assertion and not an expectation, because the lines below index into the list. The
    // warnings follow the order in which the codes first appear.
    ASSERT_EQ(warnings.size(), 2u) << logText();
    EXPECT_NE(warnings[0].find("Segment 4 \"Segment 4\" lists the unknown weekday code \"Mon\""),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("code \"XX\""), std::string::npos) << warnings[1];
}

TEST_F(SequentialPredictorTest, SongHeardFromAnotherSegmentIsSkipped) {
    auto p = predictor(/*keepOrder=*/true);
    // Song 500 is in both segments; segment 2 offers it first.
    auto first = makeSegment(1, {makeSong(500, 1)}, "08", "09");
    auto second =
        makeSegment(2, {makeSong(500, 2), makeSong(501, 2), makeSong(502, 2)}, "09", "10");
    run(p->init(makeMix(1, {makeRadio(1, {first, second})})));
    // Puts song 500 into the history under segment 1. The rule goes by song id, so segment 2 then
    // passes over its own copy of 500 and offers 501 first.
    EXPECT_EQ(p->getNextSong(at(8, 30))->id, 500);
    const auto next = p->getNextSong(at(9, 30));
    EXPECT_EQ(next->id, 501);
    EXPECT_EQ(next->segmentId, 2);
    EXPECT_EQ(p->getNextSong(at(9, 30))->id, 502);
    EXPECT_EQ(p->getNextSong(at(9, 30))->id, 500) << "offered again after the refill";
}

TEST_F(SequentialPredictorTest, SilenceWhenNothingMayPlay) {
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(1, {}, "08", "09"),
                                          makeSegment(2, makeSongs(2, 5), "09", "10")})})));
    // No window covers 22:00, so there is no segment to choose and nothing to record.
    EXPECT_TRUE(p->getNextSong(at(22))->isSilence());
    EXPECT_TRUE(p->state().empty()) << "nothing on air: no history entry";

    // Here a segment is on air but has no songs. The silence counts as a pick and enters the
    // history with -1 for both song and segment.
    EXPECT_TRUE(p->getNextSong(at(8, 30))->isSilence());
    ASSERT_EQ(p->state().size(), 1u);
    EXPECT_EQ(p->state().back(), (SongAppearance{-1, -1}));
    drain();
    EXPECT_EQ(storedHistory(), "-1:-1");
}

TEST_F(SequentialPredictorTest, HistoryIsBoundedAndStored) {
    std::string full;
    // Fills the history exactly to its limit with entries 0:9, 1:9 and so on, so that each further
    // pick has to push one out.
    for (std::size_t i = 0; i < SequentialPredictorCubit::maxHistory; ++i) {
        full += (i ? "\n" : "") + std::to_string(i) + ":9";
    }
    run(bucket->set("sequential_predictor", full));
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(1, makeSongs(1, 200, 100000))})})));
    ASSERT_EQ(p->state().size(), SequentialPredictorCubit::maxHistory);
    // Two picks remove 0:9 and 1:9, which leaves 2:9 at the front.
    p->getNextSong(at(10));
    p->getNextSong(at(10));
    drain();
    EXPECT_EQ(p->state().size(), SequentialPredictorCubit::maxHistory);
    EXPECT_EQ(p->state().front(), (SongAppearance{2, 9})) << "the two oldest entries went";
    const std::string stored = storedHistory();
    // The stored text has no line break at the end, so there is one entry more than there are
    // breaks.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n') + 1,
              static_cast<std::ptrdiff_t>(SequentialPredictorCubit::maxHistory));
    // Searching backwards from position 0 can match at the very start alone, so this checks how
    // the text begins.
    EXPECT_EQ(stored.rfind("2:9\n", 0), 0u);
}

TEST_F(SequentialPredictorTest, RestoreSkipsMalformedLines) {
    // Between two good entries stand an empty line, one without a colon and one whose segment is
    // not a number. Each is skipped by itself, and the entries around them survive in order.
    run(bucket->set("sequential_predictor", "12:3\n\nbad\n7:x\n15:3"));
    const auto history = run(repository->restore());
    EXPECT_EQ(history, (std::vector<SongAppearance>{{12, 3}, {15, 3}}));
    EXPECT_NE(logText().find("\n parsing song: bad"), std::string::npos);
    EXPECT_NE(logText().find("restored 2 songs, last songId and segmentId 15:3"),
              std::string::npos);

    run(bucket->deleteKey("sequential_predictor"));
    EXPECT_TRUE(run(repository->restore()).empty()) << "no stored history is an empty one";
}

TEST_F(SequentialPredictorTest, TotalsAndMixId) {
    auto p = predictor();
    // There is no mix before init, and asking for its id is an error instead of a made-up value.
    EXPECT_THROW((void)p->mixId(), std::logic_error);
    run(p->init(makeMix(8, {makeRadio(1, {makeSegment(1, makeSongs(1, 4), "08", "20"),
                                          makeSegment(2, makeSongs(2, 6), "08", "20")})})));
    EXPECT_EQ(p->mixId(), 8);
    // The total counts the songs of segments playable at the clock's time, here 4 + 6.
    EXPECT_EQ(p->totalSongs(), 10) << "at 09:00 both segments are playable";
}

TEST(HistoryShares, RoundHalfAwayFromZero) {
    EXPECT_TRUE(getSequentialPredictorSegmentDataHistoryProportion({}).empty());
    // A total of 0 gives an empty result, which avoids dividing by zero.
    EXPECT_TRUE(getSequentialPredictorSegmentDataHistoryProportion({{1, 0}}).empty());
    // One of eight is 12.5 % and seven of eight is 87.5 %. Each share is rounded by itself, so
    // together they make 101; code using them must not rely on a sum of 100.
    EXPECT_EQ(getSequentialPredictorSegmentDataHistoryProportion({{1, 1}, {2, 7}}),
              (std::vector<SequentialPredictorSegmentData>{{1, 13}, {2, 88}}));  // 12.5, 87.5
    EXPECT_EQ(getSequentialPredictorSegmentDataHistoryProportion({{1, 2}, {2, 1}}),
              (std::vector<SequentialPredictorSegmentData>{{1, 67}, {2, 33}}));
}

}  // namespace
}  // namespace melvora
