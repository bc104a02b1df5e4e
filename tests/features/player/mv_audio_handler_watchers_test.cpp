// The handler's listeners and watchdog against a fake player that stalls, reports late or
// wrong durations, runs past the end of an item or fails a source.

#include <gtest/gtest.h>

#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/entities/song.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::AudioHandlerTest;
using testing::FakeTrack;
using testing::makeSong;

// Tests script a track under this address before the song is played, so the result has to equal
// the address makeSong gives a song with that id. Otherwise the scripted stall, failure or
// duration would reach no played item.
std::string songUrl(std::int64_t id) {
    return "https://cdn.example/songs/" + std::to_string(id) + ".mp3";
}

class AudioHandlerWatchers : public AudioHandlerTest {
protected:
    // Plays the scripted songs from now on; returns when playback started.
    DateTime start() {
        // The clock is read after the handler exists but before the first song is requested, so
        // offsets from the returned time include any virtual time that request takes. Songs must
        // be scripted before the call.
        createHandler();
        const DateTime at = virtualClock().now();
        run(handler->ensureAddNewSong());
        drain();
        return at;
    }

    // Measured from the start of the first played item, not from start(), so a delay before
    // playback does not shift the result. at() throws when too few items were played.
    Microseconds startOf(std::size_t played) const {
        return player->played().at(played).startedAt - player->played().at(0).startedAt;
    }

    // Keeps the order of posting and any repeats, so comparing the whole vector checks the number
    // of reports as well as their songs.
    std::vector<std::int64_t> playedSongIds() const {
        std::vector<std::int64_t> ids;
        for (const auto* event : postedOf<PlaybackSong>()) {
            ids.push_back(event->songId);
        }
        return ids;
    }
};

// For 180 s the report window runs from 20 per cent, 36 s, to 25 per cent, 45 s. The 200 s cover
// the whole first song and 20 s of the second, which is too little for song 2 to reach its own
// window and add a report.
TEST_F(AudioHandlerWatchers, AThreeMinuteSongIsReportedOnceInItsWindowAndFollowedWithoutAGap) {
    scripted->songs = {makeSong(1, 7, 180), makeSong(2, 8, 180)};
    const DateTime t0 = start();
    advance(200s);

    // Reported once, while the position lay between 36 and 45 seconds.
    const auto songs = postedOf<PlaybackSong>();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0]->songId, 1);
    EXPECT_EQ(songs[0]->segmentId, 7);
    // posted[0] is the first event of any kind. It stands for the song report because nothing else
    // is posted before it.
    const Microseconds reportedAt = events->posted[0].at - t0;
    EXPECT_GT(reportedAt, 36s);
    EXPECT_LT(reportedAt, 45s);

    // The next song was asked for once, in the last five seconds.
    ASSERT_EQ(scripted->calls, 2);
    // callTimes[0] belongs to the request made in start(), so index 1 is the one made near the end
    // of song 1.
    const Microseconds askedAt = scripted->callTimes[1] - t0;
    EXPECT_GT(askedAt, 175s);
    EXPECT_LT(askedAt, 180s);
    ASSERT_GE(player->played().size(), 2u);
    EXPECT_EQ(startOf(1), 180s) << "the next song starts as the first ends";
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    EXPECT_EQ(logs->count(LogLevel::error, ""), 0u);
}

// The last five seconds begin at 175 s. With three seconds between requests, one just after 175 s
// is followed by another just after 178 s, which together with the request in start() gives the
// three calls expected by 181 s.
TEST_F(AudioHandlerWatchers, NearTheEndASlowSongRequestIsRepeatedAtMostEveryThreeSeconds) {
    scripted->songs = {makeSong(1, 7, 180)};
    const DateTime t0 = start();
    // Each later request waits 4 s on its download.
    downloadRepository->delay = 4s;
    advance(181s);
    ASSERT_GE(scripted->calls, 3);
    // Starts at 2 because the gap between calls 0 and 1 is nearly the length of the song and no
    // repetition. The 2 s bound leaves room for the tick on which a repeat is noticed.
    for (std::size_t i = 2; i < scripted->callTimes.size(); ++i) {
        EXPECT_GT(scripted->callTimes[i] - scripted->callTimes[i - 1], 2s);
    }
    EXPECT_GT(scripted->callTimes[1] - t0, 175s);
    // The requests still waiting end before the clock goes.
    downloadRepository->delay = 0s;
    advance(5s);
}

