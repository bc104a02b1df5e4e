// Due adverts reaching the playback engine: where they land in the queue, when they start,
// what is skipped, and what happens when an advert's file cannot be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "features/advertisements/domain/entities/scheduled_advert.hpp"
#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/entities/song.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::AudioHandlerTest;
using testing::FakeTrack;
using testing::makeSong;

// The moments in the tests are worked out from these two lengths. Adverts get theirs in SetUp, but
// songLength is not handed to the player here: the fixture's songs have to last just as long, or
// expectations such as a song having reached songLength fail.
constexpr Microseconds advertLength = 20s;
constexpr Microseconds songLength = 180s;

// nameOf() depends on this shape: the "/adverts/" folder marks an advert, and the id stands
// between the last slash and the last dot. The same string is also the key under which the player
// is given the track.
std::string advertUrl(std::int64_t id) {
    return "https://files.example/adverts/" + std::to_string(id) + ".mp3";
}

// The due time is a fixed date that has nothing to do with the virtual clock, so this suits tests
// in which the due minute plays no part. Where a stop decides whether an advert is still current,
// dueNow() is used instead. Announcement ids are shifted by 50, so advert 1 has 51 and the two
// cannot be mixed up unnoticed.
ScheduledAdvert due(std::int64_t id, bool interrupt, bool priority = false) {
    return ScheduledAdvert{.advert = Advert{.id = id,
                                            .path = advertUrl(id),
                                            .name = "Advert " + std::to_string(id),
                                            .description = "",
                                            .dateStart = std::nullopt,
                                            .dateEnd = std::nullopt},
                           .dateTime = DateTime::local(2026, 1, 5, 9),
                           .shouldInterrupt = interrupt,
                           .priority = priority,
                           .announcementId = 50 + id};
}

// Tests publish lists of adverts, move the virtual clock and then compare two views: queueNames()
// shows what the handler holds, playedNames() what the player really started. Short names such as
// S100 and A1 let both be checked in one line.
class AdvertInsertionTest : public AudioHandlerTest {
protected:
    void SetUp() override {
        AudioHandlerTest::SetUp();
        // Only ids 1 to 9 get a track, so a test that needs a higher id has to raise this limit.
        // The tracks are merely collected here and reach the player once playback has been set up.
        for (std::int64_t id = 1; id <= 9; ++id) {
            tracksToSet.emplace_back(advertUrl(id), FakeTrack::ofLength(advertLength));
        }
    }

    void start() {
        startPlaying();
        for (const auto& [url, track] : tracksToSet) {
            player->setTrack(url, track);
        }
        // The 30 s are what the silence test measures against.
        player->setTrack(SilenceMediaItem::assetPath, FakeTrack::ofLength(30s));
    }

    // Publishes one minute's list as the scheduler would and lets the handler take it.
    DateTime publish(ScheduledAdverts list) {
        // Read before the list goes out, so that the difference between an advert's start and this
        // time covers the whole of the handler's reaction.
        const DateTime at = clock().now();
        adverts->add(std::move(list));
        drain();
        return at;
    }

    // Names of the items started, in order: S<id> songs, A<id> adverts, "silence".
    std::vector<std::string> playedNames() const {
        // An item appears here as soon as it has started, even if it was cut at once, so a skipped
        // song is still part of the expected list.
        std::vector<std::string> names;
        for (const auto& p : player->played()) {
            names.push_back(nameOf(p.location));
        }
        return names;
    }

    static std::string nameOf(const std::string& location) {
        const auto slash = location.rfind('/');
        const auto dot = location.rfind('.');
        if (location == SilenceMediaItem::assetPath) {
            return "silence";
        }
        const std::string id = location.substr(slash + 1, dot - slash - 1);
        return (location.find("/adverts/") != std::string::npos ? "A" : "S") + id;
    }

    // When the item named `name` started for the `nth` time (0 based).
    DateTime startOf(const std::string& name, int nth = 0) const {
        for (const auto& p : player->played()) {
            // The counter goes down only for items with the right name, because && does not
            // evaluate its right side otherwise. With nth at 1 the first match lowers it to 0 and
            // the second one is returned.
            if (nameOf(p.location) == name && nth-- == 0) {
                return p.startedAt;
            }
        }
        // Records the failure but lets the test go on with a default time, so a comparison made
        // with the result may fail as well; this message is the one to read first.
        ADD_FAILURE() << name << " never started";
        return DateTime();
    }

