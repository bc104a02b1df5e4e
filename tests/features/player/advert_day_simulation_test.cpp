// Days with adverts every 15 minutes on the virtual clock, the real scheduler feeding the
// real playback engine over the fake player, in Madrid across both daylight-saving changes.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "support/fake_announcement_repository.hpp"
#include "support/scoped_time_zone.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeTrack;

constexpr Microseconds advertLength = 20s;

// The id is the file name because the test later reads it back from the location the player
// reports.
std::string advertUrl(std::int64_t id) {
    return "https://files.example/adverts/" + std::to_string(id) + ".mp3";
}

Advert advert(std::int64_t id) {
    return Advert{.id = id,
                  .path = advertUrl(id),
                  .name = "Advert " + std::to_string(id),
                  .description = "",
                  .dateStart = std::nullopt,
                  .dateEnd = std::nullopt};
}

// One announcement of the zone and the minutes of the hour at which it is due.
struct Plan {
    Announcement announcement;
    // Repeats the interval of the announcement's rule as a plain number, from which the expected
    // timetable is computed without using the scheduler's rule parsing. It must be changed
    // together with the rule.
    int everyMinutes;
};

struct ChangeDay {
    const char* name;
    int month;
    int day;
};

// Each parameter is one day on which the clocks change. Madrid's clocks jump from 02:00 to 03:00
// in March and go back from 03:00 to 02:00 in October.
class AdvertDaySimulation : public testing::AudioHandlerTest,
                            public ::testing::WithParamInterface<ChangeDay> {
protected:
    // Set before the fixture's clock is made, so every local time is Madrid's.
    testing::ScopedTimeZone zone{"Europe/Madrid"};

    // Five announcements that differ in interval, type and priority. The test relies on the
    // numbering: an advert's id is its announcement's id times ten plus one, and only announcement
    // 1 has a second advert, to show rotation. The three spellings of "other" must all be treated
    // alike, and announcement 4 is silent on the excluded day.
    std::vector<Plan> plans(const DateTime& excludedDay) const {
        auto make = [](std::int64_t id, std::string rule, std::string type, bool priority,
                       std::vector<Advert> adverts, std::vector<DateTime> exdate = {}) {
            return Announcement{.id = id,
                                .name = "Announcement " + std::to_string(id),
                                .rrule = std::move(rule),
                                .exdate = std::move(exdate),
                                .type = std::move(type),
                                .priority = priority,
                                .createdAt = DateTime::utc(2026, 1, 1),
                                .updatedAt = DateTime::utc(2026, 1, 1),
                                .adverts = std::move(adverts)};
        };
        return {
            {make(1, "FREQ=MINUTELY;INTERVAL=15", "spot", false, {advert(11), advert(12)}), 15},
            {make(2, "FREQ=MINUTELY;INTERVAL=20", "Other", true, {advert(21)}), 20},
            {make(3, "FREQ=HOURLY", "spot", true, {advert(31)}), 60},
            {make(4, "FREQ=MINUTELY;INTERVAL=15", "other", false, {advert(41)},
                  {DateTime::parse("2026-01-01"), excludedDay}),
             15},
            {make(5, "FREQ=MINUTELY;INTERVAL=30", "OTHER", false, {advert(51)}), 30},
        };
    }
};

// One entry of the expected timetable. It says whether the list may cut the current song, which is
// decided by its first announcement.
struct DueMinute {
    DateTime minute;
    bool interrupts;
    std::vector<std::int64_t> announcementIds;  // in the order they must play
};