TEST_F(AudioHandlerWatchers, AnAdvertIsReportedWithItsAnnouncement) {
    createHandler();
    MediaItem advert;
    advert.id = "40";
    advert.title = "Advert 40";
    advert.artist = "Advert";
    // The string and the integer are given their full types so that what is stored does not depend
    // on the type of a bare literal.
    advert.extras = {{queue_item_key::url, std::string("https://cdn.example/adverts/40.mp3")},
                     {queue_item_key::advert, true},
                     {queue_item_key::announcementId, std::int64_t(9)}};
    player->setTrack("https://cdn.example/adverts/40.mp3", FakeTrack::ofLength(20s));
    // The advert is queued before any song is scripted and before play, so it is the first item.
    // Its 20 s put the report window at 4 to 5 s.
    run(handler->addQueueItem(advert));
    scripted->songs = {makeSong(2, 7, 180)};
    run(handler->play());
    advance(25s);
    const auto adverts = postedOf<PlaybackAdvert>();
    ASSERT_EQ(adverts.size(), 1u);
    EXPECT_EQ(adverts[0]->advertId, 40);
    EXPECT_EQ(adverts[0]->announcementId, 9);
    // After 25 s the following song is 5 s in, far short of its window at 36 s, so no song report
    // can be due yet.
    EXPECT_TRUE(postedOf<PlaybackSong>().empty());
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2") << "the next song followed it";
}

// An item of 4 s lies wholly inside the last five seconds, so the next song is due from the first
// position on. Its 20 per cent mark is 800 ms, and the request has to come even before that.
TEST_F(AudioHandlerWatchers, AShortItemAsksForTheNextSongAtOnce) {
    scripted->songs = {makeSong(1, 7, 4), makeSong(2, 7, 180)};
    const DateTime t0 = start();
    advance(5s);
    EXPECT_EQ(logs->count(LogLevel::warning, "ALERT SHORT SONG: Title 1!! Duration: 4000"), 1u);
    ASSERT_EQ(scripted->calls, 2);
    EXPECT_LT(scripted->callTimes[1] - t0, 800ms) << "before its 20 per cent window";
    EXPECT_EQ(startOf(1), 4s);
}

TEST_F(AudioHandlerWatchers, AnItemIsShortOnlyBelowFiveSeconds) {
    struct Case {
        std::chrono::milliseconds length;
        std::size_t alerts;
    };
    for (const Case c : {Case{4999ms, 1}, Case{5000ms, 0}}) {
        SCOPED_TRACE(c.length.count());
        createHandler();
        logs->lines.clear();
        player->setTrack(songUrl(1), FakeTrack::ofLength(c.length));
        scripted->songs = {makeSong(1, 7, 5), makeSong(2, 7, 180)};
        run(handler->ensureAddNewSong());
        advance(6s);
        EXPECT_EQ(logs->count(LogLevel::warning, "ALERT SHORT SONG: Title 1!!"), c.alerts);
        EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    }
}