    // Goes by the kind of each queue item and not by its location. Items already played stay in
    // the queue, which is why the expected lists still begin with S100 while an advert is playing.
    std::vector<std::string> queueNames() const {
        std::vector<std::string> names;
        for (const auto& item : handler->queueItems()) {
            names.push_back(isAdvert(item)    ? "A" + item.id
                            : isSilence(item) ? "silence"
                                              : "S" + item.id);
        }
        return names;
    }

    // Due in the current minute, as the scheduler publishes it.
    ScheduledAdvert dueNow(std::int64_t id, bool interrupt) const {
        // Seconds are cut off, so at 10:15:42 the advert is due at 10:15:00. It therefore counts
        // as current until the clock reaches 10:16, and the tests about stops turn on that limit.
        ScheduledAdvert advert = due(id, interrupt);
        const DateTime::Fields now = clock().now().fields();
        advert.dateTime = DateTime::local(now.year, now.month, now.day, now.hour, now.minute);
        return advert;
    }

    // To second 0 of the next minute.
    void toNextMinute() {
        // Starting at second 0 leaves a test nearly a whole minute in which to stop, publish and
        // play again before an advert's minute is over. At minute 59 the value passed is 60, which
        // DateTime::local has to carry into the next hour.
        const DateTime::Fields now = clock().now().fields();
        virtualClock().advanceTo(
            DateTime::local(now.year, now.month, now.day, now.hour, now.minute + 1));
    }

    std::vector<std::pair<std::string, FakeTrack>> tracksToSet;
};

using Names = std::vector<std::string>;

// ---- The timing table, row by row ----

TEST_F(AdvertInsertionTest, WhileASongPlaysAnInterruptingListCutsItAndPlaysInOrder) {
    start();
    advance(30s);
    const DateTime at = publish({due(1, true), due(2, false)});
    advance(1s);
    EXPECT_EQ(queueNames(), (Names{"S100", "A1", "A2"}));
    // The song still had 150 of its 180 s to go, so a start within one second can only come from
    // cutting it. A2 does not interrupt by itself, but it belongs to the same list and follows A1
    // directly.
    EXPECT_LT(startOf("A1") - at, 1s);
    advance(advertLength * 2 + 1s);
    EXPECT_EQ(playedNames(), (Names{"S100", "A1", "A2", "S101"}));
    EXPECT_EQ(logs->count(LogLevel::info, "Skipping until next advert."), 1u);
    EXPECT_TRUE(player->playing());
}

TEST_F(AdvertInsertionTest, AnInterruptingListAlsoSkipsASongAlreadyQueued) {
    start();
    advance(songLength - 3s);  // the next song is queued in the last 5 seconds
    ASSERT_EQ(queueNames(), (Names{"S100", "S101"}));
    const DateTime at = publish({due(1, true), due(2, false)});
    advance(1s);
    // One seek leaves S100 and the second leaves S101, which had been queued before the adverts
    // came. S101 starts for a moment on the way, so it is listed as played.
    EXPECT_EQ(player->seekCalls(), 2);
    EXPECT_EQ(playedNames(), (Names{"S100", "S101", "A1"}));
    EXPECT_LT(startOf("A1") - at, 1s);
    advance(advertLength * 2 + 1s);
    EXPECT_EQ(playedNames(), (Names{"S100", "S101", "A1", "A2", "S102"}));
}

