// The libmpv player for real: short generated tones, played through mpv's null output (in
// real time), its WAV writer (as fast as it decodes) and once through a private PulseAudio
// server, then checked by what the streams said and what was heard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/mpv_audio_player.hpp"
#include "platform/detach.hpp"
#include "platform/paths.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_file_host.hpp"
#include "support/linux_program.hpp"
#include "support/test_tls_identity.hpp"
#include "tone_fixtures.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::readWave;
using testing::toneOrder;

constexpr const char* silenceAsset = "assets/audio/30-seconds-of-silence.mp3";
// The frequencies looked for in a recording. A test that plays a tone of another pitch has to add
// it here to have it recognised.
const std::vector<int> candidates = {440, 660, 990};

// Everything the player published, in delivery order.
struct Heard {
    std::optional<int> index;  // as last delivered
    std::vector<std::optional<int>> indices;
    std::vector<std::optional<Microseconds>> durations;
    // Position reports with the index delivered before them.
    std::vector<std::pair<std::optional<int>, Microseconds>> positions;
    std::vector<PlaybackEvent> events;
    std::vector<PlaybackError> errors;
    // The player's current index when each error reached its listener.
    std::vector<std::optional<int>> indexWhenErrorHeard;
    bool done = false;

    // The item number is the index as it was delivered. After a `removeFirst` the earlier pairs
    // are not renumbered, and reports that came before any index belong to no item.
    std::vector<Microseconds> positionsOf(int item) const {
        std::vector<Microseconds> result;
        for (const auto& [index, position] : positions) {
            if (index == item) {
                result.push_back(position);
            }
        }
        return result;
    }
    // Reports of an unknown duration are left out, so the size of the result counts the durations
    // that were really read.
    std::vector<Microseconds> knownDurations() const {
        std::vector<Microseconds> result;
        for (const auto& duration : durations) {
            if (duration) {
                result.push_back(*duration);
            }
        }
        return result;
    }
};

class MpvAudioPlayerTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        if (testing::ffmpegProgram().empty()) {
            GTEST_SKIP() << "ffmpeg is needed to make the test tones";
        }
    }

    void TearDown() override {
        // The listeners go before the player, so nothing it publishes while being destroyed
        // reaches `heard`. The base class is torn down last.
        subscriptions_.clear();
        player_.reset();
        EventLoopTest::TearDown();
    }

    // Drops the player and what listened to it, for a test that makes another.
    void resetPlayer() {
        subscriptions_.clear();
        player_.reset();
        // Emptying the record lets the next player's errors and indices be counted from zero.
        // `playlist_` stays until the next start replaces it.
        heard = {};
    }

    std::filesystem::path tone(int hertz, std::chrono::milliseconds length = 600ms) {
        return testing::writeTone(tempDir(), hertz, length);
    }

    // A player writing what it plays to `wave` (16-bit mono), as fast as it decodes.
    MpvAudioPlayer& wavePlayer() {
        // The sample format, channels and rate are fixed, so a recording has the same shape
        // whatever the source files hold.
        return makePlayer({"pcm",
                           {{"ao-pcm-file", pathToUtf8(wave())},
                            {"audio-format", "s16"},
                            {"audio-channels", "mono"},
                            {"audio-samplerate", "22050"}}});
    }

    // The player made here must have a working back end. A test that wants a broken one constructs
    // its player directly.
    MpvAudioPlayer& makePlayer(MpvAudioPlayer::Options options) {
        player_ = std::make_unique<MpvAudioPlayer>(std::move(options));
        EXPECT_EQ(player_->backEndError(), "");
        auto& p = *player_;
        subscriptions_.push_back(p.currentIndexStream().listen([this](const auto& index) {
            // Kept for the position listener below, which pairs each report with the index
            // delivered last.
            heard.index = index;
            heard.indices.push_back(index);
        }));
        subscriptions_.push_back(p.durationStream().listen(
            [this](const auto& duration) { heard.durations.push_back(duration); }));
        subscriptions_.push_back(p.positionStream().listen(
            [this](const auto& position) { heard.positions.emplace_back(heard.index, position); }));
        subscriptions_.push_back(
            p.playbackEventStream().listen([this](const PlaybackEventItem& item) {
                if (const auto* event = std::get_if<PlaybackEvent>(&item)) {
                    heard.events.push_back(*event);
                } else if (const auto* error = std::get_if<PlaybackError>(&item)) {
                    heard.errors.push_back(*error);
                    // An error may be delivered when the fixture no longer holds a player, and
                    // then there is no index to ask for.
                    heard.indexWhenErrorHeard.push_back(player_ ? player_->currentIndex()
                                                                : std::nullopt);
                } else {
                    // An item that is neither an event nor an error marks the end of the stream.
                    heard.done = true;
                }
            }));
        return p;
    }

    // Plays `sources` from an empty playlist, as the audio handler starts.
    void playAll(std::vector<AudioSource> sources) {
        // The playlist is attached while empty, so each source goes to the player in an add of its
        // own. A refused source throws out of `run` and into the test.
        auto playlist = std::make_shared<ConcatenatingPlaylist>();
        run(player_->setAudioSource(playlist));
        for (auto& source : sources) {
            run(playlist->add(std::move(source)));
        }
        run(player_->play());
        // Held so that a test can append or drop entries once playback has started.
        playlist_ = playlist;
    }

    // Sets a playlist that already holds `sources`: mpv has every item before it plays.
    void loadAll(std::vector<AudioSource> sources) {
        auto playlist = std::make_shared<ConcatenatingPlaylist>();
        for (auto& source : sources) {
            run(playlist->add(std::move(source)));
        }
        run(player_->setAudioSource(playlist));
        run(player_->play());
        playlist_ = playlist;
    }

    // Runs the event loop until `done` holds; fails the test after `limit` (a guard
    // against hanging, not a speed check).
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 followed = 0;
        while (!done()) {
            if (elapsed.elapsed() > limit.count()) {
                ADD_FAILURE() << "gave up waiting after " << limit.count() << " ms";
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            followed = followRealTime(elapsed, followed);
        }
        drain();
        return true;
    }

    // Runs the event loop for a while, for checks that something does not happen.
    void keepRunning(std::chrono::milliseconds span) {
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 followed = 0;
        while (elapsed.elapsed() < span.count()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            followed = followRealTime(elapsed, followed);
        }
        drain();
    }

    // Set: the registered (virtual) clock keeps pace with real time while the loop runs, as
    // the program's clock would, so the player's timers fire. Else it stands still.
    bool clockFollowsRealTime = false;

    // Asks the player, not `heard`, and so needs a player to be there.
    bool completed() const { return player_->processingState() == ProcessingState::completed; }

    // Closes the WAV file and reads it.
    testing::Recording recorded() {
        // The player is gone after this. Its state has to be checked first, and a reference from
        // `wavePlayer` or `makePlayer` must not be used any more.
        subscriptions_.clear();
        player_.reset();
        return readWave(wave());
    }

    std::filesystem::path wave() const { return tempDir() / "played.wav"; }

    static MediaItem item(std::string id) {
        MediaItem result;
        result.id = std::move(id);
        result.title = "item " + result.id;
        return result;
    }

    Heard heard;
    std::unique_ptr<MpvAudioPlayer> player_;
    std::shared_ptr<ConcatenatingPlaylist> playlist_;

