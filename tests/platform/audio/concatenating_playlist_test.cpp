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

// The duration stays unset here; a test that wants the fake to end an item without a scripted
// track sets it on the tag itself, as the next-to-last item of the clock test does with 5 s.
MediaItem item(const std::string& id) {
    MediaItem tag;
    tag.id = id;
    tag.title = "Item " + id;
    return tag;
}

class ConcatenatingPlaylistTest : public testing::EventLoopTest {};

// The steps build on one another: the same playlist is filled before it has a player, fed while
// attached, refused an entry, then released. Reordering them changes the expected lengths further
// down.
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
    // Scripts are matched to a source by its location, so the one for "c" has to be in place
    // before "c" is added.
    player->setTrack("c", rejected);
    EXPECT_THROW(run(playlist->add(AudioSource::url("c", item("3")))), AudioPlayerException);
    // The add fails as a whole: neither the playlist nor the player keeps the entry, so their
    // indices still agree.
    EXPECT_EQ(playlist->length(), 2u);
    EXPECT_EQ(player->items().size(), 2u);

    // One player per playlist.
    auto other = std::make_shared<FakeAudioPlayer>();
    EXPECT_THROW(run(other->setAudioSource(playlist)), std::logic_error);

    // A new playlist releases the old one, whose adds then stay with it.
    run(player->setAudioSource(std::make_shared<ConcatenatingPlaylist>()));
    EXPECT_FALSE(playlist->isAttached());
    run(playlist->add(AudioSource::url("d", item("4"))));
    // Items 1, 2 and 4; the rejected item 3 was never counted.
    EXPECT_EQ(playlist->length(), 3u);
    EXPECT_TRUE(player->items().empty());

    player->setBackendMissing(true);
    EXPECT_THROW(run(player->play()), MissingPluginException);
}

// The three items cover the ways the fake settles how long an item lasts: a scripted length (10
// s), a failure that takes no time, and the tag's duration (5 s) where nothing is scripted.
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
    // Item 1 uses up 10 s, item 2 fails at once and is passed over, and the remaining 2 s go to
    // item 3, hence index 2 at position 2 s.
    virtualClock().advance(12s);
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_EQ(player->position(), 2s);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].index, 1);

    // Item 3 has only 3 s left, so the clock runs 7 s past its end. The position must stop at 5 s,
    // and playing() stays true because completion is told by the processing state alone.
    virtualClock().advance(10s);
    EXPECT_EQ(player->processingState(), ProcessingState::completed);
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->position(), 5s) << "the tag's duration when no track is scripted";
    EXPECT_FALSE(player->hasNext());

    // Appending does not resume; moving to it does.
    run(playlist->add(AudioSource::url("d", item("4"))));
    EXPECT_EQ(player->processingState(), ProcessingState::completed);
    // No second play() is needed, since playing() never turned false. Item 4 has neither a script
    // nor a tag duration, yet its position follows the clock.
    run(player->seekToNext());
    virtualClock().advance(1s);
    EXPECT_EQ(player->currentIndex(), 3);
    EXPECT_EQ(player->position(), 1s);

    player->dispose();
    drain();
}

