// A long run on the fake player: items that played leave the queue and the playlist once
// they lie far enough behind, while what plays, what is reported and where adverts land stay
// as they were.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "features/advertisements/domain/entities/scheduled_advert.hpp"
#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::AudioHandlerTest;
using testing::FakeTrack;

constexpr Microseconds songLength = 40s;
constexpr Microseconds advertLength = 20s;
constexpr std::int64_t firstSongId = 100;

std::string advertUrl(std::int64_t id) {
    return "https://files.example/adverts/" + std::to_string(id) + ".mp3";
}

ScheduledAdvert due(std::int64_t id, bool interrupt) {
    return ScheduledAdvert{.advert = Advert{.id = id,
                                            .path = advertUrl(id),
                                            .name = "Advert " + std::to_string(id),
                                            .description = "",
                                            .dateStart = std::nullopt,
                                            .dateEnd = std::nullopt},
                           .dateTime = DateTime::local(2026, 1, 5, 9),
                           .shouldInterrupt = interrupt,
                           .priority = false,
                           .announcementId = 50 + id};
}

std::string nameOf(const std::string& location) {
    const auto slash = location.rfind('/');
    const auto dot = location.rfind('.');
    const std::string id = location.substr(slash + 1, dot - slash - 1);
    return (location.find("/adverts/") != std::string::npos ? "A" : "S") + id;
}

