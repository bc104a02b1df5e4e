// The playback engine on the fake player and the virtual clock: song feeding and its guard,
// the commands and their permissions, the watchers, the played-event window, the watchdog
// and the recovery.

#include <gtest/gtest.h>

#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/entities/song.hpp"
#include "melvora_core/failures/failures.hpp"
#include "platform/detach.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::AudioHandlerTest;
using testing::FakeTrack;
using testing::makeSong;

// The tests key failing downloads, stored files and fake tracks by this address, so it has to
// equal the path makeSong gives the song with the same id; with a different address the scripted
// fault would hit nothing.
std::string songUrl(std::int64_t id) {
    return "https://cdn.example/songs/" + std::to_string(id) + ".mp3";
}

// Tells whether the current route carries a NoInternetConnectionFailure as its extra. No route, an
// extra of another type, a null exception and any other exception all give false, so a test sees a
// failed expectation rather than a throw.
bool routedWithNoInternetFailure(const Router& router) {
    const RouterState* current = router.current();
    if (!current) {
        return false;
    }
    // The pointer form of any_cast gives null when the extra holds another type, where the
    // reference form would throw bad_any_cast.
    const auto* error = std::any_cast<std::exception_ptr>(&current->extra);
    if (!error || !*error) {
        return false;
    }
    // An exception_ptr does not reveal the type it holds, so it is rethrown here and sorted by the
    // catch clauses.
    try {
        std::rethrow_exception(*error);
    } catch (const NoInternetConnectionFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}

// An advert as a ready queue item, for tests that put it in the queue directly instead of going
// through the advert list. The advert flag in the extras is separate from the id and title, so a
// test can erase it and keep the rest.
MediaItem advertItem(std::int64_t id) {
    MediaItem item;
    item.id = std::to_string(id);
    item.title = "Advert " + std::to_string(id);
    item.artist = "Advert";
    item.extras = {{queue_item_key::url,
                    std::string("https://cdn.example/adverts/") + std::to_string(id) + ".mp3"},
                   {queue_item_key::advert, true},
                   {queue_item_key::announcementId, std::int64_t(9)},
                   {queue_item_key::priorityAdvert, false},
                   {queue_item_key::interrupt, true}};
    return item;
}

// --- Song feeding ---------------------------------------------------------------------

TEST_F(AudioHandlerTest, WhenEveryChoiceFailsTheErrorPageOpensAfterRoundedHalfPlusOneAttempts) {
    createHandler();
    // With every download failing no choice can succeed, so the number of calls to the chooser is
    // the full number of attempts allowed.
    downloadRepository->failAll = true;
    struct Case {
        std::int64_t totalSongs;
        int attempts;
    };
    // Attempts are half the total, rounded with halves going up, plus one: 3 songs give 1.5,
    // rounded to 2, so 3 attempts; 5 give 2.5, rounded to 3, so 4. The odd totals tell rounding
    // from truncation, which would give 2 and 3. A total of 0 still gets one attempt.
    for (const Case c : {Case{0, 1}, Case{3, 3}, Case{5, 4}, Case{1, 2}}) {
        SCOPED_TRACE("totalSongs " + std::to_string(c.totalSongs));
        // The previous case ended on the error page. Going back first makes the route checked
        // below the work of this case.
        router->go("/player");
        drain();
        scripted->total = c.totalSongs;
        scripted->calls = 0;
        logs->lines.clear();
        run(handler->ensureAddNewSong());
        drain();
        EXPECT_EQ(scripted->calls, c.attempts);
        // A failed attempt leaves two error lines, this one and the one counted next, so both
        // counts equal the attempts.
        EXPECT_EQ(logs->count(LogLevel::error, "There was an issue adding a new song\n"),
                  std::size_t(c.attempts));
        EXPECT_EQ(logs->count(LogLevel::error, "There was an error adding a single song: "),
                  std::size_t(c.attempts));
        EXPECT_EQ(errorRoute(), "/error");
        EXPECT_TRUE(routedWithNoInternetFailure(*router));
        // The guard has to be released after a run that gave up as well, or the next case would be
        // held back by it.
        EXPECT_FALSE(handler->semaphoreActive());
        EXPECT_TRUE(handler->queueItems().empty());
        EXPECT_EQ(player->items().size(), 0u);
    }
}

TEST_F(AudioHandlerTest, AFailingChoiceIsPassedOverForTheNextOne) {
    createHandler();
    scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
    // Only the first choice fails, so the run has to ask the chooser again within the same call to
    // end up with song 2.
    downloadRepository->failing = {songUrl(1)};
    run(handler->ensureAddNewSong());
    ASSERT_EQ(handler->queueItems().size(), 1u);
    EXPECT_EQ(handler->queueItems()[0].id, "2");
    EXPECT_EQ(errorRoute(), "/player");
    EXPECT_EQ(logs->count(LogLevel::error,
                          "There was an issue adding the media item to the queue\n"
                          "The file is not available at the given URL"),
              1u);
}

// The age of the first run counts in whole seconds: at 2.9 s it is still two and the second run is
// blocked, at 3 s it goes ahead although the first has not finished its download.
TEST_F(AudioHandlerTest, TheGuardBlocksASecondRunForTwoWholeSeconds) {
    // The first run waits 10 s on its download.
    downloadRepository->delay = 10s;
    struct Case {
        Microseconds after;
        bool runs;
    };
    for (const Case c : {Case{1s, false}, Case{2900ms, false}, Case{3s, true}}) {
        SCOPED_TRACE(durationToString(c.after));
        createHandler();
        scripted->calls = 0;
        logs->lines.clear();
        // Detached, because run would wait for the 10 s download to end and the second call would
        // then find no run in progress.
        detach(handler->ensureAddNewSong());
        drain();
        ASSERT_EQ(scripted->calls, 1);
        advance(c.after);
        detach(handler->ensureAddNewSong());
        drain();
        // The warning is expected in the 3 s case too, where the second run goes on to choose a
        // song. It shows that the guard was found active, not that the run was refused.
        EXPECT_EQ(logs->count(LogLevel::warning, "Semaphore is active, skipping add new song."),
                  1u);
        EXPECT_EQ(scripted->calls, c.runs ? 2 : 1);
        // Long enough for both downloads: in the last case the second starts at 3 s and ends at 13
        // s. Both songs are then queued, as the overlapping runs do not cancel each other.
        advance(20s);
        EXPECT_FALSE(handler->semaphoreActive());
        EXPECT_EQ(handler->queueItems().size(), c.runs ? 2u : 1u);
    }
}

TEST_F(AudioHandlerTest, TheFirstSongStartsPlaybackAndIsResolvedThroughTheDownloads) {
    createHandler();
    scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
    // Song 2 has a stored file and song 1 has none, so one test covers both ways a song is
    // resolved: a remote address checked with a HEAD request, and a local file.
    downloadRepository->local[songUrl(2)] = (tempDir() / "2.mp3").string();
    run(handler->ensureAddNewSong());
    drain();
    EXPECT_TRUE(player->playing());
    EXPECT_FALSE(handler->paused());
    EXPECT_TRUE(handler->watchdogRunning());
    EXPECT_EQ(player->volume(), 1.0);
    ASSERT_EQ(player->items().size(), 1u);
    EXPECT_EQ(player->items()[0].kind, AudioSource::Kind::url);
    // The source handed to the player carries the queue item as its tag, which ties a player entry
    // to its queue entry.
    EXPECT_EQ(player->items()[0].tag, handler->queueItems()[0]);
    EXPECT_EQ(downloadRepository->heads, std::vector<std::string>{songUrl(1)});
    EXPECT_EQ(logs->count(LogLevel::info,
                          "Set SourceType.remote for song  id: 1 Segment id: 7 "
                          "Title: Title 1 location: " +
                              songUrl(1)),
              1u);
    EXPECT_EQ(logs->count(LogLevel::info,
                          "The song Title 1 was properly added, current playlist "
                          "length: 1, current queue length: 1"),
              1u);

    // Nothing is queued after song 1, so this skip first adds song 2 and then moves to it.
    run(handler->skipToNext());
    ASSERT_EQ(player->items().size(), 2u);
    EXPECT_EQ(player->items()[1].kind, AudioSource::Kind::file);
    EXPECT_EQ(downloadRepository->heads.size(), 1u) << "no HEAD for a stored file";
    EXPECT_EQ(player->currentIndex(), 1);
    EXPECT_EQ(handler->playlist()->length(), handler->queueItems().size());
}

TEST_F(AudioHandlerTest, SilenceComesFromTheAssetWithoutTheDownloads) {
    createHandler();
    scripted->songs = {SilenceSong::instance()};
    run(handler->ensureAddNewSong());
    ASSERT_EQ(player->items().size(), 1u);
    EXPECT_EQ(player->items()[0].kind, AudioSource::Kind::asset);
    EXPECT_EQ(player->items()[0].location, "assets/audio/30-seconds-of-silence.mp3");
    EXPECT_TRUE(downloadRepository->retrieved.empty());
    EXPECT_TRUE(handler->playingSilence());
    // Silence answers with id 1, the same number makeSong(1, 7) has elsewhere in these tests, so
    // the id alone does not tell silence from a song; playingSilence does.
    EXPECT_EQ(handler->currentSongId(), 1);
}

// Here the download succeeds and the player refuses the source, a later point of failure than in
// the tests above. Queue and playlist are matched by index, so an entry left in just one of them
// would shift all that follow.
TEST_F(AudioHandlerTest, ARejectedSourceLeavesTheQueueUnchanged) {
    createHandler();
    FakeTrack rejected;
    rejected.rejected = true;
    player->setTrack(songUrl(1), rejected);
    scripted->songs = {makeSong(1, 7)};
    // A total of 0 allows a single attempt, which is why the error is expected exactly once.
    scripted->total = 0;
    run(handler->ensureAddNewSong());
    EXPECT_TRUE(handler->queueItems().empty());
    EXPECT_EQ(handler->playlist()->length(), 0u);
    EXPECT_EQ(logs->count(LogLevel::error,
                          "There was an issue adding the media item to the queue\nCannot take"),
              1u);
}

TEST_F(AudioHandlerTest, AMissingBackEndRestartsThePlayerInsteadOfTryingFurtherSongs) {
    createHandler();
    // A total of 10 would allow six attempts, so the single call expected below shows that the run
    // broke off by itself and did not run out of attempts.
    scripted->total = 10;
    player->setBackendMissing(true);
    // The failure of the restart reaches the caller of ensureAddNewSong. It is caught here so that
    // the state left behind can be checked.
    try {
        run(handler->ensureAddNewSong());
        ADD_FAILURE() << "the restart without a back end must fail";
    } catch (const MissingPluginException&) {
    }
    EXPECT_EQ(scripted->calls, 1);
    EXPECT_FALSE(handler->recovering()) << "a failed restart must not leave the watchers muted";
    // Were the guard still held, the second ensureAddNewSong below would be blocked, as no time
    // passes between the two.
    EXPECT_FALSE(handler->semaphoreActive());
    EXPECT_EQ(errorRoute(), "/player");

    // With the back end back, the restart plays again.
    player->setBackendMissing(false);
    scripted->songs = {makeSong(5, 7)};
    run(handler->ensureAddNewSong());
    EXPECT_TRUE(player->playing());
}

TEST_F(AudioHandlerTest, ARecoveryPlaysAgainWithTheWatchdogOn) {
    scripted->songs = {makeSong(1, 7, 600)};
    startPlaying();
    advance(10s);
    run(handler->recoveryPlayer());
    EXPECT_TRUE(player->playing());
    EXPECT_TRUE(handler->watchdogRunning());
    EXPECT_FALSE(handler->recovering());
}

// --- Commands -------------------------------------------------------------------------

TEST_F(AudioHandlerTest, TheFirstPlayAddsNoSong) {
    createHandler();
    run(handler->play());
    // The queue is empty for this call and for the next one, so what differs is that this is the
    // first play, not what is queued.
    EXPECT_EQ(scripted->calls, 0);
    EXPECT_FALSE(handler->paused());
    EXPECT_TRUE(handler->watchdogRunning());
    // A later play with nothing queued does add one.
    run(handler->play());
    EXPECT_EQ(scripted->calls, 1);
    EXPECT_EQ(logs->count(LogLevel::info, "Add new song in play event"), 1u);
}

// pushEvents marks a skip as the user's. Such a skip needs skip_song and no advert playing, and is
// reported; an internal one passes both checks and is not reported.
TEST_F(AudioHandlerTest, UserSkipsNeedThePermissionAndNoAdvertInternalSkipsAlwaysGo) {
    struct Case {
        const char* name;
        std::vector<std::string> permissions;
        bool advertPlaying;
        bool pushEvents;
        bool skips;
    };
    const std::vector<Case> cases{
        {"user skip", {"skip_song", "pause_song"}, false, true, true},
        {"user skip without permission", {"pause_song"}, false, true, false},
        {"user skip during an advert", {"skip_song"}, true, true, false},
        {"internal skip without permission", {}, false, false, true},
        {"internal skip during an advert", {"skip_song"}, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The posted events outlive the handler made for each case, so reports of an earlier case
        // would otherwise be counted again.
        events->posted.clear();
        createHandler();
        setPermissions(c.permissions);
        if (c.advertPlaying) {
            run(handler->addQueueItem(advertItem(40)));
        } else {
            scripted->songs = {makeSong(1, 7)};
            run(handler->ensureAddNewSong());
        }
        scripted->songs = {makeSong(2, 7)};
        // Puts song 2 behind the current item, so the skip has somewhere to go and need not add a
        // song first.
        run(handler->addNewSong());
        run(handler->play());
        advance(10s);
        // Compared as a difference, so seeks made while the case was set up do not count.
        const int seeksBefore = player->seekCalls();
        run(handler->skipToNext(MVAudioHandler::SkipOptions{.pushEvents = c.pushEvents}));
        drain();
        EXPECT_EQ(player->seekCalls() - seeksBefore, c.skips ? 1 : 0);
        EXPECT_EQ(player->currentIndex(), c.skips ? 1 : 0);
        const auto skipped = postedOf<PlaybackSkipped>();
        if (c.skips && c.pushEvents) {
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_EQ(skipped[0]->songId, 1);
            // The reported position is in whole seconds: the 10 s advanced above.
            EXPECT_EQ(skipped[0]->position, 10);
        } else {
            EXPECT_TRUE(skipped.empty());
        }
    }
}

// The skip is a user skip by default and would be reported for a song; the item it leaves is
// silence, so no event may appear.
TEST_F(AudioHandlerTest, ASkipWithNothingAfterAddsASongFirstAndSilenceIsNotReported) {
    createHandler();
    scripted->songs = {SilenceSong::instance(), makeSong(2, 7)};
    run(handler->ensureAddNewSong());
    advance(4s);
    run(handler->skipToNext());
    drain();
    EXPECT_EQ(logs->count(LogLevel::info, "Player hasn't next song, trying to add a new song"), 1u);
    ASSERT_EQ(handler->queueItems().size(), 2u);
    EXPECT_EQ(player->currentIndex(), 1);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    EXPECT_TRUE(postedOf<PlaybackSkipped>().empty());
}

TEST_F(AudioHandlerTest, AUserSkipGoesAheadWhenItsReportCannotBeMade) {
    createHandler();
    scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
    run(handler->ensureAddNewSong());
    // No session to label the report with.
    ServiceLocator::instance().setAllowReassignment(true);
    // This cubit is never initialised, so it has no session whose id the report could carry.
    auto unstarted = std::make_shared<SessionCubit>(
        std::make_shared<testing::OfflineSessionRepository>(),
        std::make_shared<testing::FakeVolumeManager>(), []() -> QCoro::Task<> { co_return; });
    ServiceLocator::instance().registerSingleton<SessionCubit>(unstarted);
    run(handler->skipToNext());
    // The report is made on the side: its failure is logged and must not keep the user on the
    // current song.
    EXPECT_EQ(player->currentIndex(), 1);
    EXPECT_EQ(logs->count(LogLevel::error, "There was an issue pushing the playback event\n"), 1u);
    EXPECT_TRUE(events->posted.empty());
    unstarted->close();
}

TEST_F(AudioHandlerTest, PauseTogglesOnlyWithThePermissionAndNeverDuringAnAdvert) {
    createHandler();
    scripted->songs = {makeSong(1, 7)};
    run(handler->ensureAddNewSong());
    drain();
    run(handler->pause());
    drain();
    EXPECT_FALSE(player->playing());
    EXPECT_TRUE(handler->paused());
    EXPECT_FALSE(handler->watchdogRunning());
    // The same command resumes when the user has paused; there is no separate call for it.
    run(handler->pause());
    drain();
    EXPECT_TRUE(player->playing());
    EXPECT_FALSE(handler->paused());
    EXPECT_EQ(scripted->calls, 1) << "resuming a user pause adds no song";

    setPermissions({"skip_song"});
    run(handler->pause());
    drain();
    EXPECT_TRUE(player->playing());

    // The permission is given back, so that the refusal below can come from the advert alone.
    setPermissions({"pause_song"});
    run(handler->addQueueItem(advertItem(40)));
    // An internal skip, since skip_song is no longer among the permissions and a user skip would
    // be refused.
    run(handler->skipToNext(MVAudioHandler::SkipOptions{.pushEvents = false}));
    ASSERT_TRUE(handler->playingAdvert());
    run(handler->pause());
    drain();
    EXPECT_TRUE(player->playing());
    // Four calls were made, two carried out and two refused; the line is logged before the
    // decision.
    EXPECT_EQ(logs->count(LogLevel::warning, "Pause event called"), 4u);
}

TEST_F(AudioHandlerTest, StopCancelsTheWatchdogAndPublishesIdle) {
    createHandler();
    scripted->songs = {makeSong(1, 7)};
    run(handler->ensureAddNewSong());
    drain();
    ASSERT_TRUE(handler->watchdogRunning());
    std::vector<AudioProcessingState> published;
    auto subscription = handler->playbackState().listen(
        [&published](const PlaybackState& state) { published.push_back(state.processingState); });
    drain();
    // Drops whatever was delivered on subscribing, so the list holds just what stop publishes.
    published.clear();
    run(handler->stop());
    drain();
    EXPECT_FALSE(handler->watchdogRunning());
    EXPECT_FALSE(player->playing());
    // Idle may come anywhere in the list, as other states can be published around it.
    EXPECT_NE(std::find(published.begin(), published.end(), AudioProcessingState::idle),
              published.end());
    advance(10s);
    EXPECT_FALSE(player->playing()) << "no watchdog restarts a stopped player";
    EXPECT_FALSE(handler->paused()) << "stop leaves the pause flag alone";
}

TEST_F(AudioHandlerTest, MediaControlsFollowPermissionsAndAdverts) {
    createHandler();
    scripted->songs = {makeSong(1, 7)};
    run(handler->ensureAddNewSong());
    advance(1s);
    auto state = *handler->playbackState().value();
    ASSERT_EQ(state.controls.size(), 2u);
    EXPECT_EQ(state.controls[0], MediaControl::pause());
    EXPECT_EQ(state.controls[1], MediaControl::skipToNext());
    // The compact index points at the pause control, the first in the list. Without pause_song the
    // list of indices is empty, even though skip then stands at position 0.
    EXPECT_EQ(state.compactActionIndices, std::vector<int>{0});
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.processingState, AudioProcessingState::ready);
    EXPECT_EQ(state.queueIndex, 0);
    EXPECT_EQ(state.systemActions, std::set<MediaAction>{MediaAction::seek});

    setPermissions({"skip_song"});
    run(handler->pause());  // refused: no state change; publish one through the player
    // Stopping changes the player's state, and the state published for that is built with the new
    // permissions.
    run(handler->stop());
    advance(1s);
    state = *handler->playbackState().value();
    ASSERT_EQ(state.controls.size(), 1u);
    EXPECT_EQ(state.controls[0], MediaControl::skipToNext());
    EXPECT_TRUE(state.compactActionIndices.empty());
}

// --- Getters --------------------------------------------------------------------------

TEST_F(AudioHandlerTest, GettersStayWithinTheQueue) {
    createHandler();
    // The index is 0 for an empty queue too, so it does not prove that there is an item; callers
    // have to look at currentMediaItem.
    EXPECT_EQ(handler->currentIndex(), 0);
    EXPECT_FALSE(handler->currentMediaItem());
    EXPECT_EQ(handler->currentMediaItemTitle(), "");
    EXPECT_FALSE(handler->currentSongId());
    EXPECT_FALSE(handler->playingAdvert());
    EXPECT_FALSE(handler->playingSilence());

    scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
    run(handler->ensureAddNewSong());
    run(handler->addNewSong());
    EXPECT_EQ(handler->currentIndex(), 0);
    EXPECT_EQ(handler->currentSongId(), 1);

    MediaItem odd = advertItem(3);
    // An id that is not a number, on an item without the advert flag, is taken for a song and
    // cannot be read as a song id. The getter then logs a warning and returns nothing instead of
    // throwing.
    odd.id = "x3";
    odd.extras.erase(queue_item_key::advert);
    run(handler->addQueueItem(odd));
    // Two internal skips lead from index 0 over song 2 to the odd item at index 2.
    run(handler->skipToNext(MVAudioHandler::SkipOptions{.pushEvents = false}));
    run(handler->skipToNext(MVAudioHandler::SkipOptions{.pushEvents = false}));
    EXPECT_EQ(handler->currentIndex(), 2);
    EXPECT_FALSE(handler->currentSongId());
    EXPECT_EQ(logs->count(LogLevel::warning,
                          "There was an issue in the Audio Player getting the current song id\n"),
              1u);
}

TEST_F(AudioHandlerTest, WithoutAPlayerIndexTheCurrentItemIsTheLastQueued) {
    createHandler();
    scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
    run(handler->ensureAddNewSong());
    run(handler->addNewSong());
    // The player loses its place (an empty source) while the queue keeps both items.
    run(player->setAudioSource(std::make_shared<ConcatenatingPlaylist>()));
    ASSERT_FALSE(player->currentIndex());
    EXPECT_EQ(handler->currentIndex(), 1);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
}

TEST_F(AudioHandlerTest, TheLastDistinctItemKeepsTheLastItemWhenTheCurrentOneIsNone) {
    createHandler();
    std::vector<std::string> seen;
    auto subscription = handler->lastDistinctMediaItem().listen(
        [&seen](const MediaItem& item) { seen.push_back(item.id); });
    scripted->songs = {makeSong(1, 7)};
    run(handler->ensureAddNewSong());
    drain();
    // Puts an empty value straight into the current item stream, as when nothing is playing.
    handler->mediaItem().add(std::nullopt);
    drain();
    EXPECT_EQ(handler->lastDistinctMediaItem().value()->id, "1");
    ASSERT_FALSE(seen.empty());
    // Listeners receive plain items, not optionals, so the empty value must be filtered out before
    // it reaches them; the last one seen is still song 1.
    EXPECT_EQ(seen.back(), "1");
}

}  // namespace
}  // namespace melvora
