// The schedule and the song choice on the Windows C runtime, whose local-time conversion
// refuses instants before 1970 and after the year 3000: segment windows are compared on
// 1 January 1970, and radio rules carry dates up to 9999 and back to 1900.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "content_fixtures.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "features/player/domain/repositories/sequential_predictor_repository.hpp"
#include "features/player/domain/utils/schedule_utils.hpp"
#include "support/event_loop_test.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/windows_local_time.hpp"

namespace melvora {
namespace {

using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSongs;
using testing::WindowsLocalTimeLimits;

class MemoryHistory : public SequentialPredictorRepository {
public:
    QCoro::Task<std::vector<SongAppearance>> restore() override { co_return stored; }
    QCoro::Task<> store(std::vector<SongAppearance> history) override {
        stored = std::move(history);
        co_return;
    }
    std::vector<SongAppearance> stored;
};

// One zone east of UTC, whose early hours of 1 January 1970 fall before the epoch, and one
// west of it. The zone and the limits are in force before the virtual clock starts.
class ScheduleOnWindowsRuntime : public testing::EventLoopTest,
                                 public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        EXPECT_GT(WindowsLocalTimeLimits::refused(), 0) << "the test never met the limits";
        EventLoopTest::TearDown();
    }

    // Monday 5 January 2026.
    static DateTime monday(int hour, int minute = 0, int second = 0, int millisecond = 0) {
        return DateTime::local(2026, 1, 5, hour, minute, second, millisecond);
    }

    // Night 23:59 to 00:30 (across midnight), early 00:30 to 08:00, day 08:00 to 23:59.
    static std::vector<SegmentPtr> windows() {
        return {makeSegment(1, makeSongs(1, 3), "23:59", "00:30"),
                makeSegment(2, makeSongs(2, 4), "00:30", "08:00"),
                makeSegment(3, makeSongs(3, 5), "08:00", "23:59")};
    }

    static std::set<std::int64_t> ids(const std::vector<SegmentPtr>& segments) {
        std::set<std::int64_t> result;
        for (const auto& segment : segments) {
            result.insert(segment->id);
        }
        return result;
    }

    testing::ScopedTimeZone zone_{GetParam()};
    WindowsLocalTimeLimits windows_;
};

struct WindowCase {
    int hour, minute, second, millisecond;
    // The segment valid then, and the one that counts (start excluded), 0 for none.
    std::int64_t valid;
    std::int64_t counted;
};

const std::vector<WindowCase> windowCases = {
    {0, 0, 0, 0, 1, 1},   {0, 29, 59, 999, 1, 1},  {0, 30, 0, 0, 2, 0},
    {0, 30, 0, 1, 2, 2},  {7, 59, 59, 999, 2, 2},  {8, 0, 0, 0, 3, 0},
    {8, 0, 0, 1, 3, 3},   {23, 58, 59, 999, 3, 3}, {23, 59, 0, 0, 1, 0},
    {23, 59, 0, 1, 1, 1}, {23, 59, 59, 999, 1, 1},
};

TEST_P(ScheduleOnWindowsRuntime, SegmentWindowsAtTheirEdges) {
    const auto segments = windows();
    const auto mix = makeMix(1, {makeRadio(1, segments)});
    for (const WindowCase& c : windowCases) {
        const DateTime t = monday(c.hour, c.minute, c.second, c.millisecond);
        std::set<std::int64_t> valid, counted;
        for (const auto& segment : segments) {
            if (validScheduleNow(*segment, t)) {
                valid.insert(segment->id);
            }
            if (validSchedule(*segment, t, *mix)) {
                counted.insert(segment->id);
            }
        }
        EXPECT_EQ(valid, std::set<std::int64_t>{c.valid}) << t.toString();
        EXPECT_EQ(counted, c.counted ? std::set<std::int64_t>{c.counted} : std::set<std::int64_t>{})
            << t.toString();
        EXPECT_EQ(ids(validSegments(*mix->radios[0], t)), std::set<std::int64_t>{c.valid})
            << t.toString();
    }
}

// A radio without end date (until 9999) and one whose rule starts in 1900 share the air.
TEST_P(ScheduleOnWindowsRuntime, RadiosWithDatesFarFromTodayAreOnAir) {
    auto segments = windows();
    const auto mix =
        makeMix(1, {makeRadio(1, segments, 50, "FREQ=DAILY;UNTIL=99991231T235959"),
                    makeRadio(2, {makeSegment(4, makeSongs(4, 2), "09:00", "12:00")}, 50,
                              "DTSTART=19000101T000000;FREQ=HOURLY;BYHOUR=9,10,11,12")});
    using Shares = std::vector<SequentialPredictorSegmentData>;
    // Alone on air, the 50 % radio's share is doubled.
    EXPECT_EQ(getSequentialPredictionSegmentDataFromMix(*mix, monday(0, 30)), (Shares{{2, 100}}));
    EXPECT_EQ(getSequentialPredictionSegmentDataFromMix(*mix, monday(10, 30, 0, 250)),
              (Shares{{3, 50}, {4, 50}}));
    EXPECT_EQ(getSequentialPredictionSegmentDataFromMix(*mix, monday(23, 59, 30)),
              (Shares{{1, 100}}));
    // The clock shows 09:00: the day segment and the morning one count.
    EXPECT_EQ(ids(validScheduleSegments(*mix, monday(10, 30))), (std::set<std::int64_t>{3, 4}));
}

TEST_P(ScheduleOnWindowsRuntime, ThePredictorPicksFromTheWindowOnAir) {
    const auto mix = makeMix(1, {makeRadio(1, windows(), 100, "FREQ=DAILY;UNTIL=99991231T235959")});
    SequentialPredictorCubit predictor(std::make_shared<MemoryHistory>());
    run(predictor.init(mix));
    for (const auto& [t, segment] : {std::pair{monday(0, 30), 2}, std::pair{monday(8), 3},
                                     std::pair{monday(23, 59), 1}, std::pair{monday(0, 15), 1}}) {
        const SongPtr song = predictor.getNextSong(t);
        EXPECT_EQ(song->segmentId, segment) << t.toString();
    }
    // The clock shows 09:00: the day segment's five songs.
    EXPECT_EQ(predictor.totalSongs(), 5);
}

INSTANTIATE_TEST_SUITE_P(Zones, ScheduleOnWindowsRuntime,
                         ::testing::Values("Europe/Madrid", "America/New_York"));

}  // namespace
}  // namespace melvora