private:
    qint64 followRealTime(const QElapsedTimer& elapsed, qint64 followed) {
        if (!clockFollowsRealTime) {
            return followed;
        }
        const qint64 now = elapsed.elapsed();
        virtualClock().advance(std::chrono::milliseconds(now - followed));
        return now;
    }

    // Declared after the player and therefore destroyed before it, the same order as in
    // `TearDown`.
    std::vector<Subscription> subscriptions_;
};

TEST_F(MpvAudioPlayerTest, TonesPlayInPlaylistOrderWithTheirDurations) {
    auto& player = wavePlayer();
    playAll({AudioSource::file(tone(440), item("1")), AudioSource::file(tone(660), item("2")),
             AudioSource::file(tone(990), item("3"))});
    ASSERT_TRUE(waitUntil([&] { return completed(); }));

    // Reaching the end does not clear `playing`, and the index stays on the last item instead of
    // becoming empty.
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.currentIndex(), 2);
    EXPECT_FALSE(player.hasNext());
    EXPECT_THAT(heard.indices, ElementsAre(0, 1, 2));
    // Decoding faster than real time, mpv may be on the next item before the duration of
    // one is read; the real-time tests see every item's.
    ASSERT_FALSE(heard.knownDurations().empty());
    // The tones are 600 ms long by default. The bounds leave room for what encoding adds or trims,
    // and would still catch a wrong unit or a wrong file.
    for (const auto duration : heard.knownDurations()) {
        EXPECT_GT(duration, 500ms);
        EXPECT_LT(duration, 800ms);
    }
    for (int index = 0; index < 3; ++index) {
        EXPECT_FALSE(heard.positionsOf(index).empty()) << "item " << index;
    }
    EXPECT_EQ(heard.events.back().processingState, ProcessingState::completed);
    EXPECT_EQ(heard.events.back().currentIndex, 2);
    // Comes last because `recorded` destroys the player that `player` refers to.
    EXPECT_THAT(toneOrder(recorded(), candidates), ElementsAre(440, 660, 990));
}

TEST_F(MpvAudioPlayerTest, PositionsAboutFiveTimesASecondAndTheDurationReachTheStreams) {
    auto& player = makePlayer({"null", {}});
    playAll({AudioSource::file(tone(440, 2000ms), item("1"))});
    // Completion alone is not enough here, since the position can still be catching up with what
    // the output holds.
    ASSERT_TRUE(waitUntil([&] { return completed() && player.position() >= 1900ms; }));

    const auto positions = heard.positionsOf(0);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    ASSERT_GE(positions.size(), 2u);
    // The last report may be the end of the item, whatever its distance.
    for (std::size_t i = 1; i + 1 < positions.size(); ++i) {
        EXPECT_GE(positions[i] - positions[i - 1], 200ms) << "report " << i;
    }
    // Far fewer than mpv's own updates (several per audio buffer).
    EXPECT_LE(positions.size(), 2000ms / 200ms + 1);
    EXPECT_GE(positions.size(), 5u);
    // The last report may lag behind the player's own position, so it is held to less than the
    // 1900 ms waited for above.
    EXPECT_GE(positions.back(), 1500ms);
    // One item must publish its duration once, without repeats while it plays.
    ASSERT_EQ(heard.knownDurations().size(), 1u);
    EXPECT_GT(heard.knownDurations().front(), 1900ms);
    EXPECT_LT(heard.knownDurations().front(), 2200ms);
    EXPECT_EQ(player.duration(), heard.knownDurations().front());
}

// The indices count playlist entries from zero, and `tonesHeard` is in hertz. In the first case
// below, entries 1 and 2 of four fail, so only 440 and 990 are heard and the player ends on index
// 3.
struct FailingCase {
    const char* name;
    // "440", "660", "990": a tone; "garbage": not audio; "missing": no such file.
    std::vector<std::string> items;
    std::vector<int> errorIndices;
    std::vector<int> tonesHeard;
    int lastIndex;
};

class MpvAudioPlayerFailureTest : public MpvAudioPlayerTest,
                                  public ::testing::WithParamInterface<FailingCase> {};

TEST_P(MpvAudioPlayerFailureTest, AnItemThatCannotPlayIsReportedAndTheNextOnePlays) {
    const auto& param = GetParam();
    std::vector<AudioSource> sources;
    for (const auto& name : param.items) {
        const auto tag = item(std::to_string(sources.size() + 1));
        if (name == "garbage") {
            // This file exists and can be opened but holds no audio, while "missing" below fails
            // at opening. Both ways of failing have to end in the same kind of report.
            sources.push_back(AudioSource::file(testing::writeGarbage(tempDir(), 20000), tag));
        } else if (name == "missing") {
            sources.push_back(AudioSource::file(tempDir() / "not-there.mp3", tag));
        } else {
            // Any name other than the two words above has to be a number, or `stoi` throws.
            sources.push_back(AudioSource::file(tone(std::stoi(name)), tag));
        }
    }
    auto& player = wavePlayer();
    loadAll(sources);
    // An error can reach its listener after the player has already completed, so both are waited
    // for. The `>=` lets a surplus error end the wait too, and the comparison of the lists then
    // fails.
    ASSERT_TRUE(
        waitUntil([&] { return completed() && heard.errors.size() >= param.errorIndices.size(); }));

    std::vector<int> errorIndices;
    for (std::size_t i = 0; i < heard.errors.size(); ++i) {
        ASSERT_TRUE(heard.errors[i].index.has_value());
        errorIndices.push_back(*heard.errors[i].index);
        EXPECT_FALSE(heard.errors[i].message.empty());
        // By the time an error is heard the player has moved past the item, or stays on
        // the last one.
        ASSERT_TRUE(heard.indexWhenErrorHeard[i].has_value());
        // In GarbageLast the failed entry 1 is also the last, so the player must still be at 1. In
        // the first case the error for entry 1 must be heard with the player at 2 or 3.
        if (*heard.errors[i].index == param.lastIndex) {
            EXPECT_EQ(*heard.indexWhenErrorHeard[i], param.lastIndex) << "error " << i;
        } else {
            EXPECT_GT(*heard.indexWhenErrorHeard[i], *heard.errors[i].index) << "error " << i;
        }
    }
    EXPECT_THAT(errorIndices, ElementsAreArray(param.errorIndices));
    EXPECT_EQ(player.currentIndex(), param.lastIndex);
    EXPECT_TRUE(player.playing());
    EXPECT_THAT(toneOrder(recorded(), candidates), ElementsAreArray(param.tonesHeard));
}

