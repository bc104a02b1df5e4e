// A whole day of a realistic zone (Monday 09:00 to Tuesday 09:00) on the virtual clock,
// asking for a song every three minutes, checked the way the zone's programmer would.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "content_fixtures.hpp"
#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/player/domain/utils/schedule_utils.hpp"
#include "support/bucket_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;
using testing::makeSongs;

struct Pick {
    DateTime at;
    SongPtr song;
    std::vector<SequentialPredictorSegmentData> candidates;
};

class ZoneDaySimulation : public testing::BucketTest {
protected:
    static MixPtr zone() {
        // Main radio, 60 %: opening, afternoon, late night across midnight, closed (silence).
        auto main = makeRadio(1,
                              {makeSegment(11, makeSongs(11, 30), "08:00", "14:00"),
                               makeSegment(12, makeSongs(12, 30), "14:00", "22:00"),
                               makeSegment(13, makeSongs(13, 10), "22:00", "02:00"),
                               makeSegment(14, {}, "02:00", "08:00")},
                              60, "FREQ=DAILY");
        // Pop radio, 40 %, with a lunchtime promotion that outranks it; song 11005 of the
        // main radio is also in the promotion.
        auto promo = makeSongs(22, 4);
        promo.push_back(makeSong(11005, 22));
        auto pop = makeRadio(2,
                             {makeSegment(21, makeSongs(21, 25), "08:00", "20:00", {}, 1),
                              makeSegment(22, promo, "12:00", "13:00", {}, 5)},
                             40, "");
        // Weekend radio: off air on a Monday.
        auto weekend = makeRadio(3, {makeSegment(31, makeSongs(31, 20), "00:00", "23:59")}, 0,
                                 "FREQ=DAILY;BYDAY=SA,SU");
        return makeMix(1, {main, pop, weekend});
    }

    std::vector<Pick> playDay(const MixPtr& mix) {
        auto repository = std::make_shared<SequentialPredictorRepositoryImplementation>(
            std::make_shared<SequentialPredictorLocalDatasource>(openBucket("history")));
        auto engine = std::make_shared<std::mt19937>(7);
        SequentialPredictorCubit predictor(repository, [engine](std::vector<SongPtr>& songs) {
            std::shuffle(songs.begin(), songs.end(), *engine);
        });
        run(predictor.init(mix));
        std::vector<Pick> picks;
        const DateTime end = virtualClock().now() + 24h;
        while (virtualClock().now() < end) {
            const DateTime now = virtualClock().now();
            picks.push_back({now, predictor.getNextSong(now),
                             getSequentialPredictionSegmentDataFromMix(*mix, now)});
            virtualClock().advance(3min);
        }
        return picks;
    }
};

TEST_F(ZoneDaySimulation, SharesRepeatsAndSilenceOverADay) {
    const auto mix = zone();
    const auto picks = playDay(mix);
    ASSERT_EQ(picks.size(), 480u);

    // Silence exactly while only the closed segment is on air.
    for (const auto& pick : picks) {
        const int hour = pick.at.hour();
        const bool closed = hour >= 2 && hour < 8;
        EXPECT_EQ(pick.song->isSilence(), closed) << pick.at.toString();
        EXPECT_NE(pick.song->segmentId, 31) << "the weekend radio is off air";
    }

    // Within every stretch of unchanged candidates, each segment stays near its target.
    std::size_t start = 0;
    int checkedStretches = 0;
    while (start < picks.size()) {
        std::size_t end = start;
        while (end < picks.size() && picks[end].candidates == picks[start].candidates) {
            ++end;
        }
        const auto& targets = picks[start].candidates;
        if (end - start >= 20 && targets.size() > 1) {
            ++checkedStretches;
            std::int64_t targetTotal = 0;
            for (const auto& t : targets) {
                targetTotal += t.proportion;
            }
            std::map<std::int64_t, int> counts;
            for (std::size_t i = start; i < end; ++i) {
                ++counts[picks[i].song->segmentId];
            }
            for (const auto& t : targets) {
                const double actual = 100.0 * counts[t.segmentId] / double(end - start);
                const double wanted = 100.0 * t.proportion / double(targetTotal);
                EXPECT_NEAR(actual, wanted, 6.0)
                    << "segment " << t.segmentId << " from " << picks[start].at.toString();
            }
        }
        start = end;
    }
    EXPECT_GE(checkedStretches, 3) << "opening, lunchtime promotion and afternoon";

    // No song comes back within its segment's distance, from this segment or another.
    std::map<std::int64_t, std::size_t> segmentSize;
    for (const auto& segment : allSegments(*mix)) {
        segmentSize[segment->id] = segment->songs.size();
    }
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const auto& song = picks[i].song;
        if (song->isSilence()) {
            continue;
        }
        const std::size_t distance = segmentSize[song->segmentId] * 49 / 100;
        // Different segment: the last `distance` picks of any segment.
        for (std::size_t back = 1; back <= distance && back <= i; ++back) {
            const auto& earlier = picks[i - back].song;
            EXPECT_FALSE(earlier->id == song->id && earlier->segmentId != song->segmentId)
                << "song " << song->id << " at " << picks[i].at.toString();
        }
        // Same segment: the last `distance` picks from this segment.
        std::size_t seen = 0;
        for (std::size_t j = i; j-- > 0 && seen < distance;) {
            if (picks[j].song->segmentId == song->segmentId) {
                ++seen;
                EXPECT_NE(picks[j].song->id, song->id)
                    << "song " << song->id << " repeated at " << picks[i].at.toString();
            }
        }
    }
}

}  // namespace
}  // namespace melvora