// Builds the expected timetable independently, runs the scheduler and engine through about 26
// hours, then walks the timetable and the recorded plays side by side with one cursor.
TEST_P(AdvertDaySimulation, EveryDueAdvertPlaysOnceInOrderAndInTime) {
    const ChangeDay change = GetParam();
    // Starting ten seconds into 22:30 makes 22:31 the first whole minute ahead, which is where the
    // expected timetable begins.
    const DateTime start = DateTime::local(2026, change.month, change.day - 1, 22, 30, 10);
    const DateTime end = DateTime::local(2026, change.month, change.day + 1, 0, 40);
    virtualClock().advanceTo(start);

    // Gives "2026-03-29" or "2026-10-25". Only the month is padded, so a day used here needs two
    // digits.
    const auto zonePlans =
        plans(DateTime::parse(std::to_string(2026) + (change.month < 10 ? "-0" : "-") +
                              std::to_string(change.month) + "-" + std::to_string(change.day)));
    auto repository = std::make_shared<testing::FakeAnnouncementRepository>();
    for (const auto& plan : zonePlans) {
        repository->announcements.push_back(plan.announcement);
    }
    auto scheduler = std::make_shared<AnnouncementCubit>(repository);
    // The scheduler's stream takes the place of the fixture's adverts before playback starts, and
    // init() comes last, once the advert lengths are known to the player.
    adverts = scheduler->scheduledAdvertStream();
    startPlaying();
    for (const auto& plan : zonePlans) {
        for (const auto& a : plan.announcement.adverts) {
            player->setTrack(a.path, FakeTrack::ofLength(advertLength));
        }
    }
    run(scheduler->init());

    // What is due, from the wall clock alone: each reading of a minute once (the repeated
    // hour's second pass is not a new minute), never midnight itself, nothing of the
    // excluded announcement on the change day.
    std::vector<DueMinute> expected;
    // In October the minutes from 02:00 to 02:59 come round twice with the same fields, and the
    // failed insert drops the second pass. In March those readings do not occur at all.
    std::set<std::tuple<int, int, int, int, int>> seen;
    for (DateTime m = DateTime::local(2026, change.month, change.day - 1, 22, 31); m < end;
         m = m + 60s) {
        const auto f = m.fields();
        if (!seen.insert({f.year, f.month, f.day, f.hour, f.minute}).second) {
            continue;
        }
        if (f.hour == 0 && f.minute == 0) {
            continue;
        }
        const bool onChangeDay = f.day == change.day;
        std::vector<std::pair<int, std::int64_t>> ranked;
        for (const auto& plan : zonePlans) {
            const auto& a = plan.announcement;
            // Minutes are counted from midnight: 09:40 is 580, divisible by 20 but not by 15, 30
            // or 60, so only announcement 2 is due.
            if ((f.hour * 60 + f.minute) % plan.everyMinutes != 0 || (a.id == 4 && onChangeDay)) {
                continue;
            }
            const bool waits = a.type == "other" || a.type == "Other" || a.type == "OTHER";
            // Lower ranks play first: 0 and 1 interrupt, 2 and 3 wait, and priority decides within
            // each pair. On a full hour the ranks are 3:0, 1:1, 2:2, 4:3 and 5:3, giving the order
            // 3, 1, 2, 4, 5.
            ranked.push_back({(waits ? 2 : 0) + (a.priority ? 0 : 1), a.id});
        }
        if (ranked.empty()) {
            continue;
        }
        // Announcements 4 and 5 share a rank, so the sort must be stable to keep them in plan
        // order.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        // After sorting, the first rank is the lowest, so one interrupting announcement makes the
        // whole minute interrupt.
        DueMinute minute{m, ranked.front().first < 2, {}};
        for (const auto& [rank, id] : ranked) {
            minute.announcementIds.push_back(id);
        }
        expected.push_back(minute);
    }

    // Hour by hour, so a failure points at its hour.
    while (clock().now() < end) {
        // The min keeps the last, shorter step from running past the end, where adverts outside
        // the expected timetable could become due.
        virtualClock().advanceTo(std::min(end, clock().now() + 1h));
    }
    drain();

    struct AdvertPlay {
        std::int64_t advertId;
        DateTime startedAt;
    };
    std::vector<AdvertPlay> plays;
    for (const auto& p : player->played()) {
        const auto at = p.location.find("/adverts/");
        if (at != std::string::npos) {
            // Nine is the length of "/adverts/", and stoll stops at the dot: "11.mp3" gives 11.
            // Songs lack that part of the path and are left out.
            plays.push_back({std::stoll(p.location.substr(at + 9)), p.startedAt});
        }
    }

    std::size_t next = 0;
    std::vector<std::int64_t> quarterRotation;
    for (const auto& minute : expected) {
        SCOPED_TRACE("due at " + minute.minute.toString() + " " + minute.minute.toUtc().toString());
        // Fatal on purpose: the reads below index plays directly and would run past its end.
        ASSERT_LE(next + minute.announcementIds.size(), plays.size()) << "adverts missing";
        // Starts are measured from half a second after the minute, and none may come before that
        // moment.
        const DateTime published = minute.minute + 500ms;
        const DateTime firstStart = plays[next].startedAt;
        EXPECT_GE(firstStart, published);
        if (minute.interrupts) {
            EXPECT_LT(firstStart - published, 1s);
        } else {
            EXPECT_LE(firstStart - published, 180s) << "after the current song";
        }
        for (const std::int64_t id : minute.announcementIds) {
            // The cursor moves once per expected advert, so a missing, extra or swapped play
            // shifts the comparison from there on.
            const auto& play = plays[next++];
            if (id == 1) {
                EXPECT_TRUE(play.advertId == 11 || play.advertId == 12) << play.advertId;
                quarterRotation.push_back(play.advertId);
            } else {
                EXPECT_EQ(play.advertId, id * 10 + 1);
            }
            // Fifteen minutes is the shortest interval in the plans. The five adverts of a full
            // hour last 100 seconds, so even after waiting for a song they fit.
            EXPECT_LT(play.startedAt, minute.minute + 15min) << "played in its own slot";
        }
    }
    // Plays left over here belong to no due minute.
    EXPECT_EQ(next, plays.size()) << "no advert played twice or out of the timetable";
    for (std::size_t i = 1; i < quarterRotation.size(); ++i) {
        EXPECT_NE(quarterRotation[i], quarterRotation[i - 1]) << "rotation broken at " << i;
    }
    // Guards against a rotation check that passes for want of data. Announcement 1 is due 98 times
    // in March, whose day lacks an hour, and 102 times in October, where the repeated hour counts
    // once.
    EXPECT_GT(quarterRotation.size(), 90u);
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(errorRoute(), "/player");
    scheduler->close();
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Madrid, AdvertDaySimulation,
                         ::testing::Values(ChangeDay{"March", 3, 29}, ChangeDay{"October", 10, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace melvora