class PlayedItemsTest : public AudioHandlerTest {
protected:
    // The queue, the playlist and the player agree entry for entry, and the current item is
    // the one the player plays, in the getters and on the streams.
    void expectInStep() {
        const auto& queue = handler->queueItems();
        const auto& items = player->items();
        ASSERT_EQ(queue.size(), items.size());
        ASSERT_EQ(handler->playlist()->length(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(queue[i].id, items[i].tag.id) << "entry " << i;
            ASSERT_EQ(handler->playlist()->sources()[i].location, items[i].location)
                << "entry " << i;
        }
        ASSERT_TRUE(player->currentIndex().has_value());
        const int index = *player->currentIndex();
        ASSERT_EQ(handler->currentIndex(), index);
        const std::string& playing = items[static_cast<std::size_t>(index)].tag.id;
        EXPECT_EQ(handler->currentMediaItem()->id, playing);
        const auto published = handler->mediaItem().value();
        ASSERT_TRUE(published.has_value() && published->has_value());
        EXPECT_EQ((*published)->id, playing);
        EXPECT_EQ(handler->lastDistinctMediaItem().value()->id, playing);
        EXPECT_EQ(handler->playbackState().value()->queueIndex, index);
        EXPECT_EQ(handler->queue().value()->size(), queue.size());
    }

    // What each song was followed by in the run below.
    static std::vector<std::string> expectedOrder(std::int64_t lastSongId) {
        std::vector<std::string> names;
        for (std::int64_t id = firstSongId; id <= lastSongId; ++id) {
            names.push_back("S" + std::to_string(id));
            if ((id - firstSongId) % 10 == 3) {
                names.insert(names.end(), {"A1", "A2"});
            } else if ((id - firstSongId) % 10 == 8) {
                names.push_back("A3");
            }
        }
        return names;
    }
};

TEST_F(PlayedItemsTest, AFewHundredItemsKeepTheQueueShortAndPlayAsBefore) {
    scripted->nextLength = std::chrono::duration_cast<std::chrono::seconds>(songLength).count();
    startPlaying();
    for (std::int64_t id = 1; id <= 3; ++id) {
        player->setTrack(advertUrl(id), FakeTrack::ofLength(advertLength));
    }

    // 20 s into every tenth song (from its fourth) an interrupting list cuts it; 20 s into
    // every tenth from its ninth a waiting advert is queued behind it.
    struct Publication {
        DateTime at;
        std::string song;
        bool interrupts;
    };
    std::vector<Publication> publications;
    std::set<std::string> publishedFor;
    std::size_t longestQueue = 0;
    while (player->played().size() < 320) {
        advance(1s);
        drain();
        expectInStep();
        if (HasFailure()) {
            return;
        }
        longestQueue = std::max(longestQueue, handler->queueItems().size());
        if (player->played().size() > MVAudioHandler::playedItemsKept + 5) {
            // Exactly the kept tail lies behind the current item.
            ASSERT_EQ(handler->currentIndex(), static_cast<int>(MVAudioHandler::playedItemsKept));
        }

        const auto current = handler->currentMediaItem();
        if (!current || !isSong(*current) || player->position() < 20s ||
            publishedFor.count(current->id)) {
            continue;
        }
        publishedFor.insert(current->id);
        const std::int64_t n = std::stoll(current->id) - firstSongId;
        if (n % 10 == 3) {
            publications.push_back({clock().now(), "S" + current->id, true});
            adverts->add({due(1, true), due(2, false)});
        } else if (n % 10 == 8) {
            publications.push_back({clock().now(), "S" + current->id, false});
            adverts->add({due(3, false)});
        }
        drain();
    }

    // Bounded: the kept tail, the current item, and what waits after it.
    EXPECT_LE(longestQueue, MVAudioHandler::playedItemsKept + 4);
    EXPECT_GT(player->droppedEntries(), 250u);

    // Played in the same order as ever: every song once, in order, the adverts where their
    // list put them.
    const auto& played = player->played();
    std::vector<std::string> names;
    for (const auto& p : played) {
        EXPECT_FALSE(p.failed);
        names.push_back(nameOf(p.location));
    }
    const std::int64_t lastSong = scripted->nextId - 1;
    std::vector<std::string> expected = expectedOrder(lastSong);
    ASSERT_GE(expected.size(), names.size());
    expected.resize(names.size());
    EXPECT_EQ(names, expected);
    ASSERT_GT(publications.size(), 40u);

    // An interrupting list cut its song at once; a waiting one let it end.
    for (const auto& publication : publications) {
        SCOPED_TRACE(publication.song + " at " + publication.at.toString());
        std::size_t i = 0;
        while (i < names.size() && names[i] != publication.song) {
            ++i;
        }
        ASSERT_LT(i + 1, names.size());
        const auto& next = played[i + 1];
        if (publication.interrupts) {
            EXPECT_EQ(names[i + 1], "A1");
            EXPECT_LT(next.startedAt - publication.at, 1s);
            EXPECT_LT(played[i].reached, songLength);
        } else {
            EXPECT_EQ(names[i + 1], "A3");
            EXPECT_EQ(played[i].reached, songLength);
        }
    }

    // Reported once each, in order: every song and advert that passed its window.
    std::vector<std::string> shouldReport;
    for (std::size_t i = 0; i < played.size(); ++i) {
        const Microseconds length = names[i][0] == 'S' ? songLength : advertLength;
        if (played[i].reached * 4 > length) {
            shouldReport.push_back(names[i]);
        }
    }
    std::vector<std::string> reported;
    for (const auto& posted : events->posted) {
        if (const auto* song = dynamic_cast<const PlaybackSong*>(&posted.event.data())) {
            reported.push_back("S" + std::to_string(song->songId));
        } else if (const auto* advert =
                       dynamic_cast<const PlaybackAdvert*>(&posted.event.data())) {
            reported.push_back("A" + std::to_string(advert->advertId));
            EXPECT_EQ(advert->announcementId, 50 + advert->advertId);
        }
    }
    EXPECT_EQ(reported, shouldReport);
    EXPECT_TRUE(postedOf<PlaybackSkipped>().empty());
    EXPECT_EQ(errorRoute(), "/player");
}

TEST_F(PlayedItemsTest, AnItemThatFailsWithNothingAfterItIsStillSkippedOnceTheQueueWasTrimmed) {
    // Long after the first items were dropped, the last queued song cannot be played: the
    // player stays on it, and its error (whose index the drop shifted) still makes the
    // handler add a song and move on at once, as a user skip would.
    scripted->nextLength = 10;
    startPlaying();
    while (player->droppedEntries() < 30) {
        advance(1s);
    }
    drain();
    FakeTrack broken = FakeTrack::ofLength(10s);
    broken.fails = true;
    const std::int64_t brokenId = scripted->nextId;
    const std::string brokenUrl = testing::makeSong(brokenId, 7)->path;
    player->setTrack(brokenUrl, broken);
    const auto skipsBefore = postedOf<PlaybackSkipped>().size();
    // The broken song is queued near the end of the current one and fails when it starts.
    const auto& played = player->played();
    const auto failedAt = [&] {
        for (std::size_t i = 0; i < played.size(); ++i) {
            if (played[i].location == brokenUrl) {
                return i;
            }
        }
        return played.size();
    };
    for (int i = 0; i < 30 && failedAt() == played.size(); ++i) {
        advance(1s);
    }
    drain();
    const std::size_t failed = failedAt();
    ASSERT_LT(failed + 1, played.size()) << "moved on after the failure";
    EXPECT_TRUE(played[failed].failed);
    EXPECT_LT(played[failed + 1].startedAt - played[failed].startedAt, 1s)
        << "at once, not when the watchdog finds the player stuck";
    const auto skipped = postedOf<PlaybackSkipped>();
    ASSERT_EQ(skipped.size(), skipsBefore + 1);
    EXPECT_EQ(skipped.back()->songId, brokenId);
    expectInStep();
}

}  // namespace
}  // namespace melvora