TEST_F(AdvertInsertionTest, WaitingAdvertsPlayAfterTheSongAndAnySongQueuedAfterIt) {
    struct Case {
        const char* what;
        Microseconds publishAt;
        Names before;  // played before the adverts
    };
    // At 30 s nothing follows S100, so the adverts come right after it. At 177 s S101 is already
    // queued and goes first, which gives S100, S101, A3, A4.
    for (const Case& c : {Case{"nothing queued", 30s, {"S100"}},
                          Case{"a song queued", songLength - 3s, {"S100", "S101"}}}) {
        SCOPED_TRACE(c.what);
        // Each round builds a new handler and numbers its songs from 100 again, so both cases can
        // use the same names. The tracks have to be set once more after that.
        scripted->nextId = 100;
        createHandler();
        run(handler->ensureAddNewSong());
        const DateTime base = clock().now();
        for (const auto& [url, track] : tracksToSet) {
            player->setTrack(url, track);
        }
        advance(c.publishAt);
        publish({due(3, false, true), due(4, false)});
        EXPECT_EQ(player->seekCalls(), 0);
        advance(songLength * 2 + advertLength * 2 + 1s);
        Names expected = c.before;
        expected.insert(expected.end(), {"A3", "A4"});
        const Names played = playedNames();
        // Must stop the test when too little was played, as the range below and the index into
        // played() would otherwise run past the end.
        ASSERT_GE(played.size(), expected.size());
        EXPECT_EQ(Names(played.begin(), played.begin() + static_cast<long>(expected.size())),
                  expected);
        // The index is that of the first advert. It has to start exactly 180 s after the base with
        // one song before it, or 360 s with two, which is possible only if those songs ran in
        // full.
        EXPECT_EQ(player->played()[c.before.size()].startedAt,
                  base + songLength * static_cast<long>(c.before.size()))
            << "no song cut short";
    }
}

TEST_F(AdvertInsertionTest, DuringSilenceAnInterruptingAdvertWaitsForTheSilenceToEnd) {
    scripted->songs = {SilenceSong::instance()};
    start();
    advance(10s);
    ASSERT_TRUE(handler->playingSilence());
    publish({due(1, true)});
    advance(1s);
    // Unlike a song, silence is not cut by an interrupting advert: A1 is queued behind it and
    // nothing is sought.
    EXPECT_EQ(player->seekCalls(), 0);
    EXPECT_EQ(queueNames(), (Names{"silence", "A1"}));
    advance(30s);
    EXPECT_EQ(playedNames(), (Names{"silence", "A1"}));
    // The whole silence played (the fake player moves in 200 ms steps).
    EXPECT_GE(startOf("A1") - startOf("silence"), 30s);
    EXPECT_LT(startOf("A1") - startOf("silence"), 30s + testing::FakeAudioPlayer::tickInterval);
}

TEST_F(AdvertInsertionTest, DuringAnAdvertNewAdvertsQueueBehindEverythingAndRepeatsAreDropped) {
    start();
    advance(30s);
    publish({due(1, true), due(2, false)});
    advance(2s);
    ASSERT_TRUE(handler->playingAdvert());
    // A1 is playing and A2 waits: both are pending, only A5 is new.
    publish({due(1, true), due(5, true), due(2, false)});
    advance(1s);
    // A5 interrupts, yet it neither cuts A1 nor overtakes A2: interrupting applies to songs, not
    // to adverts already pending. The repeated A1 and A2 are recognised and not queued a second
    // time.
    EXPECT_EQ(queueNames(), (Names{"S100", "A1", "A2", "A5"}));
    EXPECT_EQ(player->seekCalls(), 1) << "only the song was cut";
    EXPECT_EQ(logs->count(LogLevel::info, "Pending adverts in queue:\n1 Advert 1\n 2 Advert 2"),
              1u);
    advance(advertLength * 3);
    EXPECT_EQ(playedNames(), (Names{"S100", "A1", "A2", "A5", "S101"}));
}

TEST_F(AdvertInsertionTest, ListOrderIsInterruptingThenPriority) {
    start();
    advance(30s);
    // The list is handed over in exactly the reverse of the expected order, so the result cannot
    // come from leaving it as it was. Interrupting weighs more than priority: A3 has no priority
    // but still goes before A2.
    publish({due(1, false, false), due(2, false, true), due(3, true, false), due(4, true, true)});
    EXPECT_EQ(queueNames(), (Names{"S100", "A4", "A3", "A2", "A1"}));
}

