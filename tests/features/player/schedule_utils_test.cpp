/*
 * Pins down which segments and radios of a mix are on air at a given moment and what share each
 * segment receives. The rules build on each other: a segment's time window and weekdays, a radio's
 * recurrence rule, then priority and the presence of songs, and finally the split of radio
 * percentages into segment proportions. The schedule checks pass their moment explicitly, while
 * the tests of today and the current minute move the virtual clock. Results are mostly compared by
 * segment id.
 */
#include <gtest/gtest.h>

#include <limits>

#include "content_fixtures.hpp"
#include "features/common/rrule/rrule.hpp"
#include "features/player/domain/utils/schedule_utils.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;

// The virtual clock starts on Monday 5 January 2026 at 09:00.
class ScheduleTest : public testing::EventLoopTest {
protected:
    static DateTime monday(int h, int m = 0, int s = 0, int ms = 0) {
        return DateTime::local(2026, 1, 5, h, m, s, ms);
    }
    // One song is enough for a segment to count as having music; an empty list makes it silent.
    static std::vector<SongPtr> songs(std::int64_t segmentId, int count = 1) {
        return testing::makeSongs(segmentId, count);
    }
    // Keeps the order of the segments, so the comparisons below also check in which order they are
    // returned.
    static std::vector<std::int64_t> ids(const std::vector<SegmentPtr>& segments) {
        std::vector<std::int64_t> result;
        for (const auto& s : segments) {
            result.push_back(s->id);
        }
        return result;
    }
};

TEST_F(ScheduleTest, DayCodesFollowTheWeekdays) {
    std::vector<std::string_view> codes;
    // 5 January 2026 is a Monday, so days 5 to 11 run through one whole week up to Sunday.
    for (int day = 5; day <= 11; ++day) {
        codes.push_back(dayAcronym(DateTime::local(2026, 1, day, 12)));
    }
    EXPECT_EQ(codes, (std::vector<std::string_view>{"MO", "TU", "WE", "TH", "FR", "SA", "SU"}));
    // Codes are case-sensitive, so "mo" is unknown although "MO" is not. Each unknown code is
    // reported once, in order of first appearance.
    EXPECT_EQ(unknownDayCodes(*makeSegment(1, songs(1), "08", "20", {"MO", "mo", "XX", "mo"})),
              (std::vector<std::string>{"mo", "XX"}));
    // Moves a time of day onto 1 January 1970, giving times a common date for comparison.
    // Milliseconds survive (250) and microseconds are cut off (999).
    EXPECT_EQ(oneOneSeventy(DateTime::local(2026, 1, 5, 8, 30, 15, 250, 999)),
              DateTime::local(1970, 1, 1, 8, 30, 15, 250));
}

TEST_F(ScheduleTest, WindowBoundsAndWeekdays) {
    auto segment = makeSegment(1, songs(1), "08:00", "12:00");
    auto mix = makeMix(1, {makeRadio(1, {segment})});
    struct Case {
        DateTime t;
        bool now;
        bool counting;
    };
    // The two checks differ at the start of the window: validScheduleNow includes it and
    // validSchedule does not. At 08:00:00.000 the first is true and the second false, and one
    // millisecond later both are true. Both exclude the end, so 12:00 is already outside.
    const std::vector<Case> cases = {
        {monday(8), true, false},
        {monday(8, 0, 0, 1), true, true},
        {monday(11, 59, 59, 999), true, true},
        {monday(12), false, false},
        {monday(7, 59, 59, 999), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validScheduleNow(*segment, c.t), c.now) << c.t.toString();
        EXPECT_EQ(validSchedule(*segment, c.t, *mix), c.counting) << c.t.toString();
        // The mix-wide list follows the stricter check, so it is empty at exactly 08:00.
        EXPECT_EQ(validScheduleSegments(*mix, c.t).size(), c.counting ? 1u : 0u)
            << "mix-wide count at " << c.t.toString();
    }
    auto mondayOnly = makeSegment(2, songs(2), "00:00", "23:59", {"MO"});
    EXPECT_TRUE(validScheduleNow(*mondayOnly, monday(10)));
    EXPECT_FALSE(validScheduleNow(*mondayOnly, DateTime::local(2026, 1, 6, 10)));
    // 09:00 lies inside the segment's window, so the exception comes from the mix having no radios
    // and not from the time.
    EXPECT_THROW(validSchedule(*segment, monday(9), *makeMix(2, {})), std::out_of_range);
}