TEST_F(AudioHandlerWatchers, ASongAfterOneOfTheSameLengthIsReportedWithoutANewDurationReport) {
    FakeTrack same = FakeTrack::ofLength(60s);
    same.keepsDuration = true;
    player->setTrack(songUrl(2), same);
    scripted->songs = {makeSong(1, 7, 60), makeSong(2, 8, 60), makeSong(3, 7, 180)};
    start();
    advance(80s);
    EXPECT_EQ(playedSongIds(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(AudioHandlerWatchers, ADurationChangedAfterTheWindowIsFollowedAsItEnds) {
    FakeTrack changing = FakeTrack::ofLength(60s);
    changing.durationReports = {{0s, 60s}, {20s, 61s}};
    player->setTrack(songUrl(1), changing);
    scripted->songs = {makeSong(1, 7, 60), makeSong(2, 7, 180)};
    start();
    advance(70s);
    // No near-end request: the item ended with nothing after it, and the song asked for
    // then started at once, without the watchdog.
    ASSERT_EQ(scripted->calls, 2);
    EXPECT_EQ(scripted->callTimes[1] - player->played()[0].startedAt, 60s);
    ASSERT_EQ(player->played().size(), 2u);
    EXPECT_EQ(startOf(1), 60s);
    EXPECT_EQ(logs->count(LogLevel::error, "The audio player position is not updated"), 0u);
    EXPECT_EQ(playedSongIds(), std::vector<std::int64_t>{1});
    EXPECT_TRUE(player->playing());
}

// A song that says it is twice as long as it is gets no near-end request: it ends with
// nothing after it.
TEST_F(AudioHandlerWatchers, ASongReportedAtTwiceItsLengthIsFollowedAtOnceWhenItEnds) {
    FakeTrack doubled = FakeTrack::ofLength(60s);
    doubled.durationReports = {{0s, 120s}};
    player->setTrack(songUrl(1), doubled);
    scripted->songs = {makeSong(1, 7, 60), makeSong(2, 7, 180), makeSong(3, 7, 180)};
    start();
    advance(59s);
    ASSERT_EQ(scripted->calls, 1) << "nothing asked for before its end";
    advance(11s);
    ASSERT_EQ(scripted->calls, 2);
    ASSERT_EQ(player->played().size(), 2u);
    EXPECT_EQ(startOf(1), 60s);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    EXPECT_EQ(logs->count(LogLevel::warning,
                          "The item ended with nothing after it, adding a song at once"),
              1u);
    EXPECT_EQ(logs->count(LogLevel::error, ""), 0u);
    EXPECT_TRUE(postedOf<PlaybackSkipped>().empty());
}

// The near-end request is still waiting on its file when the item ends, older than the
// guard's stale window (a second duration report stopped the repeats): that song follows as
// soon as it is there, and the end asks for none of its own.
TEST_F(AudioHandlerWatchers, AnItemEndingWhileItsSongIsOnItsWayWaitsForThatSongOnly) {
    FakeTrack reportedTwice = FakeTrack::ofLength(60s);
    reportedTwice.durationReports = {{0s, 60s}, {56s, 60s}};
    player->setTrack(songUrl(1), reportedTwice);
    scripted->songs = {makeSong(1, 7, 60), makeSong(2, 7, 180), makeSong(3, 7, 180)};
    const DateTime t0 = start();
    downloadRepository->delay = 5500ms;
    advance(70s);
    ASSERT_EQ(scripted->calls, 2) << "the near-end request only";
    const Microseconds asked = scripted->callTimes[1] - t0;
    EXPECT_GT(asked, 55s);
    EXPECT_LT(asked, 56s);
    ASSERT_EQ(player->played().size(), 2u);
    EXPECT_EQ(player->played()[0].reached, 60s);
    EXPECT_EQ(startOf(1), asked + 5500ms) << "as soon as its file was there";
    EXPECT_EQ(logs->count(LogLevel::error, "The audio player position is not updated"), 0u);
    downloadRepository->delay = 0s;
}

TEST_F(AudioHandlerWatchers,
       TheSameSongAgainIsReportedAgainOnlyAfterTheThresholdWithTheSameDuration) {
    struct Case {
        const char* name;
        std::int64_t length;
        std::optional<Microseconds> secondReported;
        std::size_t events;
    };
    const std::vector<Case> cases{
        {"within twenty seconds", 10, std::nullopt, 1},
        {"within twenty seconds, above a sixth of its length", 15, std::nullopt, 1},
        {"after the threshold", 130, std::nullopt, 2},
        {"after the threshold, another duration", 130, 131s, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createHandler();
        events->posted.clear();
        const std::string second = "https://cdn.example/songs/1-again.mp3";
        if (c.secondReported) {
            FakeTrack track = FakeTrack::ofLength(std::chrono::seconds(c.length));
            track.durationReports = {{0s, *c.secondReported}};
            player->setTrack(second, track);
        }
        scripted->songs = {makeSong(1, 7, c.length), makeSong(1, 7, c.length, second),
                           makeSong(3, 7, 180)};
        run(handler->ensureAddNewSong());
        advance(std::chrono::seconds(2 * c.length + 10));
        EXPECT_EQ(postedOf<PlaybackSong>().size(), c.events);
        EXPECT_GE(player->played().size(), 3u);
    }
}

// The stall at 60 s comes after the window of 36 to 45 s, so song 1 is already reported when its
// position freezes. The recovery must then start song 2 between 60 and 66 s.
TEST_F(AudioHandlerWatchers, AFrozenPositionIsRecoveredWithinSixSeconds) {
    FakeTrack stalling = FakeTrack::ofLength(180s);
    stalling.stallAt = 60s;
    player->setTrack(songUrl(1), stalling);
    scripted->songs = {makeSong(1, 7, 180), makeSong(2, 7, 180)};
    start();
    advance(70s);
    ASSERT_GE(player->played().size(), 2u);
    EXPECT_GE(startOf(1), 60s);
    EXPECT_LE(startOf(1), 66s);
    EXPECT_EQ(logs->count(LogLevel::error, "The audio player position is not updated"), 1u);
    EXPECT_TRUE(postedOf<PlaybackSkipped>().empty()) << "a recovery is no user skip";
    // The check starts over from the new song, which plays on and is reported.
    advance(60s);
    EXPECT_EQ(logs->count(LogLevel::error, "The audio player position is not updated"), 1u);
    // 130 s have passed and song 2 started at 66 s at the latest, so it has played at least 64 s
    // and is past its own window.
    EXPECT_EQ(playedSongIds(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(player->playing());
}

TEST_F(AudioHandlerWatchers, TheWatchdogLetsAnItemPlayIntoItsLastPartialSecond) {
    player->setTrack(songUrl(1), FakeTrack::ofLength(180900ms));
    scripted->songs = {makeSong(1, 7, 180), makeSong(2, 7, 180)};
    start();
    // Ticks from 0.3 s on: one comes at 180.3 s, within the last partial second.
    advance(300ms);
    handler->enableTimer();
    advance(185s);
    EXPECT_EQ(logs->count(LogLevel::error, "The audio player position is not updated"), 0u);
    ASSERT_GE(player->played().size(), 2u);
    EXPECT_EQ(player->played()[0].reached, 180900ms);
}

TEST_F(AudioHandlerWatchers, ATickWhileThePreviousOneWaitsIsLeftOut) {
    scripted->songs = {makeSong(1, 7, 600)};
    start();
    advance(10s);
    // The player stops behind the handler's back; the tick that restarts it waits 10 s on
    // the song it asks for, over three more periods.
    run(player->pause());
    downloadRepository->delay = 10s;
    advance(9s);
    EXPECT_EQ(logs->count(LogLevel::error, "Audio is not playing, trying to recover the player."),
              1u);
    EXPECT_EQ(scripted->calls, 2);
    downloadRepository->delay = 0s;
    advance(5s);
    EXPECT_TRUE(player->playing());
}

// The track lasts 70 s but claims 60 s. Near the claimed end, from 55 s, song 2 is requested as
// usual; the skip then moves to that queued song and requests no other.
TEST_F(AudioHandlerWatchers, AnItemRunningPastItsDurationIsSkipped) {
    FakeTrack longer = FakeTrack::ofLength(70s);
    longer.durationReports = {{0s, 60s}};
    player->setTrack(songUrl(1), longer);
    scripted->songs = {makeSong(1, 7, 60), makeSong(2, 7, 180)};
    start();
    advance(65s);
    ASSERT_GE(player->played().size(), 2u);
    EXPECT_GT(startOf(1), 60s);
    // The item may run one second over its duration, and the excess is seen on the next tick of
    // the fake player at the latest.
    EXPECT_LE(startOf(1), 61s + testing::FakeAudioPlayer::tickInterval);
    EXPECT_GE(logs->count(LogLevel::warning, "position: 0:01:01"), 1u);
    EXPECT_EQ(scripted->calls, 2) << "the song was already queued near the end";
    EXPECT_TRUE(postedOf<PlaybackSkipped>().empty());
}

// A missing duration gets the same one second of grace as if the duration were zero, so song 1 is
// left at 1 s although its track would last 180 s.
TEST_F(AudioHandlerWatchers, AnUnknownDurationSkipsOnceThePositionPassesOneSecond) {
    FakeTrack unknown = FakeTrack::ofLength(180s);
    unknown.durationReports = {{0s, std::nullopt}};
    player->setTrack(songUrl(1), unknown);
    scripted->songs = {makeSong(1, 7, 180), makeSong(2, 7, 180)};
    start();
    advance(2s);
    ASSERT_GE(player->played().size(), 2u);
    EXPECT_EQ(startOf(1), 1s);
    EXPECT_EQ(
        logs->count(LogLevel::warning, "position: 0:00:01.000000 greater than duration: null"), 1u);
}

TEST_F(AudioHandlerWatchers, ADurationBelowOneSecondIsWrittenIntoTheCurrentItem) {
    FakeTrack tiny = FakeTrack::ofLength(180s);
    tiny.durationReports = {{0s, 120s}, {10s, 500ms}};
    player->setTrack(songUrl(1), tiny);
    scripted->songs = {makeSong(1, 7, 180)};
    start();
    std::vector<std::optional<Microseconds>> published;
    auto subscription =
        handler->mediaItem().listen([&published](const std::optional<MediaItem>& item) {
            // The skip publishes the next item on the same stream. Without the filter on the id,
            // the last entry would be the duration of that item.
            if (item && item->id == "1") {
                published.push_back(item->duration);
            }
        });
    // Goes just past the change at 10 s, when the position is already far beyond the new 500 ms,
    // so the rewrite of the duration and the skip both fall in this span.
    advance(10500ms);
    EXPECT_EQ(handler->queueItems()[0].duration, Microseconds(500ms));
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), Microseconds(500ms));
    EXPECT_EQ(logs->count(LogLevel::info, "Duration changed to 0:00:00.500000"), 1u);
    // The position now lies beyond it: the item is skipped.
    EXPECT_EQ(logs->count(LogLevel::warning, "greater than duration: 0:00:00.500000"), 1u);
    EXPECT_EQ(handler->currentIndex(), 1);
}

TEST_F(AudioHandlerWatchers, ADurationBelowOneSecondLeavesTheLastValidOneStandingIn) {
    FakeTrack tiny = FakeTrack::ofLength(180s);
    tiny.durationReports = {{0s, 120s}, {10s, 500ms}};
    player->setTrack(songUrl(1), tiny);
    FakeTrack unknown = FakeTrack::ofLength(180s);
    unknown.durationReports = {{0s, std::nullopt}};
    player->setTrack(songUrl(2), unknown);
    scripted->songs = {makeSong(1, 7, 180), makeSong(2, 7, 180), makeSong(3, 7, 180)};
    start();
    run(handler->addNewSong());
    // Song 1 is skipped at 10 s; song 2 reports no duration, so 120 s stands in for it
    // until its first second: not 0.5 s, which would make it a short item.
    advance(10500ms);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    EXPECT_EQ(logs->count(LogLevel::warning, "ALERT SHORT SONG"), 0u);
}

// Silence lasts 30 s, so it passes 20 per cent at 6 s and the trace line appears. Song 2 has
// played for 1 s at the end, so the empty list speaks for the silence alone.
TEST_F(AudioHandlerWatchers, SilenceReachesItsWindowButPushesNothing) {
    scripted->songs = {SilenceSong::instance(), makeSong(2, 7, 180)};
    start();
    advance(31s);
    EXPECT_EQ(logs->count(LogLevel::trace, "Beyond 20 per cent of the song: Silence."), 1u);
    EXPECT_TRUE(events->posted.empty());
    EXPECT_EQ(startOf(1), 30s);
}

// With 600 s the window opens at 120 s and the last five seconds are far off, so in these 73 s
// nothing but the logout acts on the player.
TEST_F(AudioHandlerWatchers, ALoggedOutZoneStopsThePlayerAndTheWatchdog) {
    scripted->songs = {makeSong(1, 7, 600)};
    start();
    advance(10s);
    run(authentication->logout());
    advance(3s);
    EXPECT_EQ(logs->count(LogLevel::error, "User is not authenticated, stopping audio checker."),
              1u);
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(handler->watchdogRunning());
    advance(60s);
    // The shorter text matches the longer message too; a count still at one after a minute shows
    // that the check really ended and did not stop the player again.
    EXPECT_EQ(logs->count(LogLevel::error, "User is not authenticated"), 1u);
    EXPECT_FALSE(player->playing());
}

TEST_F(AudioHandlerWatchers, AUserPauseIsRespectedOnlyWhereTheZoneMayPause) {
    scripted->songs = {makeSong(1, 7, 600)};
    start();
    advance(10s);
    run(handler->pause());
    drain();
    ASSERT_FALSE(player->playing());
    // The pause cancelled the watchdog; a play elsewhere restarts it while still paused.
    handler->enableTimer();
    advance(10s);
    EXPECT_FALSE(player->playing()) << "a zone that may pause stays paused";
    EXPECT_EQ(logs->count(LogLevel::error, ""), 0u);

    // The new list leaves out pausing, so the same paused state is now something the watchdog has
    // to repair. Its next check, within 3 s, resumes playback and clears the paused flag.
    setPermissions({"skip_song"});
    advance(3s);
    EXPECT_EQ(logs->count(LogLevel::error, "Audio is not playing, trying to recover the player."),
              1u);
    EXPECT_TRUE(player->playing());
    EXPECT_FALSE(handler->paused());
}

// The log says once per change that the music is no longer heard, or heard again; the
// player found no device before the handler was there, so its first state counts too.
TEST_F(AudioHandlerWatchers, EachChangeOfTheSoundOutputIsLoggedOnce) {
    const std::string lost =
        "No sound device or sound server could be opened: playing without sound output";
    const std::string back = "A sound device was opened again: playing with sound output";
    scripted->songs = {makeSong(1, 7, 600)};
    player->reportSoundOutput(SoundOutput::none);
    start();
    advance(10s);
    EXPECT_EQ(logs->count(LogLevel::warning, lost), 1u);
    EXPECT_EQ(logs->count(LogLevel::info, back), 0u);

    const struct {
        SoundOutput output;
        std::size_t lost;
        std::size_t back;
    } changes[] = {
        {SoundOutput::device, 1, 1},
        {SoundOutput::none, 2, 1},
        {SoundOutput::device, 2, 2},
    };
    for (const auto& change : changes) {
        player->reportSoundOutput(change.output);
        advance(10s);
        EXPECT_EQ(logs->count(LogLevel::warning, lost), change.lost);
        EXPECT_EQ(logs->count(LogLevel::info, back), change.back);
    }
    // The music went on throughout: nothing was skipped or recovered.
    EXPECT_EQ(player->played().size(), 1u);
    EXPECT_EQ(logs->count(LogLevel::error, ""), 0u);
}

// A device unplugged for a while: the player plays on unheard, and once the device is back
// its next try opens it, within its retry period, with the music never stopped.
TEST_F(AudioHandlerWatchers, ALostSoundDeviceIsOpenedAgainAtThePlayersNextTryOnceItIsBack) {
    const std::string lost =
        "No sound device or sound server could be opened: playing without sound output";
    const std::string back = "A sound device was opened again: playing with sound output";
    scripted->songs = {makeSong(1, 7, 900)};
    start();
    advance(10s);
    player->setDeviceAvailable(false);
    EXPECT_EQ(player->soundOutput(), SoundOutput::none);
    advance(60s);
    EXPECT_EQ(logs->count(LogLevel::warning, lost), 1u);
    EXPECT_GE(player->outputRetries(), 19) << "tried every three seconds while it played";
    EXPECT_EQ(player->soundOutput(), SoundOutput::none);

    // Back between two tries: not heard before the next one, heard from it on.
    advance(1s);
    player->setDeviceAvailable(true);
    EXPECT_EQ(player->soundOutput(), SoundOutput::none);
    const int tries = player->outputRetries();
    advance(testing::FakeAudioPlayer::outputRetryPeriod);
    EXPECT_EQ(player->soundOutput(), SoundOutput::device);
    EXPECT_EQ(player->outputRetries(), tries + 1);
    advance(10s);
    EXPECT_EQ(logs->count(LogLevel::info, back), 1u);
    EXPECT_EQ(player->outputRetries(), tries + 1) << "no more tries once the device is open";
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->played().size(), 1u);
    EXPECT_EQ(logs->count(LogLevel::error, ""), 0u);
}

TEST_F(AudioHandlerWatchers, AFailingSourceIsPassedOverOnceAndALastFailingOneIsSkipped) {
    FakeTrack broken;
    broken.fails = true;
    player->setTrack(songUrl(2), broken);
    player->setTrack(songUrl(5), broken);
    // Song 2 fails with song 3 already queued after it: the player passes over it by
    // itself, and the handler must not skip song 3 as well.
    scripted->songs = {makeSong(1, 7, 10), makeSong(2, 7, 180), makeSong(3, 7, 180)};
    start();
    // Queues songs 2 and 3 by hand while song 1 plays, so that song 2 has a successor when it
    // fails at 10 s.
    run(handler->addNewSong());
    run(handler->addNewSong());
    advance(12s);
    EXPECT_EQ(logs->count(LogLevel::error, "A stream error occurred: Cannot open " + songUrl(2)),
              1u);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 3");
    // No seek means the handler did not skip. A second skip would have left song 3, and the
    // position below would not be 12 s less the 10 s of song 1.
    EXPECT_EQ(player->seekCalls(), 0);
    EXPECT_EQ(player->position(), 2s);

    // Song 5 fails as the last item: the handler skips on to a new song.
    createHandler();
    player->setTrack(songUrl(5), broken);
    // Song 5 is the first and the last item when it fails, so the player has nothing to pass on to
    // and the handler has to request song 6.
    scripted->songs = {makeSong(5, 7, 180), makeSong(6, 7, 180)};
    run(handler->ensureAddNewSong());
    advance(1s);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 6");
    EXPECT_TRUE(player->playing());
}

}  // namespace
}  // namespace melvora