TEST_F(AdvertInsertionTest, APausedPlayerStartsPlayingTheAdverts) {
    start();
    advance(30s);
    run(handler->pause());
    ASSERT_FALSE(player->playing());
    // Even an advert that does not interrupt sets a paused player going. It stays behind the
    // current song, which therefore resumes first.
    publish({due(1, false)});
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(queueNames(), (Names{"S100", "A1"}));
}

TEST_F(AdvertInsertionTest, APlayerStoppedByTheProgramStaysSilentUntilPlayedAgain) {
    // As a suspension (402) or a log-out stops it; a user's pause is the case above. What
    // came meanwhile is queued by the play, its minute not being over yet.
    struct Case {
        const char* what;
        std::int64_t id;
        bool interrupt;
    };
    for (const Case& c : {Case{"waiting", 2, false}, Case{"interrupting", 1, true}}) {
        SCOPED_TRACE(c.what);
        // The play comes 10 + 25 = 35 s into the minute, so the advert is still current and must
        // not be dropped. Begun late in a minute, the same steps could cross into the next one.
        toNextMinute();
        start();
        advance(10s);
        run(handler->stop());
        // Later checks compare with this count, because only seeks made after the stop matter
        // here.
        const int seeks = player->seekCalls();
        publish({dueNow(c.id, c.interrupt)});
        advance(advertLength + 5s);
        EXPECT_FALSE(player->playing());
        EXPECT_EQ(player->seekCalls(), seeks) << "the stopped song is not skipped";
        EXPECT_EQ(isAdvert(handler->queueItems().back()), false) << "held back while stopped";
        const auto startedWhileStopped = player->played().size();
        run(handler->play());
        EXPECT_EQ(queueNames().back(), "A" + std::to_string(c.id));
        // A waiting one follows the song that play added.
        advance(songLength * 2 + advertLength);
        EXPECT_GT(player->played().size(), startedWhileStopped) << "playing again after play";
        const Names played = playedNames();
        EXPECT_NE(std::find(played.begin(), played.end(), "A" + std::to_string(c.id)),
                  played.end());
        EXPECT_EQ(logs->count(LogLevel::warning, "Dropped "), 0u);
    }
}

TEST_F(AdvertInsertionTest, AdvertsDueWhileTheProgramKeptThePlayerStoppedArePassedOverAtResume) {
    struct Case {
        const char* what;
        bool logsOut;
        int lists;               // of two adverts each, one interrupting
        Microseconds apart;      // between the stop and each list
        Microseconds thenAfter;  // between the last list and the resume
    };
    // The two cases reach the drop by different ways. After the suspension, even the last list is
    // a minute old when playback resumes. After the log-out, the lists come 31 and 32 s into the
    // minute and playback resumes at 37 s, so their age would not rule them out and the change of
    // zone has to.
    for (const Case& c : {Case{"suspended (402) for two hours", false, 3, 40min, 1min},
                          // The next zone comes back within the minute of the first list.
                          Case{"logged out, then another zone's PIN", true, 2, 1s, 5s}}) {
        SCOPED_TRACE(c.what);
        logs->lines.clear();
        authRepository->data.playerId = "player";
        run(authentication->initialize());
        scripted->nextId = 100;
        toNextMinute();
        start();
        advance(30s);
        // What the suspension and the log-out callbacks do.
        run(handler->stop());
        const int seeks = player->seekCalls();
        for (int list = 0; list < c.lists; ++list) {
            advance(c.apart);
            // Gives the lists the ids 1 and 2, 3 and 4, then 5 and 6, so no advert is dropped
            // merely as a repeat and the total in the warning is twice the number of lists.
            const std::int64_t id = 1 + 2 * list;
            publish({dueNow(id, true), dueNow(id + 1, false)});
            // Logging out after the first list puts one list before the log-out and one after it;
            // both have to be gone when the other zone starts.
            if (c.logsOut && list == 0) {
                run(authentication->logout());
            }
        }
        advance(c.thenAfter);
        EXPECT_EQ(player->seekCalls(), seeks) << "the stopped song is not skipped";
        EXPECT_EQ(player->played().size(), 1u);
        if (c.logsOut) {
            authRepository->data.playerId = "another";
            run(authentication->initialize());
        }

        // What the start-up sequence does on its way back: queue a song, which plays again.
        run(handler->ensureAddNewSong());
        EXPECT_TRUE(player->playing());
        // S100 was stopped at 30 s, so its remaining 150 s and the first 30 s of S101 fill this
        // span and no third song starts.
        advance(songLength);
        EXPECT_EQ(playedNames(), (Names{"S100", "S101"}));
        EXPECT_EQ(player->played().front().reached, songLength) << "played on to its end";
        for (const auto& name : queueNames()) {
            // The names of adverts begin with "A" and that of silence with a small "s", so this
            // accepts songs alone.
            EXPECT_EQ(name[0], 'S') << name << " queued";
        }
        // A single warning has to cover the lists together, with their adverts added up, instead
        // of one warning for each list.
        EXPECT_EQ(logs->count(LogLevel::warning, "Dropped "), 1u);
        EXPECT_EQ(logs->count(LogLevel::warning,
                              "Dropped " + std::to_string(2 * c.lists) +
                                  " adverts that fell due while the player was stopped"),
                  1u);
        EXPECT_TRUE(player->playing());
    }
}