TEST_F(ScheduleTest, WindowsCrossingMidnight) {
    // An end earlier than the start means that the window runs on into the next morning: 22:00 and
    // 01:59:59.999 are inside, 02:00 and noon are outside.
    auto night = makeSegment(1, songs(1), "22:00", "02:00");
    EXPECT_TRUE(validScheduleNow(*night, monday(22)));
    EXPECT_TRUE(validScheduleNow(*night, monday(1, 59, 59, 999)));
    EXPECT_FALSE(validScheduleNow(*night, monday(2)));
    EXPECT_FALSE(validScheduleNow(*night, monday(12)));
    EXPECT_FALSE(validScheduleNow(*makeSegment(2, songs(2), "09:00", "09:00"), monday(9)))
        << "a window whose start equals its end is never valid";
}

TEST_F(ScheduleTest, PriorityAndSilenceInsideARadio) {
    auto a = makeSegment(1, songs(1), "08", "20", {}, 5);
    auto b = makeSegment(2, songs(2), "08", "20", {}, 5);
    auto low = makeSegment(3, songs(3), "08", "20", {}, 3);
    EXPECT_EQ(ids(validSegments(*makeRadio(1, {a, b, low}), monday(10))),
              (std::vector<std::int64_t>{1, 2}));

    // Among segments of equal priority a silent one is dropped as long as another has songs.
    auto silentB = makeSegment(2, {}, "08", "20", {}, 5);
    EXPECT_EQ(ids(validSegments(*makeRadio(1, {a, silentB, low}), monday(10))),
              (std::vector<std::int64_t>{1}));

    // Priority is settled before silence. The low segment has music, but its 3 already lost
    // against 5, so it does not step in for the two silent ones.
    auto silentA = makeSegment(1, {}, "08", "20", {}, 5);
    EXPECT_EQ(ids(validSegments(*makeRadio(1, {silentA, silentB, low}), monday(10))),
              (std::vector<std::int64_t>{1, 2}))
        << "when all have no songs, all stay";
    EXPECT_TRUE(getHighestPrioritySegments({}).empty());
}

TEST_F(ScheduleTest, SilentRadiosGiveWayToMusic) {
    auto withMusic = makeRadio(1, {makeSegment(1, songs(1))}, 50);
    auto silent = makeRadio(2, {makeSegment(2, {})}, 50);
    auto onAir = currentScheduledRadios({withMusic, silent}, monday(10));
    ASSERT_EQ(onAir.size(), 1u);
    EXPECT_EQ(onAir[0], withMusic);

    auto alsoSilent = makeRadio(3, {makeSegment(3, {})}, 50);
    // With no music on any candidate there is nothing to prefer, so both silent radios stay and
    // keep their 50 % each.
    EXPECT_EQ(currentScheduledRadios({silent, alsoSilent}, monday(10)).size(), 2u);
    const auto shares =
        getSequentialPredictionSegmentDataFromMix(*makeMix(1, {silent, alsoSilent}), monday(10));
    EXPECT_EQ(shares, (std::vector<SequentialPredictorSegmentData>{{2, 50}, {3, 50}}));
}

TEST_F(ScheduleTest, RadioRulesDecideWhatIsOnAir) {
    auto weekend = makeRadio(1, {makeSegment(1, songs(1))}, 100, "FREQ=DAILY;BYDAY=SA,SU");
    const DateTime wednesday = DateTime::local(2026, 1, 7, 10);
    // The segment's window would allow 10:00 on any day, so it is the radio's BYDAY rule that
    // keeps Wednesday off air and lets Saturday through.
    EXPECT_TRUE(currentScheduledRadios({weekend}, wednesday).empty());
    EXPECT_EQ(currentScheduledRadios({weekend}, DateTime::local(2026, 1, 10, 10)).size(), 1u);
    // The stray semicolon at the end makes the rule invalid. The error reaches the caller; the
    // radio is not quietly treated as off air.
    auto broken = makeRadio(2, {makeSegment(2, songs(2))}, 100, "FREQ=DAILY;");
    EXPECT_THROW(currentScheduledRadios({broken}, monday(10)), std::exception);
}