// The names given to the cases become part of the test names, so they must be unique and consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, MpvAudioPlayerFailureTest,
    ::testing::Values(FailingCase{"GarbageThenMissingBetweenTones",
                                  {"440", "garbage", "missing", "990"},
                                  {1, 2},
                                  {440, 990},
                                  3},
                      FailingCase{"MissingFirst", {"missing", "660"}, {0}, {660}, 1},
                      FailingCase{"GarbageLast", {"440", "garbage"}, {1}, {440}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpvAudioPlayerTest, TheEndOfThePlaylistHoldsUntilSeekToNextPlaysTheAppendedItem) {
    auto& player = makePlayer({"null", {}});
    playAll({AudioSource::file(tone(440, 500ms), item("1"))});
    // mpv reports the end once the output holds the rest; the position then moves to it.
    ASSERT_TRUE(waitUntil([&] { return completed() && player.position() >= 450ms; }));
    // Remembered to show that appending leaves the position alone as well.
    const auto endPosition = player.position();
    EXPECT_TRUE(player.playing());
    EXPECT_FALSE(player.hasNext());

    run(playlist_->add(AudioSource::file(tone(660, 500ms), item("2"))));
    EXPECT_TRUE(player.hasNext());
    // Long enough for most of the 500 ms item to have played, had the append started it.
    keepRunning(400ms);
    // Appending alone does not resume a completed player.
    EXPECT_TRUE(completed());
    EXPECT_EQ(player.currentIndex(), 0);
    EXPECT_EQ(player.position(), endPosition);

    run(player.seekToNext());
    EXPECT_EQ(player.currentIndex(), 1);
    EXPECT_TRUE(player.playing());
    ASSERT_TRUE(waitUntil([&] { return completed() && player.position() >= 450ms; }));
    EXPECT_EQ(player.currentIndex(), 1);
    // Each index is published once, and neither the append nor the end of an item adds another.
    EXPECT_THAT(heard.indices, ElementsAre(0, 1));
    EXPECT_GE(heard.knownDurations().size(), 2u);
}

TEST_F(MpvAudioPlayerTest, AnItemAppendedWhileTheLastOnePlaysFollowsWithoutASeek) {
    auto& player = makePlayer({"null", {}});
    playAll({AudioSource::file(tone(440, 1500ms), item("1"))});
    // With 1500 ms to play, appending at about 200 ms gives mpv the second item well before the
    // first runs out.
    ASSERT_TRUE(waitUntil([&] { return player.position() >= 200ms; }));
    run(playlist_->add(AudioSource::file(tone(660, 500ms), item("2"))));
    ASSERT_TRUE(waitUntil([&] { return completed(); }));

    EXPECT_EQ(player.currentIndex(), 1);
    EXPECT_THAT(heard.indices, ElementsAre(0, 1));
    EXPECT_FALSE(heard.positionsOf(1).empty());
}

TEST_F(MpvAudioPlayerTest, AfterAFailedLastItemSeekToNextPlaysTheAppendedItem) {
    auto& player = makePlayer({"null", {}});
    playAll({AudioSource::file(tone(440), item("1")),
             AudioSource::file(tempDir() / "not-there.mp3", item("2"))});
    ASSERT_TRUE(waitUntil([&] { return completed() && heard.errors.size() == 1; }));
    // A last item that fails leaves the player completed on that item, just as if it had played to
    // its end.
    EXPECT_EQ(player.currentIndex(), 1);

    run(playlist_->add(AudioSource::file(tone(990, 500ms), item("3"))));
    keepRunning(300ms);
    EXPECT_TRUE(completed());
    EXPECT_EQ(player.currentIndex(), 1);
    run(player.seekToNext());
    ASSERT_TRUE(waitUntil([&] { return completed() && player.position() >= 450ms; }));

    EXPECT_EQ(player.currentIndex(), 2);
    // Index 1 was published although its item never sounded. The jump to the appended item counts
    // on from there.
    EXPECT_THAT(heard.indices, ElementsAre(0, 1, 2));
    EXPECT_EQ(heard.errors.size(), 1u);
}

TEST_F(MpvAudioPlayerTest, DroppingPlayedEntriesKeepsTheCurrentItemPlayingAndTheNextInOrder) {
    auto& player = makePlayer({"null", {}});
    // Items 4, 5 and 6 differ in length, so the duration mpv reads tells which file plays.
    const std::vector<std::chrono::milliseconds> lengths = {300ms,  300ms, 300ms,
                                                            1500ms, 700ms, 1100ms};
    std::vector<AudioSource> sources;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // The three pitches repeat, so item 4 is at 440 Hz again like item 1. The length is what
        // sets them apart.
        sources.push_back(AudioSource::file(tone(candidates[i % candidates.size()], lengths[i]),
                                            item(std::to_string(i + 1))));
    }
    playAll(sources);
    // Index 3 is item 4, the long one, which leaves enough time to drop entries and watch it play
    // on.
    ASSERT_TRUE(waitUntil([&] { return player.currentIndex() == 3 && player.position() >= 200ms; }));
    drain();
    // Taken after a drain, so indices 0 to 3 have all been delivered. The number serves as a mark
    // for what is published after the drop.
    const auto indicesBefore = heard.indices.size();
    const auto positionBefore = player.position();

    playlist_->removeFirst(3);
    // Three entries before it are gone, so the current index goes from 3 to 0 without a change of
    // item.
    EXPECT_EQ(player.currentIndex(), 0);
    EXPECT_TRUE(player.hasNext());
    ASSERT_EQ(playlist_->length(), 3u);
    EXPECT_EQ(playlist_->sources()[0].tag.id, "4");
    // The current item cannot go.
    EXPECT_THROW(playlist_->removeFirst(1), std::out_of_range);
    EXPECT_EQ(playlist_->length(), 3u);

    // It plays on: the position moves, nothing else changes.
    ASSERT_TRUE(waitUntil([&] { return player.position() >= positionBefore + 300ms; }));
    EXPECT_EQ(player.currentIndex(), 0);
    EXPECT_EQ(player.processingState(), ProcessingState::ready);
    ASSERT_TRUE(player.duration().has_value());
    // Only item 4 with its 1500 ms fits these bounds; 700 ms and 1100 ms lie well outside.
    EXPECT_GT(*player.duration(), 1400ms);
    EXPECT_LT(*player.duration(), 1650ms);
    // The renumbering itself is not published. A listener hears of an index only when the item
    // changes.
    EXPECT_EQ(heard.indices.size(), indicesBefore);

    // mpv goes on to item 5 by itself, and a seek from there reaches item 6.
    ASSERT_TRUE(waitUntil([&] { return player.currentIndex() == 1 && player.duration(); }));
    EXPECT_GT(*player.duration(), 600ms);
    EXPECT_LT(*player.duration(), 850ms);
    run(player.seekToNext());
    ASSERT_TRUE(waitUntil([&] { return completed() && player.duration(); }));
    EXPECT_EQ(player.currentIndex(), 2);
    EXPECT_GT(*player.duration(), 1000ms);
    EXPECT_LT(*player.duration(), 1250ms);
    // Everything delivered since the mark, in the numbering that holds after the drop: item 5 is 1
    // and item 6 is 2.
    const std::vector<std::optional<int>> after(
        heard.indices.begin() + static_cast<std::ptrdiff_t>(indicesBefore), heard.indices.end());
    EXPECT_THAT(after, ElementsAre(1, 2));
    EXPECT_TRUE(heard.errors.empty());
}