TEST_F(AdvertInsertionTest, AStopWhileAnAdvertsFileIsCheckedDoesNotSkipTheStoppedSong) {
    start();
    advance(30s);
    // Makes the file check outlast the stop: it takes 2 s and the stop comes after one, so the
    // check ends with the player already stopped.
    downloadRepository->delay = 2s;
    publish({due(1, true)});
    advance(1s);
    run(handler->stop());
    const int seeks = player->seekCalls();
    advance(2s);
    // Shows that the file of this advert was really asked for; without that, an unchanged seek
    // count would prove nothing.
    ASSERT_EQ(downloadRepository->retrieved.back(), advertUrl(1));
    EXPECT_EQ(player->seekCalls(), seeks);
    EXPECT_EQ(playedNames(), (Names{"S100"}));
    EXPECT_FALSE(player->playing());
}

TEST_F(AdvertInsertionTest, AdvertsQueuedBehindTheSongWhenTheProgramStoppedItArePassedOver) {
    struct Case {
        const char* what;
        bool logsOut;
        Microseconds stoppedFor;
    };
    // A2 was queued before the stop, so here an advert has to be taken out of the queue and not
    // just held back. In the second case playback is back about 35 s into the advert's own minute,
    // which leaves the new zone as the reason to drop it.
    for (const Case& c : {Case{"suspended (402) for two hours", false, 2h},
                          // Back within the advert's minute: only the zone differs.
                          Case{"logged out, then another zone's PIN", true, 5s}}) {
        SCOPED_TRACE(c.what);
        logs->lines.clear();
        authRepository->data.playerId = "player";
        run(authentication->initialize());
        scripted->nextId = 100;
        toNextMinute();
        start();
        advance(10s);
        publish({dueNow(2, false)});
        ASSERT_EQ(queueNames(), (Names{"S100", "A2"}));
        advance(20s);
        // What the suspension and the log-out callbacks do.
        run(handler->stop());
        if (c.logsOut) {
            run(authentication->logout());
        }
        advance(c.stoppedFor);
        if (c.logsOut) {
            authRepository->data.playerId = "another";
            run(authentication->initialize());
        }

        // What the start-up sequence does on its way back: queue a song, which plays again,
        // and pass over the song of the zone before.
        run(handler->ensureAddNewSong());
        if (c.logsOut) {
            run(handler->skipToNext(MVAudioHandler::SkipOptions{.pushEvents = false}));
        }
        EXPECT_EQ(queueNames(), (Names{"S100", "S101"})) << "the song queued after it stays";
        // The player's items, the handler's queue and the playlist have to shrink together. If A2
        // were left in one of them, positions after it would no longer point to the same item, and
        // S101 could be mistaken for its neighbour.
        EXPECT_EQ(player->items().size(), 2u);
        EXPECT_EQ(nameOf(player->items().back().location), "S101");
        EXPECT_EQ(handler->playlist()->length(), 2u);
        EXPECT_EQ(logs->count(LogLevel::warning, "Dropped "), 1u);
        EXPECT_EQ(logs->count(LogLevel::warning,
                              "Dropped 1 adverts that fell due while the player was stopped"),
                  1u);

        // With S100 resumed at 30 s, S102 starts after 150 + 180 = 330 s, within the 360 s given.
        // After a log-out S100 is skipped and S102 comes earlier, so more than three items may
        // have started and only the first three are compared.
        advance(songLength * 2);
        const Names played = playedNames();
        ASSERT_GE(played.size(), 3u);
        EXPECT_EQ(Names(played.begin(), played.begin() + 3), (Names{"S100", "S101", "S102"}));
        if (!c.logsOut) {
            EXPECT_EQ(player->played().front().reached, songLength) << "played on to its end";
        }
        EXPECT_TRUE(player->playing());
    }
}

