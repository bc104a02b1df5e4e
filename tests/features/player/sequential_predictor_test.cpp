#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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
    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        bucket = openBucket("history");
        repository = std::make_shared<SequentialPredictorRepositoryImplementation>(
            std::make_shared<SequentialPredictorLocalDatasource>(bucket));
    }

    std::shared_ptr<SequentialPredictorCubit> predictor(bool keepOrder = false) {
        SequentialPredictorCubit::Shuffle shuffle;
        if (keepOrder) {
            shuffle = [](std::vector<SongPtr>&) {};
        } else {
            auto engine = std::make_shared<std::mt19937>(42);
            shuffle = [engine](std::vector<SongPtr>& s) {
                std::shuffle(s.begin(), s.end(), *engine);
            };
        }
        return std::make_shared<SequentialPredictorCubit>(repository, shuffle);
    }

    std::vector<std::int64_t> pickSegments(SequentialPredictorCubit& p, int count,
                                           DateTime t = at(10)) {
        std::vector<std::int64_t> segments;
        for (int i = 0; i < count; ++i) {
            segments.push_back(p.getNextSong(t)->segmentId);
        }
        return segments;
    }

    std::string storedHistory() { return run(bucket->get("sequential_predictor")); }

    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<SequentialPredictorRepository> repository;
};

TEST_F(SequentialPredictorTest, SegmentsFollowTheirTargetShares) {
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(70, makeSongs(70, 20))}, 70),
                            makeRadio(2, {makeSegment(30, makeSongs(30, 20))}, 30)})));
    EXPECT_EQ(pickSegments(*p, 5), (std::vector<std::int64_t>{70, 30, 70, 70, 30}));

    auto even = predictor();
    run(even->init(makeMix(2, {makeRadio(1, {makeSegment(1, makeSongs(1, 20))}, 50),
                               makeRadio(2, {makeSegment(2, makeSongs(2, 20))}, 50)})));
    EXPECT_EQ(pickSegments(*even, 4), (std::vector<std::int64_t>{1, 2, 1, 2}));
}

TEST_F(SequentialPredictorTest, ChangedCandidatesRestartTheBalancing) {
    auto p = predictor();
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
    auto one = makeSegment(1, makeSongs(1, 1), "08", "09");
    auto three = makeSegment(3, makeSongs(3, 3), "09", "10");
    auto two = makeSegment(2, makeSongs(2, 2), "10", "11");
    run(p->init(makeMix(1, {makeRadio(1, {one, three, two})})));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p->getNextSong(at(8, 30))->id, one->songs[0]->id) << "a lone song always plays";
    }
    std::int64_t previous = -1;
    for (int i = 0; i < 60; ++i) {
        const auto id = p->getNextSong(at(9, 30))->id;
        EXPECT_NE(id, previous) << "3 songs: the last one never comes straight back";
        previous = id;
    }
    bool repeated = false;
    previous = -1;
    for (int i = 0; i < 60; ++i) {
        const auto id = p->getNextSong(at(10, 30))->id;
        repeated = repeated || id == previous;
        previous = id;
    }
    EXPECT_TRUE(repeated) << "2 songs: no distance, so a song may follow itself";
}

TEST_F(SequentialPredictorTest, SongHeardFromAnotherSegmentIsSkipped) {
    auto p = predictor(/*keepOrder=*/true);
    // Song 500 is in both segments; segment 2 offers it first.
    auto first = makeSegment(1, {makeSong(500, 1)}, "08", "09");
    auto second =
        makeSegment(2, {makeSong(500, 2), makeSong(501, 2), makeSong(502, 2)}, "09", "10");
    run(p->init(makeMix(1, {makeRadio(1, {first, second})})));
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
    EXPECT_TRUE(p->getNextSong(at(22))->isSilence());
    EXPECT_TRUE(p->state().empty()) << "nothing on air: no history entry";

    EXPECT_TRUE(p->getNextSong(at(8, 30))->isSilence());
    ASSERT_EQ(p->state().size(), 1u);
    EXPECT_EQ(p->state().back(), (SongAppearance{-1, -1}));
    drain();
    EXPECT_EQ(storedHistory(), "-1:-1");
}

TEST_F(SequentialPredictorTest, HistoryIsBoundedAndStored) {
    std::string full;
    for (std::size_t i = 0; i < SequentialPredictorCubit::maxHistory; ++i) {
        full += (i ? "\n" : "") + std::to_string(i) + ":9";
    }
    run(bucket->set("sequential_predictor", full));
    auto p = predictor();
    run(p->init(makeMix(1, {makeRadio(1, {makeSegment(1, makeSongs(1, 200, 100000))})})));
    ASSERT_EQ(p->state().size(), SequentialPredictorCubit::maxHistory);
    p->getNextSong(at(10));
    p->getNextSong(at(10));
    drain();
    EXPECT_EQ(p->state().size(), SequentialPredictorCubit::maxHistory);
    EXPECT_EQ(p->state().front(), (SongAppearance{2, 9})) << "the two oldest entries went";
    const std::string stored = storedHistory();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n') + 1,
              static_cast<std::ptrdiff_t>(SequentialPredictorCubit::maxHistory));
    EXPECT_EQ(stored.rfind("2:9\n", 0), 0u);
}

TEST_F(SequentialPredictorTest, RestoreSkipsMalformedLines) {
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
    EXPECT_THROW((void)p->mixId(), std::logic_error);
    run(p->init(makeMix(8, {makeRadio(1, {makeSegment(1, makeSongs(1, 4), "08", "20"),
                                          makeSegment(2, makeSongs(2, 6), "08", "20")})})));
    EXPECT_EQ(p->mixId(), 8);
    EXPECT_EQ(p->totalSongs(), 10) << "at 09:00 both segments are playable";
}

TEST(HistoryShares, RoundHalfAwayFromZero) {
    EXPECT_TRUE(getSequentialPredictorSegmentDataHistoryProportion({}).empty());
    EXPECT_TRUE(getSequentialPredictorSegmentDataHistoryProportion({{1, 0}}).empty());
    EXPECT_EQ(getSequentialPredictorSegmentDataHistoryProportion({{1, 1}, {2, 7}}),
              (std::vector<SequentialPredictorSegmentData>{{1, 13}, {2, 88}}));  // 12.5, 87.5
    EXPECT_EQ(getSequentialPredictorSegmentDataHistoryProportion({{1, 2}, {2, 1}}),
              (std::vector<SequentialPredictorSegmentData>{{1, 67}, {2, 33}}));
}

}  // namespace
}  // namespace melvora