TEST_F(MpvAudioPlayerTest, AnEntryRemovedAheadOfTheCurrentItemIsPassedOver) {
    auto& player = makePlayer({"null", {}});
    // Items differ in length, so the duration mpv reads tells which file plays.
    playAll({AudioSource::file(tone(440, 700ms), item("1")),
             AudioSource::file(tone(660, 300ms), item("2")),
             AudioSource::file(tone(990, 1100ms), item("3"))});
    ASSERT_TRUE(
        waitUntil([&] { return player.currentIndex() == 0 && player.position() >= 100ms; }));

    playlist_->removeAt(1);
    EXPECT_EQ(player.currentIndex(), 0);
    EXPECT_TRUE(player.hasNext());
    ASSERT_EQ(playlist_->length(), 2u);
    EXPECT_EQ(playlist_->sources()[1].tag.id, "3");
    // The current item cannot go.
    EXPECT_THROW(playlist_->removeAt(0), std::out_of_range);

    ASSERT_TRUE(waitUntil([&] { return completed() && player.duration(); }));
    EXPECT_EQ(player.currentIndex(), 1);
    EXPECT_GT(*player.duration(), 1000ms);
    EXPECT_LT(*player.duration(), 1250ms);
    EXPECT_THAT(heard.indices, ElementsAre(0, 1));
    EXPECT_TRUE(heard.errors.empty());
}

TEST_F(MpvAudioPlayerTest, StopReleasesTheItemAndPlayGoesOnFromItsPosition) {
    auto& player = makePlayer({"null", {}});
    playAll({AudioSource::file(tone(440, 1500ms), item("1"))});
    ASSERT_TRUE(waitUntil([&] { return player.position() >= 500ms; }));

    run(player.stop());
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.processingState(), ProcessingState::idle);
    // Stopping makes the player idle but keeps both its index and its position, which `play` needs
    // to go on from there.
    const auto stoppedAt = player.position();
    EXPECT_GE(stoppedAt, 500ms);
    EXPECT_EQ(player.currentIndex(), 0);
    keepRunning(200ms);
    EXPECT_EQ(player.position(), stoppedAt);
    // Marks where the reports made after the restart begin.
    const auto reportsBeforePlay = heard.positions.size();

    run(player.play());
    ASSERT_TRUE(waitUntil([&] { return completed(); }));
    // Loaded again at the stopped position, not from the start.
    const std::vector<std::pair<std::optional<int>, Microseconds>> after(
        heard.positions.begin() + static_cast<std::ptrdiff_t>(reportsBeforePlay),
        heard.positions.end());
    ASSERT_FALSE(after.empty());
    for (const auto& [index, position] : after) {
        // The 100 ms allow for a restart slightly before the exact position. A restart from the
        // beginning would report values far below that.
        EXPECT_GE(position, stoppedAt - 100ms);
    }
}

TEST_F(MpvAudioPlayerTest, ThePackagedSilencePlaysThirtySecondsOfNothing) {
    auto& player = wavePlayer();
    // The tone behind the silence shows that the player moves on, and gives the silence a clear
    // end in the recording.
    playAll({AudioSource::asset(silenceAsset, item("1")), AudioSource::file(tone(440), item("2"))});
    ASSERT_TRUE(waitUntil([&] { return completed() && player.currentIndex() == 1; }));
    EXPECT_TRUE(heard.errors.empty());
    ASSERT_FALSE(heard.knownDurations().empty());
    EXPECT_GT(heard.knownDurations().front(), 29s);
    EXPECT_LT(heard.knownDurations().front(), 31s);

    const auto found = testing::stretches(recorded(), candidates);
    // Silence counts as a stretch with a frequency of 0. Exactly two stretches means that no tone
    // interrupts the silence.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].hertz, 0);
    EXPECT_GT(found[0].length, 29s);
    EXPECT_EQ(found[1].hertz, 440);
}

TEST_F(MpvAudioPlayerTest, AnAssetThatDoesNotShipIsRefusedAndThePlaylistStaysAsItWas) {
    makePlayer({"null", {}});
    auto playlist = std::make_shared<ConcatenatingPlaylist>();
    run(player_->setAudioSource(playlist));

    // The refusal comes from the add itself, not later as a playback error, so the entry never
    // counts and the index stays unset.
    EXPECT_THROW(run(playlist->add(AudioSource::asset("assets/audio/none.mp3", item("1")))),
                 AudioPlayerException);
    EXPECT_EQ(playlist->length(), 0u);
    EXPECT_FALSE(player_->currentIndex().has_value());
}

TEST_F(MpvAudioPlayerTest, WithoutABackEndEveryCommandFailsAsAMissingPlugIn) {
    // A value that mpv does not accept for an option keeps the back end from starting. The player
    // is still constructed and tells the reason in `backEndError`.
    player_ = std::make_unique<MpvAudioPlayer>(
        MpvAudioPlayer::Options{"null", {{"keep-open", "not-a-value"}}});
    EXPECT_NE(player_->backEndError(), "");

    EXPECT_THROW(run(player_->play()), MissingPluginException);
    EXPECT_THROW(run(player_->setVolume(1.0)), MissingPluginException);
    EXPECT_THROW(run(player_->setAudioSource(std::make_shared<ConcatenatingPlaylist>())),
                 MissingPluginException);
    // A `play` that failed must not leave the player claiming to play.
    EXPECT_FALSE(player_->playing());
}