TEST_F(AdvertInsertionTest, AStopAndPlayWithinAMinuteKeepsTheAdvertsQueuedBehindTheSong) {
    // A recovery stops and plays again at once: a waiting advert whose minute is over still
    // plays after the song, as it would have without the recovery.
    toNextMinute();
    start();
    advance(10s);
    publish({dueNow(2, false)});
    // The advert's minute is long over when the recovery runs, so age alone must not drop it: what
    // counts is that the player was not kept stopped. About 50 s of S100 are left, and A2 follows
    // within the next advance.
    advance(2min);
    run(handler->recoveryPlayer());
    EXPECT_EQ(queueNames(), (Names{"S100", "A2"}));
    advance(songLength);
    const Names played = playedNames();
    ASSERT_GE(played.size(), 2u);
    EXPECT_EQ(Names(played.begin(), played.begin() + 2), (Names{"S100", "A2"}));
    EXPECT_EQ(logs->count(LogLevel::warning, "Dropped "), 0u);
}

TEST_F(AdvertInsertionTest, AnAdvertWhoseFileCheckEndsWhileStoppedWaitsForTheNextPlay) {
    struct Case {
        const char* what;
        Microseconds thenAfter;  // between the end of the check and the play
        bool plays;              // at once, cutting the song, as a held advert does
    };
    // The check ends while the player is stopped, about 32 s into the minute. A play 3 s later is
    // still within that minute and lets the held advert cut the song, whereas after two hours it
    // is dropped with a warning.
    for (const Case& c :
         {Case{"played two hours later", 2h, false}, Case{"played within its minute", 3s, true}}) {
        SCOPED_TRACE(c.what);
        logs->lines.clear();
        scripted->nextId = 100;
        toNextMinute();
        start();
        advance(30s);
        downloadRepository->delay = 2s;
        publish({dueNow(1, true)});
        advance(1s);
        run(handler->stop());
        advance(2s);
        ASSERT_EQ(downloadRepository->retrieved.back(), advertUrl(1));
        EXPECT_EQ(queueNames(), (Names{"S100"})) << "held, not queued";
        advance(c.thenAfter);
        // With no delay left, a file check begun by the play cannot push the advert's start past
        // the 1 s allowed below.
        downloadRepository->delay = 0s;

        const DateTime resumedAt = clock().now();
        run(handler->play());
        drain();
        advance(songLength);
        const Names played = playedNames();
        const bool advertPlayed = std::find(played.begin(), played.end(), "A1") != played.end();
        EXPECT_EQ(advertPlayed, c.plays);
        if (c.plays && advertPlayed) {
            EXPECT_LT(startOf("A1") - resumedAt, 1s);
        }
        EXPECT_EQ(logs->count(LogLevel::warning,
                              "Dropped 1 adverts that fell due while the player was stopped"),
                  c.plays ? 0u : 1u);
        EXPECT_TRUE(player->playing());
    }
}

