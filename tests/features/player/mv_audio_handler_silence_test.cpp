// The handler's watch on the output level: a song that plays silent for 10 seconds is
// skipped and reported; the silence item, a pause and a turned-down output are not.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <functional>

#include "platform/audio/mpv_audio_player.hpp"
#include "platform/paths.hpp"

#include "features/player/domain/entities/song.hpp"
#include "features/player/domain/volume/volume_manager.hpp"
#include "support/fake_volume_manager.hpp"
#include "tests/features/player/audio_handler_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::AudioHandlerTest;
using testing::FakeTrack;
using testing::FakeVolumeManager;
using testing::makeSong;

constexpr const char* silenceLog = "The output stayed below -60 dBFS for 10 seconds in the song";
constexpr const char* silenceAsset = "assets/audio/30-seconds-of-silence.mp3";

// A mono MP3 made with ffmpeg from a lavfi filter graph with one output; false without
// ffmpeg or when it fails.
bool writeAudio(const std::filesystem::path& file, const QString& graph) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
        return false;
    }
    QProcess process;
    process.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph,
                           "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", pathToQString(file)});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

class AudioHandlerSilence : public AudioHandlerTest {
protected:
    void SetUp() override {
        AudioHandlerTest::SetUp();
        volume = std::make_shared<FakeVolumeManager>();
        volume->volume = 50;
        ServiceLocator::instance().registerSingleton<VolumeManager>(volume);
    }

    std::shared_ptr<FakeVolumeManager> volume;
};