TEST_F(MpvAudioPlayerTest, APlayerDestroyedWhilePlayingCallsNothingAfterwards) {
    // Where playback stands when the player is destroyed varies from run to run, so it is tried
    // three times.
    for (int round = 0; round < 3; ++round) {
        auto& player = makePlayer({"null", {}});
        playAll({AudioSource::file(tone(440), item("1"))});
        ASSERT_TRUE(waitUntil([&] { return player.position() > 100ms; }));
        const auto reports = heard.positions.size();
        // Only the player goes. The listeners stay connected, so a report that came too late would
        // be counted.
        player_.reset();
        keepRunning(150ms);
        EXPECT_EQ(heard.positions.size(), reports);
    }
}

TEST_F(MpvAudioPlayerTest, DisposeEndsTheEventStreamAndLeavesNoBackEnd) {
    auto& player = makePlayer({"null", {}});
    playAll({AudioSource::file(tone(440), item("1"))});
    player.dispose();
    // The end arrives through the event loop like any other event, so it has to be waited for. The
    // player object still exists and can be asked to play afterwards.
    ASSERT_TRUE(waitUntil([&] { return heard.done; }));
    EXPECT_THROW(run(player.play()), MissingPluginException);
}

// The demo build's streams: each remote item goes through the map, and only remote items.
TEST_F(MpvAudioPlayerTest, RemoteItemsAreOpenedWhereTheUrlMapSendsThem) {
    const auto low = tone(440);
    const auto high = tone(990);
    std::vector<std::string> mapped;
    MpvAudioPlayer::Options options{"pcm",
                                    {{"ao-pcm-file", pathToUtf8(wave())},
                                     {"audio-format", "s16"},
                                     {"audio-channels", "mono"},
                                     {"audio-samplerate", "22050"}}};
    // Each call is recorded, and only the one known address is turned into a local file. Any other
    // would come back unchanged.
    options.mapUrl = [&](const std::string& url) {
        mapped.push_back(url);
        return url == "https://music.melvora.test/low.mp3" ? pathToUtf8(low) : url;
    };
    makePlayer(std::move(options));
    loadAll({AudioSource::url("https://music.melvora.test/low.mp3", item("1")),
             AudioSource::file(high, item("2"))});
    ASSERT_TRUE(waitUntil([&] { return completed(); }));

    // One entry shows both that the remote item was mapped once and that the local file was not
    // sent through the map at all.
    EXPECT_THAT(mapped, ElementsAre("https://music.melvora.test/low.mp3"));
    EXPECT_TRUE(heard.errors.empty());
    EXPECT_THAT(toneOrder(recorded(), candidates), ElementsAre(440, 990));
}