TEST_F(AdvertInsertionTest, ALatePositionOfTheSongThatEndedDoesNotCutTheAdvertAfterIt) {
    // The song's last position is heard only once the advert is current (the event loop was
    // busy): it must not be taken for a position of the advert, beyond its end.
    struct Case {
        const char* what;
        ScheduledAdvert advert;
        Microseconds songLeftAt;
    };
    for (const Case& c : {Case{"interrupting, the song cut", due(1, true), 30s},
                          Case{"waiting, at the song's natural end", due(2, false), songLength}}) {
        SCOPED_TRACE(c.what);
        // Reported adverts are counted for each case, so events of the case before must not
        // remain.
        events->posted.clear();
        start();
        advance(30s);
        publish({c.advert});
        // Moves in single ticks to stop as soon as the advert becomes current, which is when a
        // late position of the song could be mixed up with it. The limit of 1000 ticks of 200 ms
        // is 200 s, enough for the 150 s the song has left, and keeps a failure from looping for
        // ever.
        for (int tick = 0; !handler->playingAdvert() && tick < 1000; ++tick) {
            advance(testing::FakeAudioPlayer::tickInterval);
        }
        ASSERT_TRUE(handler->playingAdvert());
        // Both positions, 30 s and 180 s, lie beyond the advert's 20 s. Taken for its own, either
        // would make it look finished and end it early.
        player->publishStalePosition(c.songLeftAt);
        drain();
        advance(advertLength + 1s);

        const std::string name = "A" + std::to_string(c.advert.advert.id);
        const auto& played = player->played();
        const auto advert = std::find_if(played.begin(), played.end(),
                                         [&](const auto& p) { return nameOf(p.location) == name; });
        ASSERT_NE(advert, played.end());
        EXPECT_EQ(advert->reached, advertLength) << "played in full";
        const auto reported = postedOf<PlaybackAdvert>();
        EXPECT_EQ(reported.size(), 1u);
        for (const auto* event : reported) {
            EXPECT_EQ(event->advertId, c.advert.advert.id);
        }
        EXPECT_EQ(logs->count(LogLevel::warning, "greater than duration"), 0u);
    }
}

TEST_F(AdvertInsertionTest, AnEmptyListOnlyWarns) {
    start();
    publish({});
    EXPECT_EQ(logs->count(LogLevel::warning,
                          "It did received empty scheduled adverts list in the listener"),
              1u);
    EXPECT_EQ(queueNames(), (Names{"S100"}));
}

// ---- An advert that cannot be had ----

TEST_F(AdvertInsertionTest, AnAdvertNeitherStoredNorReachableStopsItsListButNotTheMusic) {
    struct Case {
        const char* what;
        Microseconds publishAt;
        Names queuedAfter;
        int skips;
    };
    // The skip is decided before the file is known to be missing. With nothing behind S100 there
    // is nowhere to go and the song plays on; with S101 queued one seek moves to it, and the music
    // continues there.
    for (const Case& c : {Case{"nothing after the song", 30s, {"S100"}, 0},
                          Case{"a song queued", songLength - 3s, {"S100", "S101"}, 1}}) {
        SCOPED_TRACE(c.what);
        scripted->nextId = 100;
        logs->lines.clear();
        createHandler();
        run(handler->ensureAddNewSong());
        downloadRepository->failing = {advertUrl(1)};
        advance(c.publishAt);
        // The order worked out is A1, A3, A2, so the failing advert comes first although it was
        // handed over second.
        publish({due(2, false), due(1, true), due(3, true)});
        // A1 is first in order and fails: A3 and A2 after it are not queued either.
        EXPECT_EQ(queueNames(), c.queuedAfter);
        EXPECT_EQ(logs->count(LogLevel::warning,
                              "There was an issue adding the new list of scheduled adverts\n"
                              "The file is not available at the given URL"),
                  1u);
        EXPECT_EQ(logs->count(LogLevel::info, "Skipping until next advert."), 1u);
        EXPECT_EQ(player->seekCalls(), c.skips);
        EXPECT_TRUE(player->playing());
        advance(songLength * 2);
        EXPECT_TRUE(player->playing());
        for (const auto& name : playedNames()) {
            EXPECT_EQ(name[0], 'S');
        }
        // After 30 + 360 = 390 s at the least, two songs of 180 s are over and a third has begun.
        EXPECT_GE(playedNames().size(), 3u) << "songs keep coming";
        // The failure stays a warning in the log: the user is kept on the player page and not
        // taken to an error page.
        EXPECT_EQ(errorRoute(), "/player");
    }
}

}  // namespace
}  // namespace melvora
