// A whole day of a zone on the fake player: the real song chooser over a stored programme
// with its schedules, the handler feeding song after song, a few scripted faults. What
// played, what was reported and the silences between items are checked afterwards.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::AudioHandlerTest;
using testing::FakeTrack;
using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;

// Songs of 2:30 to 4:30, by id.
std::vector<SongPtr> songsOf(std::int64_t segmentId, int count) {
    std::vector<SongPtr> songs;
    for (int i = 0; i < count; ++i) {
        const std::int64_t id = segmentId * 1000 + i;
        songs.push_back(makeSong(id, segmentId, 150 + (id % 7) * 20));
    }
    return songs;
}

class ZoneDayOnThePlayer : public AudioHandlerTest {
protected:
    static MixPtr zone() {
        // Main radio: opening, afternoon, late night across midnight, closed (silence).
        auto main = makeRadio(1,
                              {makeSegment(11, songsOf(11, 30), "08:00", "14:00"),
                               makeSegment(12, songsOf(12, 30), "14:00", "22:00"),
                               makeSegment(13, songsOf(13, 12), "22:00", "02:00"),
                               makeSegment(14, {}, "02:00", "08:00")},
                              60, "FREQ=DAILY");
        auto pop = makeRadio(2, {makeSegment(21, songsOf(21, 25), "08:00", "20:00")}, 40, "");
        return makeMix(1, {main, pop});
    }
};

TEST_F(ZoneDayOnThePlayer, SongsFollowEachOtherAllDayAndEveryPlayIsReportedOnce) {
    const MixPtr mix = zone();
    std::map<std::string, SongPtr> byUrl;
    for (const auto& segment : allSegments(*mix)) {
        for (const auto& song : segment->songs) {
            byUrl[song->path] = song;
            player->setTrack(song->path, FakeTrack::ofLength(std::chrono::seconds(song->length)));
        }
    }
    // Faults: a file that cannot be had, a song the player cannot play, a song whose
    // position freezes, one that runs past the duration it reports, one whose duration
    // arrives late.
    downloadRepository->failing = {makeSong(11003, 11)->path};
    FakeTrack broken = FakeTrack::ofLength(200s);
    broken.fails = true;
    player->setTrack(makeSong(12004, 12)->path, broken);
    FakeTrack stalling =
        FakeTrack::ofLength(std::chrono::seconds(byUrl.at(makeSong(21002, 21)->path)->length));
    stalling.stallAt = 70s;
    player->setTrack(makeSong(21002, 21)->path, stalling);
    FakeTrack longer = FakeTrack::ofLength(200s);
    longer.durationReports = {{0s, 190s}};
    player->setTrack(makeSong(11010, 11)->path, longer);
    FakeTrack late =
        FakeTrack::ofLength(std::chrono::seconds(byUrl.at(makeSong(12007, 12)->path)->length));
    late.durationReports = {
        {0s, std::nullopt},
        {800ms, std::chrono::seconds(byUrl.at(makeSong(12007, 12)->path)->length)}};
    player->setTrack(makeSong(12007, 12)->path, late);

    auto repository = std::make_shared<SequentialPredictorRepositoryImplementation>(
        std::make_shared<SequentialPredictorLocalDatasource>(openBucket("history")));
    auto engine = std::make_shared<std::mt19937>(11);
    auto chooser = std::make_shared<SequentialPredictorCubit>(
        repository, [engine](std::vector<SongPtr>& songs) {
            std::shuffle(songs.begin(), songs.end(), *engine);
        });
    run(chooser->init(mix));
    predictor = chooser;

    createHandler();
    const DateTime t0 = virtualClock().now();
    run(handler->ensureAddNewSong());
    for (int minute = 0; minute < 24 * 60; ++minute) {
        advance(1min);
    }
    const DateTime end = virtualClock().now();

    EXPECT_EQ(errorRoute(), "/player");
    EXPECT_TRUE(player->playing());
    const auto& played = player->played();
    ASSERT_GT(played.size(), 300u);

    // No silence between items longer than the watchdog's recovery.
    Microseconds longestGap{0};
    for (std::size_t i = 0; i + 1 < played.size(); ++i) {
        const Microseconds gap =
            played[i + 1].startedAt - (played[i].startedAt + played[i].reached);
        EXPECT_GE(gap, 0us) << i;
        EXPECT_LE(gap, 6s) << "after " << played[i].location << " at "
                           << played[i].startedAt.toString();
        longestGap = std::max(longestGap, gap);
    }
    EXPECT_EQ(played.front().startedAt, t0);
    EXPECT_LE(end - (played.back().startedAt + played.back().reached), 6s);

    // Every song that played past its window was reported once, in order; nothing else.
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    int silences = 0;
    int faultsSeen = 0;
    for (const auto& entry : played) {
        if (entry.location == SilenceMediaItem::assetPath) {
            ++silences;
            const int hour = entry.startedAt.hour();
            EXPECT_TRUE(hour >= 2 && hour < 8) << entry.startedAt.toString();
            continue;
        }
        const SongPtr& song = byUrl.at(entry.location);
        if (entry.failed || entry.location == makeSong(21002, 21)->path ||
            entry.location == makeSong(11010, 11)->path) {
            ++faultsSeen;
        }
        if (entry.failed) {
            continue;
        }
        const Microseconds length = std::chrono::seconds(song->length);
        if (entry.reached * 4 > length) {
            expected.emplace_back(song->id, song->segmentId);
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> reported;
    for (const auto* event : postedOf<PlaybackSong>()) {
        reported.emplace_back(event->songId, event->segmentId);
    }
    EXPECT_EQ(reported, expected);
    EXPECT_GT(silences, 6 * 60 * 60 / 30 - 5) << "six hours of silence at night";
    EXPECT_GT(faultsSeen, 0) << "the scripted faults came up";
    // The only skips reported are those of the song the player could not play, when
    // nothing followed it (the handler then skips it as a user skip would).
    for (const auto* skipped : postedOf<PlaybackSkipped>()) {
        EXPECT_EQ(skipped->songId, 12004);
        EXPECT_EQ(skipped->position, 0);
    }
    EXPECT_TRUE(postedOf<PlaybackAdvert>().empty());
    std::cout << "played " << played.size() << " items, " << reported.size()
              << " reported, longest gap " << durationToString(longestGap) << ", faults seen "
              << faultsSeen << "\n";
}

}  // namespace
}  // namespace melvora