TEST_F(AudioHandlerSilence, ASongSilentForTenSecondsIsSkippedOnceAndReported) {
    struct Case {
        const char* name = "";
        std::vector<std::pair<Microseconds, Microseconds>> silences = {};
        double level = -20.0;
        bool silenceItemFirst = false;
        // The user pauses 8 s into the silence and resumes a minute later.
        bool pauseInTheSilence = false;
        double playerVolume = 1.0;
        int systemVolume = 50;
        bool muted = false;
        bool skipped = false;
    };
    const std::vector<Case> cases = {
        {.name = "silent from 30 s on", .silences = {{30s, 180s}}, .skipped = true},
        {.name = "quiet below the threshold throughout", .level = -61.0, .skipped = true},
        {.name = "quiet above the threshold", .level = -59.0},
        {.name = "9 s of silence, then sound", .silences = {{30s, 39s}}},
        {.name = "the silence item", .silences = {{0s, 30s}}, .silenceItemFirst = true},
        {.name = "paused in the silence", .silences = {{30s, 46s}}, .pauseInTheSilence = true},
        {.name = "the player's volume at 0", .silences = {{30s, 180s}}, .playerVolume = 0.0},
        {.name = "the system volume at 0", .silences = {{30s, 180s}}, .systemVolume = 0},
        {.name = "the system output muted", .silences = {{30s, 180s}}, .muted = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events->posted.clear();
        logs->lines.clear();
        createHandler();
        volume->volume = c.systemVolume;
        volume->muted = c.muted;
        FakeTrack track = FakeTrack::ofLength(c.silenceItemFirst ? 30s : 180s);
        track.level = c.level;
        track.silences = c.silences;
        if (c.silenceItemFirst) {
            player->setTrack(silenceAsset, track);
            scripted->songs = {SilenceSong::instance(), makeSong(2, 7)};
        } else {
            player->setTrack("https://cdn.example/songs/1.mp3", track);
            scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
        }
        run(handler->ensureAddNewSong());
        drain();
        run(player->setVolume(c.playerVolume));
        if (c.pauseInTheSilence) {
            advance(38s);
            run(handler->pause());
            advance(60s);
            run(handler->pause());
        }
        advance(c.silenceItemFirst ? 29s : 60s);

        const auto skipped = postedOf<PlaybackSkipped>();
        if (c.skipped) {
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_EQ(skipped[0]->songId, 1);
            // The level turned at 30 s (0 s for the quiet song); the skip comes 10 s later.
            const std::int64_t silentFrom = c.silences.empty() ? 0 : 30;
            EXPECT_EQ(skipped[0]->position, silentFrom + 10);
            EXPECT_EQ(logs->count(LogLevel::warning,
                                  std::string(silenceLog) + " id: 1 Segment id: 7 Title: Title 1"),
                      1u);
            EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
            ASSERT_EQ(player->played().size(), 2u) << "one skip, gapless to the next song";
        } else {
            EXPECT_TRUE(skipped.empty());
            EXPECT_EQ(logs->count(LogLevel::warning, silenceLog), 0u);
            EXPECT_EQ(player->played().size(), 1u) << "the first item still plays";
            EXPECT_EQ(player->seekCalls(), 0);
        }
    }
}

// The song is skipped once even when the next one is not there yet: the skip adds it.
TEST_F(AudioHandlerSilence, ASilentSongWithNothingAfterItIsSkippedToASongAddedForIt) {
    FakeTrack silent = FakeTrack::ofLength(180s);
    silent.silences = {{0s, 180s}};
    player->setTrack("https://cdn.example/songs/1.mp3", silent);
    scripted->songs = {makeSong(1, 7), makeSong(2, 7)};
    createHandler();
    run(handler->ensureAddNewSong());
    drain();
    ASSERT_EQ(handler->queueItems().size(), 1u);
    advance(15s);
    EXPECT_EQ(postedOf<PlaybackSkipped>().size(), 1u);
    EXPECT_EQ(logs->count(LogLevel::warning, silenceLog), 1u);
    EXPECT_EQ(handler->queueItems().size(), 2u);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    EXPECT_TRUE(player->playing());
}

// No other song can be had, so the skip finds nothing to move to: the song plays on silent,
// and it is logged and reported once, not every 10 seconds.
TEST_F(AudioHandlerSilence, ASilentSongThatCannotBeLeftIsReportedOnce) {
    FakeTrack silent = FakeTrack::ofLength(180s);
    silent.silences = {{0s, 180s}};
    player->setTrack("https://cdn.example/songs/1.mp3", silent);
    scripted->songs = {makeSong(1, 7)};
    createHandler();
    run(handler->ensureAddNewSong());
    drain();
    downloadRepository->failAll = true;
    advance(60s);
    EXPECT_EQ(postedOf<PlaybackSkipped>().size(), 1u);
    EXPECT_EQ(logs->count(LogLevel::warning, silenceLog), 1u);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 1");
}

// A song that went silent is verified and would go silent at every play: while the chooser
// offers another it is not queued again, and when it offers nothing else it still plays.
TEST_F(AudioHandlerSilence, ASongSkippedForItsSilenceIsNotQueuedAgainWhileAnotherCanBeHad) {
    FakeTrack silent = FakeTrack::ofLength(180s);
    silent.silences = {{0s, 180s}};
    player->setTrack("https://cdn.example/songs/1.mp3", silent);
    scripted->songs = {makeSong(1, 7), makeSong(2, 7, 30), makeSong(1, 7), makeSong(3, 7, 30),
                       makeSong(1, 7), makeSong(1, 7),     makeSong(1, 7)};
    createHandler();
    run(handler->ensureAddNewSong());
    drain();
    advance(15s);
    ASSERT_EQ(postedOf<PlaybackSkipped>().size(), 1u);
    ASSERT_EQ(handler->currentMediaItemTitle(), "Title 2");

    // Near the end of song 2 the chooser offers song 1 again, then song 3.
    advance(30s);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 3");
    EXPECT_EQ(logs->count(LogLevel::info,
                          "The song 1 was skipped for its silence before, choosing another"),
              1u);

    // Near the end of song 3 the chooser offers only song 1: it is queued after the last pick.
    advance(30s);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 1");
    EXPECT_EQ(scripted->songs.size(), 0u) << "three picks at most for one song";
}

// The whole road on the real libmpv player into the sound server: the level measured in
// mpv's filter chain reaches the handler, which skips the song in its silence.
TEST_F(AudioHandlerSilence, OnTheRealPlayerASongSilentInItsMiddleIsSkippedInItsSilence) {
    if (qEnvironmentVariableIsEmpty("MELVORA_TEST_SOUND_SERVER")) {
        GTEST_SKIP() << "runs inside scripts/with-sound-server";
    }
    const auto gap = tempDir() / "gap.mp3";
    const auto tone = tempDir() / "tone.mp3";
    ASSERT_TRUE(writeAudio(gap,
                           "sine=f=440:r=22050:d=3[a];anullsrc=r=22050:cl=mono:d=15[b];"
                           "sine=f=440:r=22050:d=3[c];[a][b][c]concat=n=3:v=0:a=1"));
    ASSERT_TRUE(writeAudio(tone, "sine=f=660:r=22050:d=40"));
    downloadRepository->local["https://cdn.example/songs/1.mp3"] = pathToUtf8(gap);
    downloadRepository->local["https://cdn.example/songs/2.mp3"] = pathToUtf8(tone);
    scripted->songs = {makeSong(1, 7, 21), makeSong(2, 7, 40)};

    // On Windows the system's output, which wine sends on to the sound server.
#ifdef _WIN32
    auto mpv = std::make_shared<MpvAudioPlayer>(MpvAudioPlayer::Options{"wasapi", {}});
#else
    auto mpv = std::make_shared<MpvAudioPlayer>(MpvAudioPlayer::Options{"pulse", {}});
#endif
    ASSERT_EQ(mpv->backEndError(), "");
    handler = run(MVAudioHandler::initAudioService(authentication, downloads, mpv,
                                                   std::make_shared<ConcatenatingPlaylist>(),
                                                   predictor, adverts),
                  Advance::whenIdle);
    ServiceLocator::instance().registerSingleton<MVAudioHandler>(handler);
    run(handler->ensureAddNewSong());

    QElapsedTimer elapsed;
    elapsed.start();
    // A guard against hanging, not a speed check: the song alone lasts 21 s.
    while (handler->currentMediaItemTitle() != "Title 2" && elapsed.elapsed() < 40'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    drain();
    const auto skipped = postedOf<PlaybackSkipped>();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0]->songId, 1);
    // The silence runs from 3 s to 18 s of the song: skipped about 10 s into it.
    EXPECT_GE(skipped[0]->position, 12);
    EXPECT_LE(skipped[0]->position, 15);
    EXPECT_EQ(logs->count(LogLevel::warning, silenceLog), 1u);
    EXPECT_EQ(handler->currentMediaItemTitle(), "Title 2");
    handler.reset();
    mpv.reset();
}

}  // namespace
}  // namespace melvora