// Streams are checked: a song plays only from a server whose certificate chains to the
// given roots and names the host; from any other it fails like a missing file and the
// next item plays.
TEST_F(MpvAudioPlayerTest, AStreamPlaysOnlyFromAServerTheGivenRootsVouchFor) {
    testing::FakeFileHost host(testing::TestTlsIdentity::make());
    QFile low(QString::fromStdString(pathToUtf8(tone(440))));
    ASSERT_TRUE(low.open(QIODevice::ReadOnly));
    // The host keeps the tone's bytes under this path, so with the right root the stream gives the
    // same 440 Hz as the local file would.
    host.serve("/songs/low.mp3", low.readAll());
    const std::string url =
        "https://127.0.0.1:" + std::to_string(host.port()) + "/songs/low.mp3";
    const auto high = tone(990);

    // The song comes first and a local 990 Hz file second. With the server's own root both are
    // heard, while with another the song gives one error and only 990 remains.
    const struct {
        const char* name;
        QSslCertificate root;
        std::vector<int> tones;
        std::size_t errors;
    } cases[] = {
        {"the server's own root", host.identity().root, {440, 990}, 0},
        {"another root", testing::TestTlsIdentity::make("Impostor Root").root, {990}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before has already dropped its player in `recorded`, but its errors are still
        // in `heard` and would be counted again.
        resetPlayer();
        const auto roots = tempDir() / "roots.pem";
        QFile file(QString::fromStdString(pathToUtf8(roots)));
        // Both rounds use the same path, so the earlier root has to be cut away completely and not
        // merely written over.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.root.toPem());
        // Closing writes out what is buffered, so the certificate is on disk before the player is
        // made.
        file.close();
        // Without this, a round that wrote no sound could be judged by the recording of the one
        // before.
        std::filesystem::remove(wave());
        MpvAudioPlayer::Options options{"pcm",
                                        {{"ao-pcm-file", pathToUtf8(wave())},
                                         {"audio-format", "s16"},
                                         {"audio-channels", "mono"},
                                         {"audio-samplerate", "22050"}}};
        options.tlsCaFile = pathToUtf8(roots);
        makePlayer(std::move(options));
        loadAll({AudioSource::url(url, item("1")), AudioSource::file(high, item("2"))});
        // With no errors expected the second half holds at once, and completion alone ends the
        // wait.
        ASSERT_TRUE(waitUntil([&] { return completed() && heard.errors.size() >= c.errors; }));
        EXPECT_EQ(heard.errors.size(), c.errors);
        EXPECT_THAT(toneOrder(recorded(), candidates), ElementsAreArray(c.tones));
    }
}

// A machine without any sound output: a sound server that is not there stands for it. The
// test's own PulseAudio, started, killed and started again inside the test at the place the
// player looks for one, stands for a sound service that comes up late or restarts.
// Under wine the sound driver reads PULSE_SERVER only as the process starts, so a test that
// runs a server of its own runs again in a child process of this program whose PULSE_SERVER
// names that server; the child finds the server's folder in this variable.
constexpr const char* ownServerFolder = "MELVORA_TEST_OWN_SOUND_SERVER";

class NoSoundOutputTest : public MpvAudioPlayerTest {
protected:
    void SetUp() override {
        MpvAudioPlayerTest::SetUp();
        hadServer_ = qEnvironmentVariableIsSet("PULSE_SERVER");
        server_ = qgetenv("PULSE_SERVER");
        serverFolder_ =
            qEnvironmentVariableIsSet(ownServerFolder)
                ? std::filesystem::path(qEnvironmentVariable(ownServerFolder).toStdWString())
                : tempDir() / "sound-server";
        std::filesystem::create_directories(serverFolder_ / "home");
        std::filesystem::create_directories(serverFolder_ / "runtime");
        std::filesystem::permissions(serverFolder_ / "runtime", std::filesystem::perms::owner_all);
        qputenv("PULSE_SERVER", ("unix:" + testing::LinuxProgram::pathArgument(socket())).toUtf8());
    }
    void TearDown() override {
        if (recorder_) {
            stopRecording();
        }
        resetPlayer();
        // Before the temporary folder with the server's pid file goes.
        if (serverStarted_) {
            stopServer();
        }
        MpvAudioPlayerTest::TearDown();
        if (hadServer_) {
            qputenv("PULSE_SERVER", server_);
        } else {
            qunsetenv("PULSE_SERVER");
        }
    }

    std::vector<AudioSource> twoTones() {
        return {AudioSource::file(tone(440), item("1")), AudioSource::file(tone(660), item("2"))};
    }

    // The system's output as a machine with a sound server has it: mpv's choice with the
    // null output behind it, the choice narrowed to the sound server (on Windows the
    // system's output, which wine sends on to it).
    MpvAudioPlayer& systemOutputPlayer() {
        MpvAudioPlayer::Options options;
#ifdef _WIN32
        options.extraOptions = {{"ao", "wasapi"}};
#else
        options.extraOptions = {{"ao", "pulse"}};
#endif
        auto& player = makePlayer(std::move(options));
        outputs_ = player.soundOutputStream().listen(
            [this](const SoundOutput& output) { outputs.push_back(output); });
        return player;
    }

    // False (with the reason) where no private sound server can be run.
    bool canRunSoundServer(std::string& reason) const {
        if (!testing::LinuxProgram::available(reason)) {
            return false;
        }
        const auto found =
            testing::LinuxProgram::run("sh", {"-c", "command -v pulseaudio && command -v parec"},
                                       tempDir() / "check", 15s, reason);
        if (found != 0) {
            reason =
                "pulseaudio or parec is not installed (packages pulseaudio, "
                "pulseaudio-utils)";
            return false;
        }
        return true;
    }

#ifdef _WIN32
    // Runs the current test again in a child process whose sound driver is sent to this
    // test's own server, in a short folder of its own (a socket's name is short). The child
    // is started as Linux starts wine, since a program that wine starts from another keeps
    // its parent's Linux environment. True in the parent, which only reports the child's
    // outcome.
    bool ranInChildProcess() {
        if (qEnvironmentVariableIsSet(ownServerFolder)) {
            return false;
        }
        QTemporaryDir folder(QStringLiteral("Z:/tmp/melvora-sound-XXXXXX"));
        EXPECT_TRUE(folder.isValid());
        const std::filesystem::path own = folder.path().toStdWString();
        const std::filesystem::path output = tempDir() / "child.txt";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string error;
        const auto code = testing::LinuxProgram::run(
            "sh",
            {"-c", "out=$1; shift; \"$@\" >\"$out\" 2>&1", "sh",
             testing::LinuxProgram::pathArgument(output), "env",
             "PULSE_SERVER=unix:" + testing::LinuxProgram::pathArgument(own / "native"),
             QStringLiteral("%1=%2").arg(ownServerFolder, pathToQString(own)),
             "/usr/lib/wine/wine64",
             testing::LinuxProgram::pathArgument(
                 QCoreApplication::applicationFilePath().toStdWString()),
             QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())},
            tempDir() / "child", 5min, error);
        QFile file(pathToQString(output));
        file.open(QIODevice::ReadOnly);
        const std::string heard = file.readAll().toStdString();
        EXPECT_EQ(code, 0) << error << heard;
        EXPECT_NE(heard.find("[  PASSED  ] 1 test"), std::string::npos) << heard;
        return true;
    }
#endif

    // Runs pulseaudio with `arguments` on the server's folder; its exit code, none when it
    // did not end.
    std::optional<int> pulseaudio(QStringList arguments) {
        // The daemon keeps its pid file and cookie in the scratch folder, and stays off the
        // session bus, where the session's own sound server (or the one of the last test,
        // still leaving) holds the name a server claims.
        const QStringList environment = {
            "-u",
            "PULSE_SERVER",
            "-u",
            "DBUS_SESSION_BUS_ADDRESS",
            "HOME=" + testing::LinuxProgram::pathArgument(serverFolder_ / "home"),
            "XDG_RUNTIME_DIR=" + testing::LinuxProgram::pathArgument(serverFolder_ / "runtime"),
            "pulseaudio"};
        std::string error;
        const auto code = testing::LinuxProgram::run("env", environment + arguments,
                                                     tempDir() / "pulseaudio", 15s, error);
        EXPECT_TRUE(code) << error;
        return code;
    }

    // Starts the sound server where the player looks for one; returns once it answers.
    void startServer() {
        const auto code = pulseaudio({"--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit",
                                      "-n", "--realtime=no", "--high-priority=no",
                                      "--log-target=file:" + testing::LinuxProgram::pathArgument(
                                                                 serverFolder_ / "pulse.log"),
                                      "--load=module-null-sink sink_name=out",
                                      "--load=module-native-protocol-unix socket=" +
                                          testing::LinuxProgram::pathArgument(socket())});
        if (code != 0) {
            QFile log(pathToQString(serverFolder_ / "pulse.log"));
            log.open(QIODevice::ReadOnly);
            FAIL() << "the sound server did not start: " << log.readAll().toStdString();
        }
        serverStarted_ = true;
    }

    // Ends the sound server as a restart of the service would; returns once it is gone.
    void stopServer() {
        pulseaudio({"--kill"});
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 10000) {
            const auto running = pulseaudio({"--check"});
            if (running && *running != 0) {
                serverStarted_ = false;
                return;
            }
            keepRunning(50ms);
        }
        ADD_FAILURE() << "the sound server did not stop";
    }

    // Records what reaches the server's sink from now on.
    void startRecording() {
        recording_ = tempDir() / ("monitor-" + std::to_string(++recordings_) + ".wav");
        std::string error;
        recorder_ = testing::LinuxProgram::available(error);
        ASSERT_TRUE(recorder_) << error;
        ASSERT_TRUE(recorder_->start(
            "parec",
            {"-d", "out.monitor", "--file-format=wav", "--format=s16le", "--rate=22050",
             "--channels=1", "--latency-msec=100", testing::LinuxProgram::pathArgument(recording_)},
            tempDir(), error))
            << error;
    }

    testing::Recording stopRecording() {
        EXPECT_TRUE(recorder_->terminateAndWait(5s));
        recorder_.reset();
        return readWave(recording_);
    }

    // How long the recording stays silent before its first tone (at least half a second
    // long); none when it holds no such tone.
    static std::optional<std::chrono::milliseconds> silenceBeforeFirstTone(
        const testing::Recording& recording) {
        std::chrono::milliseconds silence{0};
        for (const auto& stretch : testing::stretches(recording, candidates)) {
            if (stretch.hertz == 0) {
                silence += stretch.length;
            } else if (stretch.length >= 500ms) {
                return silence;
            } else {
                silence += stretch.length;
            }
        }
        return std::nullopt;
    }

    std::vector<SoundOutput> outputs;  // as the stream delivered them