TEST_F(ConcatenatingPlaylistTest, DroppingPlayedEntriesShiftsIndicesAndThoseOnTheirWayToo) {
    auto player = std::make_shared<FakeAudioPlayer>();
    auto playlist = std::make_shared<ConcatenatingPlaylist>();
    run(player->setAudioSource(playlist));
    for (int i = 1; i <= 7; ++i) {
        run(playlist->add(AudioSource::url(std::to_string(i), item(std::to_string(i)))));
    }
    // Each index as it was published, and as the listener reads it.
    std::vector<std::pair<int, std::optional<int>>> heard;
    auto subscription = player->currentIndexStream().listen([&](const std::optional<int>& index) {
        // The pair's first half is a plain int, so -1 stands for a published "no index".
        // indexNow() takes off the entries dropped since that index was published, and gives none
        // if its entry is among them.
        heard.emplace_back(index.value_or(-1), player->indexNow(index));
    });
    // Two seeks lead from index 0 to index 2, item "3". Draining before the clear delivers these
    // indices first, so that heard holds only what is published afterwards.
    run(player->seekToNext());
    run(player->seekToNext());
    drain();
    heard.clear();

    // Published 3 and 4, then two entries dropped before the listener heard them (the fake
    // seeks at once; the loop runs only when the tasks are awaited): 3 names an entry still
    // there (now 1), 4 the current one (now 2).
    auto toThird = player->seekToNext();
    auto toFourth = player->seekToNext();
    playlist->removeFirst(2);
    // The current index was 4 and two entries went, so item "5" is now at 4 - 2 = 2 without any
    // seek.
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_TRUE(player->hasNext());
    EXPECT_EQ(player->items().front().location, "3");
    EXPECT_EQ(playlist->sources().front().location, "3");
    EXPECT_EQ(player->droppedEntries(), 2u);
    run(std::move(toThird));
    run(std::move(toFourth));
    drain();
    EXPECT_EQ(heard, (std::vector<std::pair<int, std::optional<int>>>{{3, 1}, {4, 2}}));

    // Published 3 and 4 (as counted now), then everything before the current item dropped:
    // 3 names a gone entry, none to the listener. What is published after a drop reads as
    // it was published.
    heard.clear();
    auto toFifth = player->seekToNext();
    auto toSixth = player->seekToNext();
    // The player held items "3" to "7" and the seeks went from "5" at index 2 to "7" at index 4.
    // Four is therefore the most that can go, and it leaves "7" alone at index 0.
    playlist->removeFirst(4);
    // The seek after this needs item "8" to be in the player already. It works because the fake
    // acts when called, while the awaiting is put off so that the listener hears everything after
    // the drop.
    auto adding = playlist->add(AudioSource::url("8", item("8")));
    auto toEighth = player->seekToNext();
    // Pointers, because the elements of a braced list are const and could not be moved into run().
    for (auto* task : {&toFifth, &toSixth, &adding, &toEighth}) {
        run(std::move(*task));
    }
    drain();
    EXPECT_EQ(heard,
              (std::vector<std::pair<int, std::optional<int>>>{{3, std::nullopt}, {4, 0}, {1, 1}}));
    EXPECT_EQ(player->currentIndex(), 1);
    EXPECT_EQ(player->items().size(), 2u);
    // itemAt() counts entries from the first one ever added, drops included: 2 + 4 entries are
    // gone, so index 1 is entry 7. Entry 5 was item "6", dropped above, and gives null.
    EXPECT_EQ(player->itemAt(7)->location, "8");
    EXPECT_EQ(player->itemAt(5), nullptr);
    EXPECT_FALSE(player->hasNext());
    EXPECT_EQ(player->played().back().entry, 7u);

    player->dispose();
    drain();
}

TEST_F(ConcatenatingPlaylistTest, OnlyEntriesBeforeTheCurrentItemCanBeDropped) {
    struct Case {
        const char* what;
        bool attached;
        bool backendMissing;
        std::size_t count;
        std::size_t lengthAfter;  // of 4 entries, at the third
    };
    // The current item is at index 2, so an attached playlist can lose at most two entries.
    // Without a player there is no current item and only the length limits the count.
    for (const Case& c : {Case{"two before the current one", true, false, 2, 2},
                          Case{"none", true, false, 0, 4},
                          Case{"the current one", true, false, 3, 4},
                          Case{"without a back end", true, true, 1, 4},
                          Case{"not attached, some", false, false, 3, 1},
                          Case{"not attached, past the end", false, false, 5, 4}}) {
        SCOPED_TRACE(c.what);
        auto player = std::make_shared<FakeAudioPlayer>();
        auto playlist = std::make_shared<ConcatenatingPlaylist>();
        if (c.attached) {
            run(player->setAudioSource(playlist));
        }
        for (int i = 1; i <= 4; ++i) {
            run(playlist->add(AudioSource::url(std::to_string(i), item(std::to_string(i)))));
        }
        if (c.attached) {
            run(player->seekToNext());
            run(player->seekToNext());
        }
        // Set only now, because attaching, adding and seeking above need the back end.
        player->setBackendMissing(c.backendMissing);
        // An unchanged length means a refusal, except for a count of 0, which also leaves 4
        // entries but must succeed.
        const bool refused = c.lengthAfter == 4 && c.count > 0;
        if (!refused) {
            playlist->removeFirst(c.count);
        } else if (c.backendMissing) {
            EXPECT_THROW(playlist->removeFirst(c.count), MissingPluginException);
        } else {
            EXPECT_THROW(playlist->removeFirst(c.count), std::out_of_range);
        }
        // A refusal drops nothing at all: asking for 5 of 4 leaves 4, not 0.
        EXPECT_EQ(playlist->length(), c.lengthAfter);
        if (c.attached) {
            EXPECT_EQ(player->items().size(), c.lengthAfter);
            // With two dropped this is 2 - (4 - 2) = 0; after a refusal it is 2 - 0 = 2. Either
            // way the index must still name item "3".
            EXPECT_EQ(player->currentIndex(), 2 - static_cast<int>(4 - c.lengthAfter));
            EXPECT_EQ(player->items().at(static_cast<std::size_t>(*player->currentIndex())).location,
                      "3");
        }
        player->setBackendMissing(false);
        player->dispose();
        drain();
    }
}