TEST_F(ScheduleTest, ShareFactors) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, int>> radios;  // percentage, valid segments
        std::vector<std::int64_t> offAir;                  // percentages of radios off air
        std::vector<std::int64_t> expected;
        bool silent = false;  // the valid segments have no songs
    };
    // Shares are scaled by a whole-number factor, 100 divided by the sum of the percentages on
    // air. 30/20 sums to 50, factor 2, giving 60/40; 40/30 sums to 70, factor 1, and stays; 70/50
    // sums to 120, factor 0, giving 0/0. A radio's share is divided among its segments, so 60 over
    // two gives 30 each. If the sum is 0, every radio of the mix gets an equal part, off air or
    // not: 100 / 4 = 25, and 25 / 2 = 12 for two segments.
    const std::vector<Case> cases = {
        {"60/40", {{60, 2}, {40, 1}}, {}, {30, 30, 40}},
        {"30/20", {{30, 1}, {20, 1}}, {}, {60, 40}},
        {"40/30", {{40, 1}, {30, 1}}, {}, {40, 30}},
        {"50/50", {{50, 1}, {50, 1}}, {}, {50, 50}},
        {"100/0", {{100, 1}, {0, 1}}, {}, {100}},
        {"70/50", {{70, 1}, {50, 1}}, {}, {0, 0}},
        {"0/0 of four", {{0, 1}, {0, 2}}, {0, 0}, {25, 12, 12}},
        {"silence beside a radio off air", {{50, 1}}, {50}, {100}, true},
        // Weights from the server beyond any sense: saturated, never wrapped.
        {"max/max", {{max, 1}, {max, 1}}, {}, {0, 0}},
        {"min/min", {{min, 1}, {min, 1}}, {}, {0, 0}},
        {"max/1-max", {{max, 1}, {1 - max, 1}}, {}, {max, min}},
        {"max/1/min sums to 0", {{max, 1}, {1, 1}, {min, 1}}, {}, {33, 33, 33}},
    };
    for (const auto& c : cases) {
        std::vector<RadioPtr> radios;
        std::int64_t nextId = 1;
        for (const auto& [percentage, segmentCount] : c.radios) {
            std::vector<SegmentPtr> segments;
            // nextId advances with each segment, so segment ids stay unique across the radios of a
            // case.
            for (int i = 0; i < segmentCount; ++i, ++nextId) {
                segments.push_back(
                    makeSegment(nextId, c.silent ? std::vector<SongPtr>{} : songs(nextId)));
            }
            radios.push_back(makeRadio(nextId, segments, percentage));
        }
        for (const auto percentage : c.offAir) {
            // The window from 01:00 to 02:00 misses the 10:00 used below, so this radio belongs to
            // the mix without being on air.
            radios.push_back(
                makeRadio(nextId, {makeSegment(nextId, songs(nextId), "01", "02")}, percentage));
            ++nextId;
        }
        std::vector<std::int64_t> proportions;
        for (const auto& share :
             getSequentialPredictionSegmentDataFromMix(*makeMix(1, radios), monday(10))) {
            proportions.push_back(share.proportion);
        }
        EXPECT_EQ(proportions, c.expected) << c.name;
    }
    EXPECT_THROW(getSequentialPredictionSegmentDataFromMix(*makeMix(1, {}), monday(10)),
                 std::invalid_argument);
}

TEST_F(ScheduleTest, MixWideCountingKeepsTheHighestPriorityWithMusic) {
    auto high = makeSegment(1, songs(1, 3), "08", "20", {}, 5);
    auto highSilent = makeSegment(2, {}, "08", "20", {}, 5);
    auto low = makeSegment(3, songs(3), "08", "20", {}, 1);
    // Has the highest priority, 9, but its radio plays on Saturdays and the test asks about a
    // Monday, so that 9 must not push out the others.
    auto offAir = makeSegment(4, songs(4), "08", "20", {}, 9);
    auto mix = makeMix(1, {makeRadio(1, {high, highSilent}), makeRadio(2, {low}),
                           makeRadio(3, {offAir}, 0, "FREQ=DAILY;BYDAY=SA")});
    // Priorities are compared across radios here: segment 3 loses with 1 against 5 although it is
    // the sole segment of its own radio. Segment 2 ties at 5 but is silent.
    EXPECT_EQ(ids(validScheduleSegments(*mix, monday(10))), (std::vector<std::int64_t>{1}));

    auto onlySilent = makeMix(2, {makeRadio(1, {makeSegment(5, {}, "08", "20")})});
    EXPECT_EQ(ids(validScheduleSegments(*onlySilent, monday(10))), (std::vector<std::int64_t>{5}));
}

TEST_F(ScheduleTest, TodayAndCurrentMinuteFollowTheClock) {
    // Half past the minute, so the checks below cover moments both before and after the clock's
    // own time within the same minute.
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 15, 30));
    EXPECT_TRUE(isCurrentMinute(DateTime::local(2026, 1, 5, 10, 15)));
    EXPECT_TRUE(isCurrentMinute(DateTime::local(2026, 1, 5, 10, 15, 59, 999)));
    EXPECT_FALSE(isCurrentMinute(DateTime::local(2026, 1, 5, 10, 16)));
    EXPECT_FALSE(isCurrentMinute(DateTime::local(2026, 1, 5, 10, 15).toUtc()))
        << "the start of the minute must also be of the same kind";
    EXPECT_TRUE(isToday(DateTime::local(2026, 1, 5)));
    EXPECT_TRUE(isToday(DateTime::local(2026, 1, 5, 23, 59, 59, 999)));
    EXPECT_FALSE(isToday(DateTime::local(2026, 1, 6)));
}

}  // namespace
}  // namespace melvora
