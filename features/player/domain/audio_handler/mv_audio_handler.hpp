#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/advertisements/domain/entities/scheduled_advert.hpp"
#include "platform/audio/audio_player.hpp"
#include "platform/clock.hpp"
#include "platform/date_time.hpp"
#include "platform/media_session/base_audio_handler.hpp"
#include "platform/media_session/media_item.hpp"
#include "platform/stream.hpp"

namespace melvora {

class AuthenticationCubit;
class DownloadCubit;
class ReproductionAlgorithmCubit;

// The one playback engine: owns the audio player and its playlist, keeps the queue in step
// with the playlist (entry i of one is entry i of the other; items are added at the end, and
// once an item lies more than playedItemsKept behind the current one it leaves both, so
// they stay bounded however long the player runs), feeds a new song from the song chooser
// whenever the queue runs out, reports played and skipped songs,
// enforces the zone's pause and skip permissions, and watches the player (every 3 seconds
// while playing) to restart or skip what stalls, and its output level to skip a song that
// plays silent.
//
// Event loop only. Created once by the wiring and kept for the life of the process: its
// listeners, timer and started operations refer to it, so it must outlive them.
class MVAudioHandler final : public BaseAudioHandler,
                             public std::enable_shared_from_this<MVAudioHandler> {
public:
    static constexpr std::chrono::seconds watchdogPeriod{3};
    // A guard of ensureAddNewSong older than this many whole seconds no longer blocks.
    static constexpr std::int64_t semaphoreStaleSeconds = 2;
    static constexpr std::chrono::milliseconds nearEndWindow{5000};
    // Items already played that stay in the queue and the playlist behind the current one.
    static constexpr std::size_t playedItemsKept = 20;
    // A song whose output stays below silenceLevel (dBFS) for silenceLimit of playback is
    // taken for broken (a file silent in the middle, a decoder that gives out zeros) and
    // skipped, unless the player's volume is 0 or the system's output is turned down to 0
    // or muted.
    static constexpr double silenceLevel = -60.0;
    static constexpr std::chrono::seconds silenceLimit{10};
    // A song skipped for its silence is not queued again while the predictor offers another:
    // its file is verified, so it would go silent at every play. Picks asked for in all.
    static constexpr int silentSongPicks = 3;

    struct PlayOptions {
        // Set by callers that just added a song: no further song is added.
        bool dontAddSong = false;
    };
    struct SkipOptions {
        // A user skip: refused during an advert and without the skip permission, and
        // reported. Internal skips (false) always go ahead and report nothing.
        bool pushEvents = true;
    };

    // Builds the handler with its collaborators, attaches its listeners to `player` and
    // loads a fresh empty playlist (a ConcatenatingPlaylist factory of the service locator)
    // into it, then waits 300 ms and returns it. `playlist` stands until that load replaces
    // it. Errors of the player's playback events skip to the next item through the
    // MVAudioHandler registered in the service locator. Throws nothing of its own.
    static QCoro::Task<std::shared_ptr<MVAudioHandler>> initAudioService(
        std::shared_ptr<AuthenticationCubit> authentication,
        std::shared_ptr<DownloadCubit> downloads, std::shared_ptr<AudioPlayer> player,
        std::shared_ptr<ConcatenatingPlaylist> playlist,
        std::shared_ptr<ReproductionAlgorithmCubit> predictor,
        std::shared_ptr<Stream<ScheduledAdverts>> scheduledAdverts);

    // Use initAudioService; public for make_shared.
    MVAudioHandler(std::shared_ptr<AuthenticationCubit> authentication,
                   std::shared_ptr<DownloadCubit> downloads, std::shared_ptr<AudioPlayer> player,
                   std::shared_ptr<ConcatenatingPlaylist> playlist,
                   std::shared_ptr<ReproductionAlgorithmCubit> predictor,
                   std::shared_ptr<Stream<ScheduledAdverts>> scheduledAdverts);
    ~MVAudioHandler() override;

    // --- Commands ---

    // Starts or resumes playback and (re)starts the watchdog. Unless `dontAddSong`, a song
    // is first added when nothing follows the current item and playback is not paused by
    // the user (the first play after creation adds none). Throws what adding the song
    // throws.
    QCoro::Task<> play() override;
    QCoro::Task<> play(PlayOptions options);
    // The user's play/pause toggle: nothing during an advert or without the pause
    // permission; pauses (watchdog off) while playing, else resumes. Never throws.
    QCoro::Task<> pause() override;
    // Cancels the watchdog, pauses the player and publishes the idle playback state. Until
    // the next `play`, due adverts are held back, not queued (also one whose file check
    // ends meanwhile): that play queues those whose minute has not passed and drops the
    // others, and takes out of the queue the adverts after the current item whose minute
    // passed during a stop that lasted into a later minute (one log line for all); adverts
    // of a zone that is no longer the authenticated one are dropped in both places.
    // Throws what the player's pause throws.
    QCoro::Task<> stop() override;
    // Moves to the next queue item, adding a song first when none follows. A failing seek
    // is logged, not thrown; adding a song throws nothing (its failures end on the error
    // page).
    QCoro::Task<> skipToNext() override;
    QCoro::Task<> skipToNext(SkipOptions options);
    // Appends one new song under the add-song guard, trying up to round(totalSongs / 2) + 1
    // choices; when all fail, opens the error page with NoInternetConnectionFailure; with
    // the audio back end missing, restarts the player instead (and throws what that
    // restart throws).
    QCoro::Task<> ensureAddNewSong();
    // Asks the song chooser for the song for now and appends it; starts playback when the
    // player is not playing. Throws what the chooser, the download manager or the player
    // throws (logged first).
    QCoro::Task<> addNewSong();
    // Resolves the item's source and appends it to the playlist, then to the queue, which
    // is published. Throws what resolving or the player throws (logged first); the queue is
    // unchanged then.
    QCoro::Task<> addQueueItem(MediaItem item);
    // addQueueItem for each, in order; the first failure ends it and is thrown.
    QCoro::Task<> addQueueItems(std::vector<MediaItem> items);
    // Stops the player with every watcher muted, then plays again. Throws what stop or play
    // throw.
    QCoro::Task<> recoveryPlayer();
    // (Re)starts the 3-second watchdog.
    void enableTimer();

    // --- Getters (cheap; the player page reads them on every rebuild) ---

    bool playing() const noexcept;
    // Always a valid index into a non-empty queue (0 for an empty one).
    int currentIndex() const noexcept;
    std::optional<MediaItem> currentMediaItem() const;
    std::string currentMediaItemTitle() const;
    // The current item's id as a number; none without an item or (with a warning) when the
    // id is not a number. The silence item gives 1.
    std::optional<std::int64_t> currentSongId() const;
    bool playingSilence() const noexcept;
    bool playingAdvert() const noexcept;
    Stream<Microseconds>& positionStream() noexcept;
    // The loaded item's duration as the player last reported it.
    std::optional<Microseconds> duration() const noexcept;
    // Every current item, but never "none": keeps the last one.
    ReplayStream<MediaItem>& lastDistinctMediaItem() noexcept { return lastDistinctMediaItem_; }
    // Whether the music reaches a sound device; the player's stream, replaying its latest.
    ReplayStream<SoundOutput>& soundOutputStream() noexcept { return player_->soundOutputStream(); }

    // The queue as published last: the last playedItemsKept played items at most, the
    // current one and those after it.
    const std::vector<MediaItem>& queueItems() const noexcept { return queueItems_; }
    const std::shared_ptr<ConcatenatingPlaylist>& playlist() const noexcept { return playlist_; }
    bool paused() const noexcept { return paused_; }
    bool recovering() const noexcept { return recovering_; }
    bool semaphoreActive() const noexcept { return semaphoreActive_; }
    bool watchdogRunning() const noexcept { return watchdogTimer_.isActive(); }

private:
    QCoro::Task<> loadEmptyPlaylist();
    QCoro::Task<AudioSource> createAudioSource(MediaItem item);
    std::vector<MediaControl> createMediaControls() const;
    std::vector<int> compactActionIndices(const std::vector<MediaControl>& controls) const;

    // Listeners on the player, attached once at creation.
    void notifyAudioHandlerAboutPlaybackEvents();
    void listenForDurationChanges();
    void listenForCurrentSongIndexChanges();
    void listenForPositionChanges();
    void onPlaybackEvent(const PlaybackEvent& event);
    // The player reached the end of its last item while playing: a song is asked for at
    // once (unless one is already on its way), and the next item appended starts it.
    void onEndedWithNothingAfter();
    // The player's current item counted from the first item ever queued: stays the same
    // while played items are dropped from the front.
    std::size_t playingEntry() const noexcept;
    void onDuration(std::optional<Microseconds> duration);
    void onCurrentIndex(std::optional<int> index);
    void onPosition(Microseconds position);
    // Logs each change of the sound output once.
    void onSoundOutput(SoundOutput output);
    void reportPlayedItem(Microseconds playerDuration);
    // Pushes the skip event of the current song (not for silence), `position` in whole
    // seconds; a failing push is logged.
    void reportSkip(std::int64_t position);
    void onOutputLevel(double level);
    // At each position report: counts how long the current song has played silent. True
    // when it skipped the song before returning.
    bool watchForSilence(Microseconds position);
    // The song at `entry` played silent for silenceLimit: unless the output is turned down
    // or muted, logs it, reports the skip and skips to the next item.
    QCoro::Task<> skipSilentSong(std::size_t entry);
    void publishQueue();
    // addQueueItem; with `unlessStopped`, nothing is appended (false) when the program
    // stopped the player while the item's source was resolved.
    QCoro::Task<bool> addQueueItem(MediaItem item, bool unlessStopped);
    // Drops the items more than playedItemsKept behind the current one from the playlist
    // and the queue alike. A refusal of the player is logged, not thrown.
    void dropPlayedItems();

    QCoro::Task<> watchdogTick();
    QCoro::Task<> runWatchdogCheck();

    // Advert insertion (its own source file).
    void listenForScheduledAdverts();
    QCoro::Task<> queueScheduledAdvert(ScheduledAdverts adverts);
    QCoro::Task<> interruptAndPlayAdvert();
    // While stopped_: keeps `adverts`, which came for `zone` (none: logged out), for the
    // next play.
    void holdScheduledAdverts(ScheduledAdverts adverts, std::optional<std::string> zone);
    // Counts and forgets the held adverts that may no longer play: their minute is over, or
    // the zone they came for is not the one authenticated now.
    void dropStaleHeldAdverts();
    // At play: logs what was dropped and queues what is still due.
    void releaseHeldAdverts();
    // At the first play after a stop: counts and takes out of the queue and the playlist the
    // adverts after the current item that may no longer play (as dropStaleHeldAdverts
    // says, their minute counting only when the stop lasted into a later minute). A
    // refusal of the player is logged; the advert stays then.
    void dropStaleQueuedAdverts();

    std::shared_ptr<AuthenticationCubit> authentication_;
    std::shared_ptr<DownloadCubit> downloads_;
    std::shared_ptr<AudioPlayer> player_;
    std::shared_ptr<ConcatenatingPlaylist> playlist_;
    std::shared_ptr<ReproductionAlgorithmCubit> predictor_;
    std::shared_ptr<Stream<ScheduledAdverts>> scheduledAdverts_;

    std::vector<MediaItem> queueItems_;
    ReplayStream<MediaItem> lastDistinctMediaItem_;

    bool semaphoreActive_ = false;
    DateTime semaphoreSince_;
    bool paused_ = true;
    // Stopped by the program (suspension, log-out, recovery) and not played since.
    bool stopped_ = false;
    // When stopped_ was set.
    DateTime stoppedAt_;
    // Due adverts that came while stopped_, with the zone (player id) they came for.
    struct HeldAdverts {
        ScheduledAdverts adverts;
        std::string zone;
    };
    std::vector<HeldAdverts> heldAdverts_;
    // Adverts passed over since the last play, for its log line.
    std::size_t droppedAdverts_ = 0;
    bool recovering_ = false;
    Timer watchdogTimer_;
    Microseconds lastCheckedPosition_{0};
    Microseconds lastValidDuration_{0};
    bool pastTwentyPercent_ = false;
    DateTime lastNearEndAddAt_;
    std::string lastReportedItemId_ = "0";
    std::optional<Microseconds> lastReportedDuration_ = Microseconds(0);
    DateTime lastReportedAt_;
    std::int64_t lastLoggedMinute_ = 0;
    bool watchdogTickRunning_ = false;
    // The player sits at the end of its last item: the next item appended is moved to.
    bool resumeAtNextItem_ = false;
    // Items dropped from the front of the queue so far.
    std::size_t droppedItems_ = 0;
    SoundOutput soundOutput_ = SoundOutput::device;
    // The last output level heard lies below silenceLevel.
    bool outputSilent_ = false;
    // Where the current stretch of silence began: the entry (as playingEntry counts) and
    // its position then.
    struct SilentStretch {
        std::size_t entry = 0;
        Microseconds from{0};
    };
    std::optional<SilentStretch> silentStretch_;
    // The entry last skipped for its silence: each play of a song is skipped once at most.
    std::optional<std::size_t> silenceSkippedEntry_;
    bool silenceCheckRunning_ = false;
    // Songs skipped for their silence since the program started.
    std::unordered_set<std::int64_t> silentSongs_;

    Subscription playbackEventSubscription_;
    Subscription errorSubscription_;
    Subscription durationSubscription_;
    Subscription indexSubscription_;
    Subscription positionSubscription_;
    Subscription soundOutputSubscription_;
    Subscription outputLevelSubscription_;
    Subscription mediaItemSubscription_;
    Subscription scheduledAdvertSubscription_;
};

}  // namespace melvora