TEST_F(ConcatenatingPlaylistTest, OnlyEntriesAfterTheCurrentItemCanBeRemoved) {
    struct Case {
        const char* what;
        bool attached;
        bool backendMissing;
        std::size_t index;
        std::vector<std::string> left;  // of 5 entries, at the third
    };
    const std::vector<std::string> all = {"1", "2", "3", "4", "5"};
    // Indices count from 0 and the current item is at 2, so only 3 and 4 can be removed while
    // attached.
    for (const Case& c :
         {Case{"the one after the current one", true, false, 3, {"1", "2", "3", "5"}},
          Case{"the last one", true, false, 4, {"1", "2", "3", "4"}},
          Case{"the current one", true, false, 2, all}, Case{"one before it", true, false, 1, all},
          Case{"past the end", true, false, 5, all}, Case{"without a back end", true, true, 3, all},
          Case{"not attached, the first", false, false, 0, {"2", "3", "4", "5"}},
          Case{"not attached, past the end", false, false, 5, all}}) {
        SCOPED_TRACE(c.what);
        auto player = std::make_shared<FakeAudioPlayer>();
        auto playlist = std::make_shared<ConcatenatingPlaylist>();
        if (c.attached) {
            run(player->setAudioSource(playlist));
        }
        for (const auto& name : all) {
            run(playlist->add(AudioSource::url(name, item(name))));
        }
        if (c.attached) {
            run(player->seekToNext());
            run(player->seekToNext());
        }
        player->setBackendMissing(c.backendMissing);
        // A successful removal always shortens the list, so a case that expects all five names is
        // one that must throw.
        if (c.left != all) {
            playlist->removeAt(c.index);
        } else if (c.backendMissing) {
            EXPECT_THROW(playlist->removeAt(c.index), MissingPluginException);
        } else {
            EXPECT_THROW(playlist->removeAt(c.index), std::out_of_range);
        }
        std::vector<std::string> left;
        for (const auto& source : playlist->sources()) {
            left.push_back(source.location);
        }
        EXPECT_EQ(left, c.left);
        if (c.attached) {
            // The seek below would fail without a back end, and the refused case has to show that
            // the player's list is intact too.
            player->setBackendMissing(false);
            std::vector<std::string> inPlayer;
            for (const auto& source : player->items()) {
                inPlayer.push_back(source.location);
            }
            EXPECT_EQ(inPlayer, c.left);
            // The current item stays where it was, and the next one is the next one left.
            EXPECT_EQ(player->currentIndex(), 2);
            run(player->seekToNext());
            // Index 3 exists in each attached case, as at least four entries are left. It is "5"
            // once "4" has been removed, and "4" otherwise.
            EXPECT_EQ(player->played().back().location, c.left[3]);
        }
        player->setBackendMissing(false);
        player->dispose();
        drain();
    }
}

}  // namespace
}  // namespace melvora
