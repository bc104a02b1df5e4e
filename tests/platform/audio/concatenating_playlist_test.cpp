// The playlist's link with the player it is the source of, and the fake player's timing
// that the handler tests rely on.

#include <gtest/gtest.h>

#include "support/event_loop_test.hpp"
#include "support/fake_audio_player.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioPlayer;
using testing::FakeTrack;

MediaItem item(const std::string& id) {
    MediaItem tag;
    tag.id = id;
    tag.title = "Item " + id;
    return tag;
}

class ConcatenatingPlaylistTest : public testing::EventLoopTest {};

TEST_F(ConcatenatingPlaylistTest, AddsGoToThePlayerWhileItIsTheSourceAndRejectedOnesAreNotKept) {
    auto player = std::make_shared<FakeAudioPlayer>();
    auto playlist = std::make_shared<ConcatenatingPlaylist>();
    run(playlist->add(AudioSource::url("a", item("1"))));  // before: kept, loaded at set
    run(player->setAudioSource(playlist));
    EXPECT_TRUE(playlist->isAttached());
    EXPECT_EQ(player->items().size(), 1u);
    EXPECT_EQ(player->currentIndex(), 0);

    run(playlist->add(AudioSource::file("/music/b.mp3", item("2"))));
    EXPECT_EQ(player->items().size(), 2u);
    EXPECT_EQ(playlist->length(), 2u);

    FakeTrack rejected;
    rejected.rejected = true;
    player->setTrack("c", rejected);
    EXPECT_THROW(run(playlist->add(AudioSource::url("c", item("3")))), AudioPlayerException);
    EXPECT_EQ(playlist->length(), 2u);
    EXPECT_EQ(player->items().size(), 2u);

    // One player per playlist.
    auto other = std::make_shared<FakeAudioPlayer>();
    EXPECT_THROW(run(other->setAudioSource(playlist)), std::logic_error);

    // A new playlist releases the old one, whose adds then stay with it.
    run(player->setAudioSource(std::make_shared<ConcatenatingPlaylist>()));
    EXPECT_FALSE(playlist->isAttached());
    run(playlist->add(AudioSource::url("d", item("4"))));
    EXPECT_EQ(playlist->length(), 3u);
    EXPECT_TRUE(player->items().empty());

    player->setBackendMissing(true);
    EXPECT_THROW(run(player->play()), MissingPluginException);
}

TEST_F(ConcatenatingPlaylistTest, TheFakePlaysItemsByClockTimeAndStaysOnTheLastOne) {
    auto player = std::make_shared<FakeAudioPlayer>();
    auto playlist = std::make_shared<ConcatenatingPlaylist>();
    run(player->setAudioSource(playlist));
    player->setTrack("a", FakeTrack::ofLength(10s));
    FakeTrack broken;
    broken.fails = true;
    player->setTrack("b", broken);
    MediaItem c = item("3");
    c.duration = 5s;
    run(playlist->add(AudioSource::url("a", item("1"))));
    run(playlist->add(AudioSource::url("b", item("2"))));
    run(playlist->add(AudioSource::url("c", c)));

    std::vector<PlaybackError> errors;
    auto subscription = player->playbackEventStream().listen([&](const PlaybackEventItem& event) {
        if (const auto* error = std::get_if<PlaybackError>(&event)) {
            // Passed over before the error is heard of.
            EXPECT_EQ(player->currentIndex(), 2);
            errors.push_back(*error);
        }
    });
    run(player->play());
    virtualClock().advance(12s);
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_EQ(player->position(), 2s);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].index, 1);

    virtualClock().advance(10s);
    EXPECT_EQ(player->processingState(), ProcessingState::completed);
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->position(), 5s) << "the tag's duration when no track is scripted";
    EXPECT_FALSE(player->hasNext());

    // Appending does not resume; moving to it does.
    run(playlist->add(AudioSource::url("d", item("4"))));
    EXPECT_EQ(player->processingState(), ProcessingState::completed);
    run(player->seekToNext());
    virtualClock().advance(1s);
    EXPECT_EQ(player->currentIndex(), 3);
    EXPECT_EQ(player->position(), 1s);

    player->dispose();
    drain();
}

}  // namespace
}  // namespace melvora