private:
    std::filesystem::path socket() const { return serverFolder_ / "native"; }

    bool hadServer_ = false;
    QByteArray server_;
    std::filesystem::path serverFolder_;
    bool serverStarted_ = false;
    std::optional<testing::LinuxProgram> recorder_;
    std::filesystem::path recording_;
    int recordings_ = 0;
    Subscription outputs_;
};

TEST_F(NoSoundOutputTest, TheSystemOutputPlaysOnUnheardAndSaysSoOnce) {
#ifdef _WIN32
    if (testing::runningUnderWine() && ranInChildProcess()) {
        return;
    }
#endif
    auto& player = systemOutputPlayer();  // the system's only output, and it is gone
    playAll(twoTones());
    ASSERT_TRUE(waitUntil([&] { return completed(); }));

    EXPECT_TRUE(heard.errors.empty()) << heard.errors.front().message;
    EXPECT_FALSE(heard.positionsOf(0).empty()) << "played in time, not skipped";
    EXPECT_FALSE(heard.positionsOf(1).empty());
    // The second item tried the output again and found none: still one change.
    EXPECT_THAT(outputs, ElementsAre(SoundOutput::device, SoundOutput::none));
    EXPECT_EQ(player.soundOutput(), SoundOutput::none);
}

// The contrast: an output chosen by name is not replaced, so each item fails there.
TEST_F(NoSoundOutputTest, AChosenOutputThatIsGoneFailsEveryItem) {
    // Here the output is the player's own choice, unlike the extra option in the test above.
    makePlayer({"pulse", {}});
    playAll(twoTones());
    ASSERT_TRUE(waitUntil([&] { return heard.errors.size() == 2; }));
}

// One long day: the sound service comes up after the player, later it restarts in the middle
// of a song. Each time the music is heard again within ten seconds of the service answering,
// measured in what reached its sink.
TEST_F(NoSoundOutputTest, AServerThatStartsLateOrRestartsIsHeardWithinTenSeconds) {
    if (std::string reason; !canRunSoundServer(reason)) {
        GTEST_SKIP() << reason;
    }
#ifdef _WIN32
    if (ranInChildProcess()) {
        return;
    }
#endif
    // Wine chooses its sound driver once, at a process's first sound: a server that was not
    // there then is never found (checked: retries of the output go on finding none), while
    // one that goes away and comes back at the same place is found again. There the server
    // is up before the player, and only the restart is played.
    const bool lateStart = !testing::runningUnderWine();
    clockFollowsRealTime = true;
    if (!lateStart) {
        startServer();
    }
    auto& player = systemOutputPlayer();
    playAll({AudioSource::file(tone(440, 30s), item("1")),
             AudioSource::file(tone(660, 30s), item("2"))});
    if (lateStart) {
        ASSERT_TRUE(waitUntil([&] { return player.soundOutput() == SoundOutput::none; }));
        // Longer than a retry: trying while no server answers changes nothing.
        keepRunning(MpvAudioPlayer::outputRetryPeriod + 500ms);
        EXPECT_EQ(player.soundOutput(), SoundOutput::none);
    } else {
        ASSERT_TRUE(waitUntil([&] { return player.soundOutput() == SoundOutput::device; }));
    }

    const struct {
        const char* name;
        bool restart;
    } phases[] = {{"started after the player", false}, {"restarted mid-song", true}};
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.restart || lateStart ? phase.name : "started before the player");
        if (phase.restart) {
            ASSERT_EQ(player.currentIndex(), 0) << "the first song is over already";
            stopServer();
            ASSERT_TRUE(waitUntil([&] { return player.soundOutput() == SoundOutput::none; }));
        }
        if (phase.restart || lateStart) {
            startServer();
        }
        startRecording();
        ASSERT_TRUE(waitUntil([&] { return player.soundOutput() == SoundOutput::device; }));
        // Wine's WASAPI loses the first second or so of a stream it opens.
        keepRunning(lateStart ? 1500ms : 4s);
        const auto silence = silenceBeforeFirstTone(stopRecording());
        ASSERT_TRUE(silence.has_value()) << "nothing was heard";
        EXPECT_LT(*silence, 10s);
    }
    if (lateStart) {
        EXPECT_THAT(outputs,
                    ElementsAre(SoundOutput::device, SoundOutput::none, SoundOutput::device,
                                SoundOutput::none, SoundOutput::device));
    } else {
        EXPECT_THAT(outputs,
                    ElementsAre(SoundOutput::device, SoundOutput::none, SoundOutput::device));
    }
    EXPECT_TRUE(heard.errors.empty());
}

// Gapless playback keeps the null output from one item to the next: the next item tries
// the device again by itself, without waiting for the clock.
TEST_F(NoSoundOutputTest, TheNextItemIsHeardOnceTheServerAnswers) {
    if (std::string reason; !canRunSoundServer(reason)) {
        GTEST_SKIP() << reason;
    }
    if (testing::runningUnderWine()) {
        GTEST_SKIP() << "wine chooses its sound driver at a process's first sound: a server "
                        "that starts later is never found";
    }
    auto& player = systemOutputPlayer();
    playAll({AudioSource::file(tone(440, 4s), item("1")),
             AudioSource::file(tone(660, 1500ms), item("2"))});
    ASSERT_TRUE(waitUntil([&] { return player.soundOutput() == SoundOutput::none; }));
    startServer();
    startRecording();
    ASSERT_EQ(player.currentIndex(), 0) << "the server came up too late for this check";
    ASSERT_TRUE(waitUntil([&] { return completed(); }));
    keepRunning(600ms);

    EXPECT_THAT(toneOrder(stopRecording(), candidates), ElementsAre(660));
    EXPECT_EQ(player.soundOutput(), SoundOutput::device);
}

// The one check through a real sound server: the private PulseAudio null sink of
// scripts/with-sound-server, recorded from its monitor.
TEST_F(MpvAudioPlayerTest, TonesReachTheSoundServerInOrder) {
    if (qEnvironmentVariableIsEmpty("MELVORA_TEST_SOUND_SERVER")) {
        GTEST_SKIP() << "runs inside scripts/with-sound-server";
    }
    std::string reason;
    auto parec = testing::LinuxProgram::available(reason);
    if (!parec) {
        GTEST_SKIP() << "records with PulseAudio's parec: " << reason;
    }
    const auto recording = tempDir() / "monitor.wav";
    std::string error;
    ASSERT_TRUE(
        parec->start("parec",
                     {"-d", "out.monitor", "--file-format=wav", "--format=s16le", "--rate=22050",
                      "--channels=1", testing::LinuxProgram::pathArgument(recording)},
                     tempDir(), error))
        << error;

    // On Windows the system's output, which wine sends on to the sound server.
#ifdef _WIN32
    makePlayer({"wasapi", {}});
#else
    makePlayer({"pulse", {}});
#endif
    // Under wine the first half second or so of a new output stream never reaches the sound
    // server, even with the recorder running long before: a lead-in of silence takes it, so
    // that the first tone is heard.
    playAll({AudioSource::file(testing::writeSilence(tempDir(), 2s), item("0")),
             AudioSource::file(tone(440, 700ms), item("1")),
             AudioSource::file(tone(660, 700ms), item("2")),
             AudioSource::file(tone(990, 700ms), item("3"))});
    ASSERT_TRUE(waitUntil([&] { return completed(); }));
    // The output's buffer drains after mpv reaches the end.
    keepRunning(600ms);
    ASSERT_TRUE(parec->terminateAndWait(5s));

    EXPECT_THAT(toneOrder(readWave(recording), candidates), ElementsAre(440, 660, 990));
}

// What the sound server keeps buffered of the one stream playing on it, as pactl reports it.
std::optional<std::chrono::microseconds> serverBufferOfTheStream(std::string& seen) {
    QProcess pactl;
    pactl.start("pactl", {"list", "sink-inputs"});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) {
        seen = "pactl failed: " + pactl.readAllStandardError().toStdString();
        return std::nullopt;
    }
    seen = pactl.readAllStandardOutput().toStdString();
    const std::string label = "Buffer Latency: ";
    const std::size_t at = seen.find(label);
    if (at == std::string::npos || seen.find(label, at + 1) != std::string::npos) {
        return std::nullopt;
    }
    return std::chrono::microseconds(std::atoll(seen.c_str() + at + label.size()));
}

// A quarter of a second of output buffer: the player and the sound server's client threads
// hand over larger blocks, less often.
TEST_F(MpvAudioPlayerTest, TheSoundServerKeepsAQuarterOfASecondOfTheStream) {
#ifdef _WIN32
    GTEST_SKIP() << "reads the stream's buffer with PulseAudio's pactl";
#endif
    if (qEnvironmentVariableIsEmpty("MELVORA_TEST_SOUND_SERVER")) {
        GTEST_SKIP() << "runs inside scripts/with-sound-server";
    }
    if (QStandardPaths::findExecutable("pactl").isEmpty()) {
        GTEST_SKIP() << "pactl is not installed (package pulseaudio-utils)";
    }
    makePlayer({"pulse", {}});
    playAll({AudioSource::file(tone(440, 3000ms), item("1"))});
    ASSERT_TRUE(waitUntil([&] { return player_->position() > 500ms; }));
    std::string seen;
    const auto buffer = serverBufferOfTheStream(seen);
    ASSERT_TRUE(buffer) << "one stream with its buffer: " << seen;
    EXPECT_GE(*buffer, 250ms) << seen;
}

// The level meter in mpv's filter chain, through the sound server as the program plays:
// a tone, 15 s of digital silence, the tone again.
TEST_F(MpvAudioPlayerTest, TheOutputLevelDropsBelowMinusSixtyDuringDigitalSilenceAndComesBack) {
    if (qEnvironmentVariableIsEmpty("MELVORA_TEST_SOUND_SERVER")) {
        GTEST_SKIP() << "runs inside scripts/with-sound-server";
    }
    // On Windows the system's output, which wine sends on to the sound server.
#ifdef _WIN32
    auto& player = makePlayer({"wasapi", {}});
#else
    auto& player = makePlayer({"pulse", {}});
#endif
    // Each level with the position of the next position report after it.
    std::vector<std::pair<double, std::optional<Microseconds>>> levels;
    Subscription levelSubscription = player.outputLevelStream().listen(
        [&levels](const double& level) { levels.emplace_back(level, std::nullopt); });
    Subscription positionSubscription =
        player.positionStream().listen([&levels](const Microseconds& position) {
            if (!levels.empty() && !levels.back().second) {
                levels.back().second = position;
            }
        });
    playAll(
        {AudioSource::file(testing::writeToneWithSilence(tempDir(), 440, 3s, 15s, 3s), item("1"))});
    ASSERT_TRUE(waitUntil([&] { return completed(); }));
    levelSubscription.cancel();
    positionSubscription.cancel();

    // Loud, then silent from about 3 s to about 18 s, then loud again. A block that straddles
    // a turn, or the encoder's pre-echo, may read anywhere in between, so the loudness is
    // judged away from the turns.
    std::string seen;  // for the failure messages
    for (const auto& [level, position] : levels) {
        ASSERT_TRUE(position) << "a level without a position after it";
        seen += std::to_string(level) + "@" + std::to_string(position->count() / 1000) + "ms" + " ";
    }
    std::vector<std::pair<bool, Microseconds>> turns;  // (silent, position) at each change
    for (const auto& [level, position] : levels) {
        const bool silent = level < -60.0;
        if (turns.empty() || turns.back().first != silent) {
            turns.emplace_back(silent, *position);
        }
    }
    ASSERT_EQ(turns.size(), 3u) << "loud, silent, loud: " << seen;
    EXPECT_FALSE(turns[0].first);
    EXPECT_TRUE(turns[1].first);
    EXPECT_FALSE(turns[2].first);
    // The meter runs ahead of the output by the output's buffer, which the sound server lets
    // grow after underruns on a loaded machine; the silence's length does not depend on it.
    EXPECT_GT(turns[1].second, 1s) << seen;
    EXPECT_LT(turns[1].second, 4500ms) << seen;
    EXPECT_GT(turns[2].second - turns[1].second, 14s) << seen;
    EXPECT_LT(turns[2].second - turns[1].second, 16s) << seen;
    for (const auto& [level, position] : levels) {
        if (*position < 1s || *position > 19500ms) {
            EXPECT_GT(level, -30.0) << "the tone is loud: " << seen;
        }
    }
}

}  // namespace
}  // namespace melvora
