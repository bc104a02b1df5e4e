/*
 * Keeps music playing continuously: it feeds songs from a predictor into the player's playlist,
 * carries out play, pause, stop and skip, and publishes the queue, the current item and the
 * playback state to the media session. The player's streams drive it: position reports ask for the
 * next song near an end, index changes publish the new item and trim played ones, and playback
 * events rebuild the published state. queueItems_ mirrors the playlist entry for entry, so a
 * change to one must be made to the other. Song requests pass through ensureAddNewSong, whose flag
 * turns away overlapping ones. A periodic watchdog, started by play, restarts playback when the
 * position stands still.
 */
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/common/routes/routes.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/events/domain/utils/event_push.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/entities/song.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "features/player/domain/volume/volume_manager.hpp"
#include "melvora_core/failures/failures.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string durationText(const std::optional<Microseconds>& duration) {
    return duration ? durationToString(*duration) : "null";
}

// Truncates toward zero, so 2.9 seconds count as 2. Comparisons made through this helper ignore
// fractions of a second.
std::int64_t wholeSeconds(Microseconds duration) {
    return duration_cast<seconds>(duration).count();
}

std::int64_t wholeMilliseconds(Microseconds duration) {
    return duration_cast<milliseconds>(duration).count();
}

// The whole text as a decimal integer.
std::int64_t parseId(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "12a". The error code covers text without leading digits and numbers beyond 64 bits.
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw std::invalid_argument("Invalid radix-10 number: \"" + text + "\"");
    }
    return value;
}

// An exception_ptr cannot be asked for its type, so it is rethrown and caught by type. The pointer
// must not be null.
bool isMissingPlugin(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MissingPluginException&) {
        return true;
    } catch (...) {
        return false;
    }
}

AudioProcessingState toAudioProcessingState(ProcessingState state) noexcept {
    // Without a default label a compiler can warn about an enumerator that has no case. The return
    // after the switch covers values outside the enum.
    switch (state) {
        case ProcessingState::idle:
            return AudioProcessingState::idle;
        case ProcessingState::loading:
            return AudioProcessingState::loading;
        case ProcessingState::buffering:
            return AudioProcessingState::buffering;
        case ProcessingState::ready:
            return AudioProcessingState::ready;
        case ProcessingState::completed:
            return AudioProcessingState::completed;
    }
    return AudioProcessingState::idle;
}

AudioServiceRepeatMode toRepeatMode(LoopMode mode) noexcept {
    switch (mode) {
        case LoopMode::off:
            return AudioServiceRepeatMode::none;
        case LoopMode::one:
            return AudioServiceRepeatMode::one;
        case LoopMode::all:
            return AudioServiceRepeatMode::all;
    }
    return AudioServiceRepeatMode::none;
}

constexpr const char* recoverySkipFailure =
    "There was an issue skipping to the next song for recovering the playback.\n";

// A skip started without waiting whose failure is only logged.
QCoro::Task<> skipForRecovery(MVAudioHandler* handler, MVAudioHandler::SkipOptions options) {
    try {
        // The coroutine holds a raw pointer and does not keep the handler alive, so the handler
        // must live until the skip has finished.
        co_await handler->skipToNext(options);
    } catch (...) {
        const auto error = std::current_exception();
        logger(recoverySkipFailure + errorText(error), LogLevel::error, error);
    }
}

}  // namespace

// Listens for player errors first, then lets the media session build the handler, gives it the
// error subscription and waits 300 ms before returning it. Because the listener exists before the
// handler does, it looks the handler up in the ServiceLocator when an error arrives; a lookup that
// throws is logged.
QCoro::Task<std::shared_ptr<MVAudioHandler>> MVAudioHandler::initAudioService(
    std::shared_ptr<AuthenticationCubit> authentication, std::shared_ptr<DownloadCubit> downloads,
    std::shared_ptr<AudioPlayer> player, std::shared_ptr<ConcatenatingPlaylist> playlist,
    std::shared_ptr<ReproductionAlgorithmCubit> predictor,
    std::shared_ptr<Stream<ScheduledAdverts>> scheduledAdverts) {
    // Errors and the end of the player's events only; the handler publishes the states.
    Subscription errors =
        player->playbackEventStream().listen([player](const PlaybackEventItem& item) {
            if (const auto* error = std::get_if<PlaybackError>(&item)) {
                logger("A stream error occurred: " + error->message, LogLevel::error);
                // The player has passed over the failed item by itself; a skip is only needed
                // when it had nothing to pass on to and still sits on it.
                if (error->index) {
                    // Trimming the playlist shifts its indexes, so the index sent with the error
                    // goes through indexNow before it is compared with the current one. An error
                    // without an index goes straight to the skip.
                    const auto failed = player->indexNow(error->index);
                    if (!failed || player->currentIndex() != failed) {
                        return;
                    }
                }
                try {
                    auto handler = ServiceLocator::instance().get<MVAudioHandler>();
                    detach(skipForRecovery(handler.get(), SkipOptions{}));
                } catch (...) {
                    const auto failure = std::current_exception();
                    logger(recoverySkipFailure + errorText(failure), LogLevel::error, failure);
                }
            } else if (std::holds_alternative<PlaybackEventsDone>(item)) {
                logger("The stream is done", LogLevel::error);
            }
        });

    MediaSessionConfig config;
    config.notificationChannelId = "com.melvora.player.channel.audio";
    config.notificationChannelName = "Melvora";
    config.ongoingNotification = true;
    config.stopForegroundOnPause = true;
    // The captured shared pointers keep the player, the playlist and the rest alive until the
    // session calls the builder.
    std::function<std::shared_ptr<MVAudioHandler>()> builder =
        [authentication, downloads, player, playlist, predictor, scheduledAdverts] {
            return std::make_shared<MVAudioHandler>(authentication, downloads, player, playlist,
                                                    predictor, scheduledAdverts);
        };
    auto handler = co_await initMediaSession<MVAudioHandler>(std::move(builder), config);
    // Ownership passes to the handler, so the subscription is no longer tied to this coroutine's
    // frame.
    handler->errorSubscription_ = std::move(errors);
    co_await clock().wait(300ms);
    co_return handler;
}

MVAudioHandler::MVAudioHandler(std::shared_ptr<AuthenticationCubit> authentication,
                               std::shared_ptr<DownloadCubit> downloads,
                               std::shared_ptr<AudioPlayer> player,
                               std::shared_ptr<ConcatenatingPlaylist> playlist,
                               std::shared_ptr<ReproductionAlgorithmCubit> predictor,
                               std::shared_ptr<Stream<ScheduledAdverts>> scheduledAdverts)
    : authentication_(std::move(authentication)),
      downloads_(std::move(downloads)),
      player_(std::move(player)),
      playlist_(std::move(playlist)),
      predictor_(std::move(predictor)),
      scheduledAdverts_(std::move(scheduledAdverts)) {
    const DateTime now = clock().now();
    semaphoreSince_ = now;
    // Set 6 seconds back so that the first near-end request passes the waiting time in onPosition,
    // even right after construction.
    lastNearEndAddAt_ = now - 6s;
    lastReportedAt_ = now;

    // QCoro tasks start at once, so this runs up to its first suspension before the listeners
    // below are set up.
    detach(loadEmptyPlaylist());
    notifyAudioHandlerAboutPlaybackEvents();
    listenForDurationChanges();
    listenForCurrentSongIndexChanges();
    listenForPositionChanges();
    listenForScheduledAdverts();
    soundOutputSubscription_ = player_->soundOutputStream().listen(
        [this](const SoundOutput& output) { onSoundOutput(output); });
    outputLevelSubscription_ =
        player_->outputLevelStream().listen([this](const double& level) { onOutputLevel(level); });
    mediaItemSubscription_ = mediaItem().listen([this](const std::optional<MediaItem>& item) {
        if (item) {
            lastDistinctMediaItem_.add(*item);
        }
    });
}

MVAudioHandler::~MVAudioHandler() = default;

// Takes the playlist from the ServiceLocator, in place of the one given to the constructor, and
// makes it the player's source. dropPlayedItems compares the two and trims nothing unless the
// player's source is this playlist.
QCoro::Task<> MVAudioHandler::loadEmptyPlaylist() {
    try {
        playlist_ = ServiceLocator::instance().get<ConcatenatingPlaylist>();
        co_await player_->setAudioSource(playlist_);
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue loading the empty playlist\n" + errorText(error), LogLevel::info,
               error);
        throw;
    }
}

// --- Song feeding -------------------------------------------------------------------------

QCoro::Task<> MVAudioHandler::ensureAddNewSong() {
    // A running request turns this one away until its age in whole seconds exceeds
    // semaphoreStaleSeconds. After that this call takes over the flag with a new start time. The
    // older request is not cancelled, so it may still add its song.
    if (semaphoreActive_) {
        logger("Semaphore is active, skipping add new song.", LogLevel::warning);
        if (wholeSeconds(clock().now() - semaphoreSince_) <= semaphoreStaleSeconds) {
            co_return;
        }
    }
    semaphoreActive_ = true;
    semaphoreSince_ = clock().now();

    // Half of totalSongs, rounded, plus one: 5 songs give llround(2.5) + 1 = 4 attempts, and 0
    // songs give 1. Each attempt asks the predictor again, so one song that cannot be loaded does
    // not end the feed.
    const std::int64_t attempts =
        std::llround(static_cast<double>(predictor_->totalSongs()) / 2.0) + 1;
    for (std::int64_t attempt = 0; attempt < std::max<std::int64_t>(attempts, 1); ++attempt) {
        std::exception_ptr failure;
        try {
            co_await addNewSong();
        } catch (...) {
            // co_await is not allowed inside a catch block, so the error is carried out of it and
            // handled below, where recoveryPlayer can be awaited. Other methods here use the same
            // pattern.
            failure = std::current_exception();
        }
        if (!failure) {
            semaphoreActive_ = false;
            co_return;
        }
        logger("There was an issue adding a new song\n" + errorText(failure), LogLevel::error,
               failure);
        // This error is not retried with another song; the player is restarted instead.
        // recoveryPlayer clears semaphoreActive_ itself, which is why this path returns without
        // doing so.
        if (isMissingPlugin(failure)) {
            co_await recoveryPlayer();
            co_return;
        }
    }
    // Reached when each attempt has failed. The flag is released first so that a later request can
    // try again.
    semaphoreActive_ = false;
    navigateToError(std::make_exception_ptr(NoInternetConnectionFailure()));
}

// Picks a song, queues it and starts the player if it is not playing. Errors are logged and
// rethrown, because ensureAddNewSong relies on the exception to make its next attempt.
QCoro::Task<> MVAudioHandler::addNewSong() {
    logger("Preparing new song, currentIndex: " + std::to_string(currentIndex()) +
               " playlistLength: " + std::to_string(playlist_->length()) +
               " queueLength: " + std::to_string(queueItems_.size()),
           LogLevel::trace);
    try {
        SongPtr song = predictor_->getNextSong(clock().now());
        // silentSongPicks limits the picks, the first one included. The last pick is accepted even
        // if it was silent before, so a programme of nothing but such songs still feeds the
        // player.
        for (int pick = 1; pick < silentSongPicks && song && silentSongs_.contains(song->id);
             ++pick) {
            logger("The song " + std::to_string(song->id) +
                       " was skipped for its silence before, choosing another",
                   LogLevel::info);
            song = predictor_->getNextSong(clock().now());
        }
        MediaItem item = toMediaItem(*song);
        // Copied before the move, because the log line needs the title after the item has been
        // given away.
        const std::string title = item.title;
        co_await addQueueItem(std::move(item));
        logger("The song " + title + " was properly added, current playlist length: " +
               std::to_string(playlist_->length()) +
               ", current queue length: " + std::to_string(queueItems_.size()));
        if (!player_->playing()) {
            co_await player_->setVolume(1.0);
            // This runs inside a song request that still holds the semaphore. With dontAddSong,
            // play does not ask for another song and run into that flag.
            detach(play(PlayOptions{.dontAddSong = true}));
        }
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an error adding a single song: " + errorText(error), LogLevel::error,
               error);
        throw;
    }
}

QCoro::Task<> MVAudioHandler::addQueueItem(MediaItem item) {
    co_await addQueueItem(std::move(item), false);
}

// Returns false in one case: unlessStopped was set and a stop came while the source was being
// prepared. Nothing is queued then. The flag is read after the await because stopped_ can change
// during it.
QCoro::Task<bool> MVAudioHandler::addQueueItem(MediaItem item, bool unlessStopped) {
    try {
        AudioSource source = co_await createAudioSource(item);
        if (unlessStopped && stopped_) {
            co_return false;
        }
        // The playlist is extended before queueItems_. If the add throws, the queue has not grown
        // either and the two still match.
        co_await playlist_->add(std::move(source));
        queueItems_.push_back(std::move(item));
        publishQueue();
        // Appending does not move a player that stays at the end of its last item. The item
        // is queued either way: a failing move is the watchdog's to recover.
        if (std::exchange(resumeAtNextItem_, false) && !stopped_ && !paused_ &&
            player_->processingState() == ProcessingState::completed && player_->hasNext()) {
            std::exception_ptr failure;
            try {
                // Consuming resumeAtNextItem_ in the test above means that one ended item leads to
                // at most one move, however many songs are added later.
                co_await player_->seekToNext();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                logger("There was an issue skipping the song", LogLevel::error, failure);
            }
        }
        co_return true;
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue adding the media item to the queue\n" + errorText(error),
               LogLevel::error, error);
        throw;
    }
}

QCoro::Task<> MVAudioHandler::addQueueItems(std::vector<MediaItem> items) {
    // Items are added one after another to keep their order. If the third of five fails, the first
    // two stay queued and the last two are not tried.
    for (auto& item : items) {
        co_await addQueueItem(std::move(item));
    }
}

QCoro::Task<AudioSource> MVAudioHandler::createAudioSource(MediaItem item) {
    const std::string* url = item.extra<std::string>(queue_item_key::url);
    if (!url) {
        throw std::invalid_argument("The media item " + item.id + " has no url");
    }
    // url points into item, which is moved into the source below, so the text is copied first.
    const std::string location = *url;
    if (isSilence(item)) {
        co_return AudioSource::asset(location, std::move(item));
    }
    // Silence has returned above without asking the download cubit; for other items the cubit
    // decides between a local file and a remote address. An exception from here or from head
    // leaves the item unqueued.
    const SourceFile file = co_await downloads_->retrieveFile(location);
    if (file.type == SourceType::remote) {
        co_await downloads_->head(file.url);
    }
    logger("Set " + toString(file.type) + " for " + type(item) + " " + songDescription(item) +
           " location: " + file.url);
    if (file.type == SourceType::local) {
        // The path is UTF-8 text, and u8path converts it where the platform's own path encoding
        // differs.
        co_return AudioSource::file(std::filesystem::u8path(file.url), std::move(item));
    }
    co_return AudioSource::url(file.url, std::move(item));
}

void MVAudioHandler::publishQueue() {
    // The whole list is published, not the change, so this has to follow each edit of queueItems_.
    queue().add(queueItems_);
}

// --- Commands -----------------------------------------------------------------------------

QCoro::Task<> MVAudioHandler::play() {
    return play(PlayOptions{});
}

QCoro::Task<> MVAudioHandler::play(PlayOptions options) {
    if (std::exchange(stopped_, false)) {
        dropStaleQueuedAdverts();
    }
    // paused_ still holds its old value here and is cleared further down, so resuming from a pause
    // adds no song. Awaiting the request gives the player something to move on to before it is
    // started.
    if (!paused_ && !player_->hasNext() && !options.dontAddSong) {
        logger("Add new song in play event");
        co_await ensureAddNewSong();
    }
    enableTimer();
    // Not awaited, so paused_ is cleared and the held adverts are released without waiting for the
    // player's task to finish.
    detach(player_->play());
    paused_ = false;
    releaseHeldAdverts();
}

// Works as a toggle: a playing player is paused, any other is resumed. It does nothing during an
// advert or when the account may not pause.
QCoro::Task<> MVAudioHandler::pause() {
    logger("Pause event called", LogLevel::warning);
    if (playingAdvert() || !authentication_->canPause()) {
        co_return;
    }
    if (player_->playing()) {
        // Cancelled before the player pauses, so that no later tick takes the pause for a stall.
        // play starts the timer again through enableTimer.
        watchdogTimer_.cancel();
        detach(player_->pause());
        logger("Audio paused");
        paused_ = true;
        silentStretch_.reset();
    } else {
        detach(play());
        logger("Audio play resumed");
        paused_ = false;
    }
}

QCoro::Task<> MVAudioHandler::stop() {
    // Keeps the time of the first stop: a second stop without a play in between does not move
    // stoppedAt_.
    if (!stopped_) {
        stoppedAt_ = clock().now();
    }
    // Set before the first await, so a song request that finishes while the player is pausing
    // already sees the stop. playlist_ and queueItems_ are left as they are for the next play.
    stopped_ = true;
    silentStretch_.reset();
    watchdogTimer_.cancel();
    co_await player_->pause();
    co_await BaseAudioHandler::stop();
}

QCoro::Task<> MVAudioHandler::skipToNext() {
    return skipToNext(SkipOptions{});
}

QCoro::Task<> MVAudioHandler::skipToNext(SkipOptions options) {
    // pushEvents set to false marks a skip made by the program itself. It passes during an advert
    // and for accounts that may not skip, and it is not reported.
    const bool allowed = (!playingAdvert() && authentication_->canSkip()) || !options.pushEvents;
    if (!allowed) {
        co_return;
    }
    if (options.pushEvents) {
        // Reported before the move, while the current item and the position still belong to the
        // song being left.
        reportSkip(wholeSeconds(player_->position()));
    }
    // playingEntry also counts items already trimmed, so the value can still be compared after the
    // await even if the playlist has been shortened meanwhile.
    const std::size_t from = playingEntry();
    if (!player_->hasNext()) {
        logger("Player hasn't next song, trying to add a new song");
        co_await ensureAddNewSong();
    }
    // The song added may have been moved to already (the item had ended meanwhile): a skip
    // moves on once.
    if (playingEntry() != from) {
        co_return;
    }
    try {
        co_await player_->seekToNext();
    } catch (...) {
        // A failed move is logged and not passed on, so callers continue: the watchdog still
        // reaches its stop and restart.
        logger("There was an issue skipping the song", LogLevel::error, std::current_exception());
    }
}

void MVAudioHandler::reportSkip(std::int64_t position) {
    // Items whose id is not a decimal number give no song id and are left out, as is the silence
    // item.
    const auto songId = currentSongId();
    if (!songId || playingSilence()) {
        return;
    }
    try {
        EventPush::playbackSkipped(currentMediaItemTitle(), position, *songId);
    } catch (...) {
        // The skip itself must not depend on the report.
        const auto error = std::current_exception();
        logger("There was an issue pushing the playback event\n" + errorText(error),
               LogLevel::error, error);
    }
}

QCoro::Task<> MVAudioHandler::recoveryPlayer() {
    // While this is set, the duration, index and position handlers and the watchdog return at
    // once, so events caused by the stop do not start further requests or skips.
    recovering_ = true;
    std::exception_ptr failure;
    try {
        co_await stop();
    } catch (...) {
        failure = std::current_exception();
    }
    // Released even when the stop failed: a handler left recovering would ignore the
    // player for good.
    recovering_ = false;
    // Has to be cleared before play below, which may call ensureAddNewSong: the flag of the
    // request that failed could turn that call away.
    semaphoreActive_ = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_await play();
    logger("Recovering player, playlist length: " + std::to_string(playlist_->length()));
}

// --- Getters ------------------------------------------------------------------------------

bool MVAudioHandler::playing() const noexcept {
    return player_->playing();
}

// Gives a valid index whenever the queue has items: without an index from the player it is the
// last one, and with 3 items an index of 5 is clamped to 2. An empty queue gives 0, so callers
// must test for that before using the index.
int MVAudioHandler::currentIndex() const noexcept {
    const int last = queueItems_.empty() ? 0 : static_cast<int>(queueItems_.size()) - 1;
    const auto index = player_->currentIndex();
    if (!index) {
        return last;
    }
    return std::clamp(*index, 0, last);
}

std::optional<MediaItem> MVAudioHandler::currentMediaItem() const {
    if (queueItems_.empty()) {
        return std::nullopt;
    }
    return queueItems_[static_cast<std::size_t>(currentIndex())];
}

std::string MVAudioHandler::currentMediaItemTitle() const {
    const auto item = currentMediaItem();
    return item ? item->title : std::string();
}

std::optional<std::int64_t> MVAudioHandler::currentSongId() const {
    const auto item = currentMediaItem();
    if (!item) {
        return std::nullopt;
    }
    try {
        // An id that is not a whole decimal number throws here; the catch turns that into a
        // warning and an empty result, so callers handle it like an empty queue.
        return parseId(item->id);
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue in the Audio Player getting the current song id\n" +
                   errorText(error),
               LogLevel::warning, error);
        return std::nullopt;
    }
}

bool MVAudioHandler::playingSilence() const noexcept {
    if (queueItems_.empty()) {
        return false;
    }
    return isSilence(queueItems_[static_cast<std::size_t>(currentIndex())]);
}

bool MVAudioHandler::playingAdvert() const noexcept {
    if (queueItems_.empty()) {
        return false;
    }
    return isAdvert(queueItems_[static_cast<std::size_t>(currentIndex())]);
}

Stream<Microseconds>& MVAudioHandler::positionStream() noexcept {
    return player_->positionStream();
}

std::optional<Microseconds> MVAudioHandler::duration() const noexcept {
    return player_->duration();
}

// --- Playback state -----------------------------------------------------------------------

std::vector<MediaControl> MVAudioHandler::createMediaControls() const {
    // The order matters: play or pause, when allowed, comes before skip. compactActionIndices
    // relies on it.
    std::vector<MediaControl> controls;
    const bool advert = playingAdvert();
    if (authentication_->canPause() && !advert) {
        controls.push_back(player_->playing() ? MediaControl::pause() : MediaControl::play());
    }
    if (authentication_->canSkip() && !advert) {
        controls.push_back(MediaControl::skipToNext());
    }
    return controls;
}

std::vector<int> MVAudioHandler::compactActionIndices(
    const std::vector<MediaControl>& controls) const {
    // Two controls mean play or pause at index 0 and skip at index 1, so the compact view shows
    // the first. With one control or none the list is empty.
    return controls.size() == 2 ? std::vector<int>{0} : std::vector<int>{};
}

void MVAudioHandler::notifyAudioHandlerAboutPlaybackEvents() {
    playbackEventSubscription_ =
        player_->playbackEventStream().listen([this](const PlaybackEventItem& item) {
            // Errors and the end of the stream are other alternatives of the same item; the
            // listener made in initAudioService deals with them.
            if (const auto* event = std::get_if<PlaybackEvent>(&item)) {
                onPlaybackEvent(*event);
            }
        });
}

void MVAudioHandler::onPlaybackEvent(const PlaybackEvent& event) {
    // Starts from the last published state, so fields not set below keep their values.
    PlaybackState state = playbackState().value().value_or(PlaybackState{});
    state.controls = createMediaControls();
    state.compactActionIndices = compactActionIndices(state.controls);
    state.systemActions = {MediaAction::seek};
    state.processingState = toAudioProcessingState(player_->processingState());
    state.repeatMode = toRepeatMode(player_->loopMode());
    state.shuffleMode = player_->shuffleModeEnabled() ? AudioServiceShuffleMode::all
                                                      : AudioServiceShuffleMode::none;
    state.playing = player_->playing();
    // Position, time and speed are published together, so a listener can work out the current
    // position between events: 10 s published 3 s ago at speed 1.0 means 13 s now.
    state.updatePosition = player_->position();
    state.updateTime = clock().now();
    state.bufferedPosition = player_->bufferedPosition();
    state.speed = player_->speed();
    // The index is the one value taken from the event itself, and trimming may have shifted the
    // playlist since, hence indexNow.
    state.queueIndex = player_->indexNow(event.currentIndex);
    playbackState().add(std::move(state));
    if (player_->processingState() == ProcessingState::completed) {
        onEndedWithNothingAfter();
    }
}

void MVAudioHandler::onEndedWithNothingAfter() {
    // An item that failed to play (it never moved) is skipped by the error's own handling.
    if (recovering_ || stopped_ || paused_ || resumeAtNextItem_ || !player_->playing() ||
        player_->hasNext() || player_->position() <= 0us) {
        return;
    }
    // A note for addQueueItem, which moves the player on once the song is in. The flag also makes
    // further completed events return early, so one end leads to one request.
    resumeAtNextItem_ = true;
    logger("The item ended with nothing after it, adding a song at once", LogLevel::warning);
    // A request still under way (however long it has waited) brings the song: a second one
    // would only queue one more.
    if (semaphoreActive_) {
        return;
    }
    detach(ensureAddNewSong());
}

// Numbers the playing item so that trimming does not change it: with 4 items dropped and player
// index 3 it is 7, and after 2 more are dropped the index is 1 and the sum is still 7. A player
// without an index counts as index 0.
std::size_t MVAudioHandler::playingEntry() const noexcept {
    return droppedItems_ +
           static_cast<std::size_t>(std::max(player_->currentIndex().value_or(0), 0));
}

// --- Watchers -----------------------------------------------------------------------------

void MVAudioHandler::listenForDurationChanges() {
    durationSubscription_ = player_->durationStream().listen(
        [this](const std::optional<Microseconds>& duration) { onDuration(duration); });
}

void MVAudioHandler::onDuration(std::optional<Microseconds> duration) {
    if (recovering_) {
        return;
    }
    logger("Duration changed to " + durationText(duration));
    // Missing durations and those under one second are passed over, so lastValidDuration_ keeps a
    // usable value for onPosition and the watchdog.
    if (duration && wholeSeconds(*duration) > 0) {
        lastValidDuration_ = *duration;
    }
    const int index = currentIndex();
    if (queueItems_.empty() || static_cast<std::size_t>(index) >= queueItems_.size()) {
        return;
    }
    // Stored even when it is empty, so the published item shows what the player knows now.
    queueItems_[static_cast<std::size_t>(index)].duration = duration;
    publishQueue();
    mediaItem().add(queueItems_[static_cast<std::size_t>(index)]);
    // Opens the 20 per cent window again, so the item may pass through it a second time;
    // reportPlayedItem filters such repeats.
    pastTwentyPercent_ = false;
}

void MVAudioHandler::listenForCurrentSongIndexChanges() {
    indexSubscription_ = player_->currentIndexStream().listen(
        [this](const std::optional<int>& index) { onCurrentIndex(index); });
}

void MVAudioHandler::onCurrentIndex(std::optional<int> published) {
    if (recovering_) {
        return;
    }
    pastTwentyPercent_ = false;
    const auto index = player_->indexNow(published);
    if (index && *index >= 0 && static_cast<std::size_t>(*index) < queueItems_.size()) {
        // Published before the trimming below, while the index still fits queueItems_.
        mediaItem().add(queueItems_[static_cast<std::size_t>(*index)]);
    }
    dropPlayedItems();
}

// Removes items from the front and keeps at most playedItemsKept before the current one, so a long
// session does not pile up played items. If that limit were 2, a current index of 5 would remove 3
// items.
void MVAudioHandler::dropPlayedItems() {
    // Only while the queue mirrors the player's playlist entry for entry.
    if (player_->audioSource() != playlist_ || playlist_->length() != queueItems_.size()) {
        return;
    }
    const auto current = player_->currentIndex();
    if (!current || *current < 0 || static_cast<std::size_t>(*current) <= playedItemsKept) {
        return;
    }
    const std::size_t before = playlist_->length();
    try {
        playlist_->removeFirst(static_cast<std::size_t>(*current) - playedItemsKept);
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue removing played items from the playlist\n" + errorText(error),
               LogLevel::warning, error);
    }
    // Counted from the lengths before and after, not from the number asked for, so queueItems_
    // loses as many entries as the playlist did even when the removal threw. droppedItems_ grows
    // by the same count, which keeps playingEntry steady.
    const auto dropped = static_cast<std::ptrdiff_t>(before - playlist_->length());
    if (dropped > 0) {
        droppedItems_ += static_cast<std::size_t>(dropped);
        queueItems_.erase(queueItems_.begin(), queueItems_.begin() + dropped);
        publishQueue();
    }
}

void MVAudioHandler::onSoundOutput(SoundOutput output) {
    if (output == soundOutput_) {
        return;
    }
    soundOutput_ = output;
    if (output == SoundOutput::none) {
        logger("No sound device or sound server could be opened: playing without sound output",
               LogLevel::warning);
    } else {
        logger("A sound device was opened again: playing with sound output", LogLevel::info);
    }
}

void MVAudioHandler::onOutputLevel(double level) {
    // One report at or above silenceLevel ends the stretch. A silent report starts none here,
    // because a stretch needs a position, which watchForSilence supplies.
    outputSilent_ = level < silenceLevel;
    if (!outputSilent_) {
        silentStretch_.reset();
    }
}

// Measures silence in playback position, not in clock time, so a player that stands still adds
// nothing. The result is true when the skip has already moved the player on, which tells
// onPosition to drop the rest of its work.
bool MVAudioHandler::watchForSilence(Microseconds position) {
    // Silence only counts while a song plays: not the silence item nor an advert, not
    // while paused or stopped.
    if (!outputSilent_ || paused_ || stopped_) {
        silentStretch_.reset();
        return false;
    }
    const std::size_t entry = playingEntry();
    // A new entry starts a new stretch, and so does a position before its start, which means that
    // playback jumped back.
    if (!silentStretch_ || silentStretch_->entry != entry || position < silentStretch_->from) {
        // Silence at the end of one item and the start of the next is not one stretch.
        silentStretch_ = SilentStretch{entry, position};
        return false;
    }
    // With a limit of 10 s, a stretch that began at 42 s is acted on from 52 s. The other two
    // tests keep a second volume check from starting beside a running one and an entry from being
    // skipped twice.
    if (position - silentStretch_->from < silenceLimit || silenceCheckRunning_ ||
        silenceSkippedEntry_ == entry) {
        return false;
    }
    const auto item = currentMediaItem();
    if (!item || !isSong(*item) || player_->volume() <= 0.0) {
        // Counted again from here: looked at once per silenceLimit, not at every report.
        silentStretch_ = SilentStretch{entry, position};
        return false;
    }
    detach(skipSilentSong(entry));
    // The task can run right through to the move without suspending, for example when no
    // VolumeManager is registered, so the entry is compared again.
    return playingEntry() != entry;
}

QCoro::Task<> MVAudioHandler::skipSilentSong(std::size_t entry) {
    // The volume readings below are awaited, and the handler may be destroyed meanwhile. No member
    // may be touched after them until expired() has been tested.
    const std::weak_ptr<MVAudioHandler> self = weak_from_this();
    silenceCheckRunning_ = true;
    bool turnedDown = false;
    auto& locator = ServiceLocator::instance();
    if (locator.isRegistered<VolumeManager>()) {
        const auto volume = locator.get<VolumeManager>();
        const bool muted = co_await volume->isMuted();
        // When the output is muted, the volume is not read at all.
        turnedDown = muted || co_await volume->getCurrentVolume() == 0;
    }
    if (self.expired()) {
        co_return;
    }
    silenceCheckRunning_ = false;
    if (turnedDown) {
        // A muted output is the shop's choice; looked at again after silenceLimit.
        if (silentStretch_) {
            silentStretch_->from = player_->position();
        }
        co_return;
    }
    // Meanwhile the song may have ended or been skipped, the sound come back, or the user
    // paused.
    if (!silentStretch_ || silentStretch_->entry != entry || playingEntry() != entry || paused_ ||
        stopped_ || recovering_) {
        co_return;
    }
    // Marked before the skip, so a skip that fails is not tried again for the same entry.
    silenceSkippedEntry_ = entry;
    silentStretch_.reset();
    if (const auto songId = currentSongId()) {
        // addNewSong looks in this set and picks another song when it can.
        silentSongs_.insert(*songId);
    }
    const auto item = currentMediaItem();
    logger("The output stayed below -60 dBFS for 10 seconds in the song" +
               (item ? songDescription(*item) : std::string()) + ", skipping to the next song",
           LogLevel::warning);
    reportSkip(wholeSeconds(player_->position()));
    // The skip was reported just above, and without pushEvents it also goes through for accounts
    // that may not skip.
    co_await skipToNext(SkipOptions{.pushEvents = false});
}

void MVAudioHandler::listenForPositionChanges() {
    positionSubscription_ = player_->positionStream().listen(
        [this](const Microseconds& position) { onPosition(position); });
}

void MVAudioHandler::onPosition(Microseconds position) {
    if (recovering_) {
        return;
    }
    // A report is heard some time after it was made, and within one item the position only
    // grows. One ahead of the player's position now was made before the player moved on (to
    // the next item, or back to a start): it is about an item that no longer plays and must
    // not act on the one that does.
    if (position > player_->position()) {
        return;
    }
    // A skip for silence may have moved the player on already: the rest is about the item
    // that was left.
    if (watchForSilence(position)) {
        return;
    }
    const std::int64_t minute = duration_cast<std::chrono::minutes>(position).count();
    if (minute != lastLoggedMinute_) {
        logger("Position changed to " + durationToString(position) + " duration is " +
                   durationText(player_->duration()) + ", lastValidDuration is " +
                   durationToString(lastValidDuration_) +
                   ", hasNext=" + (player_->hasNext() ? "true" : "false"),
               LogLevel::trace);
        lastLoggedMinute_ = minute;
    }

    // Past the end of the item.
    if (wholeSeconds(position) > wholeSeconds(player_->duration().value_or(Microseconds(0)))) {
        logger("position: " + durationToString(position) + " greater than duration: " +
                   durationText(player_->duration()) + " on " + clock().now().toString(),
               LogLevel::warning);
        // The test uses whole seconds, so 180.9 s played of 180.2 s does not count as past the
        // end, while 181.0 s does. An unknown duration counts as 0.
        detach(skipForRecovery(this, SkipOptions{.pushEvents = false}));
    }

    // Read after the skip: it may already have moved the player on.
    const std::optional<Microseconds> playerDuration = player_->duration();
    const bool hasNext = player_->hasNext();
    const std::int64_t pos = wholeMilliseconds(position);
    // Without a duration from the player, the last valid one is used, which may come from an
    // earlier item.
    const std::int64_t dur = wholeMilliseconds(playerDuration.value_or(lastValidDuration_));

    // Near the end with nothing after it.
    if (dur != 0 && pos != dur && dur - pos < nearEndWindow.count() && !hasNext &&
        pastTwentyPercent_) {
        const DateTime now = clock().now();
        // Whole seconds again: 2.9 s since the last request count as 2 and hold this one back, so
        // the gap is at least 3 s. The test of pastTwentyPercent_ above means that a request needs
        // an item that has gone through the played window.
        if (wholeSeconds(now - lastNearEndAddAt_) > 2) {
            lastNearEndAddAt_ = now;
            detach(ensureAddNewSong());
        }
        return;
    }

    // An item too short for the near-end request.
    if (dur > 0 && dur < nearEndWindow.count() && !hasNext) {
        logger(
            "ALERT SHORT SONG: " + currentMediaItemTitle() + "!! Duration: " + std::to_string(dur),
            LogLevel::warning);
        // Runs on each report until a next item is there; the semaphore in ensureAddNewSong turns
        // away the calls made meanwhile.
        detach(ensureAddNewSong());
        return;
    }

    // The played window: strictly between 20 and 25 per cent of the duration.
    if (dur == 0) {
        return;
    }
    // At position 0 the infinite ratio avoids a division by zero and fails the test below. For a
    // 200 s song, 45 s gives 4.44 and lies inside the window; 60 s gives 3.33 and lies outside.
    const double ratio = pos == 0 ? INFINITY : static_cast<double>(dur) / static_cast<double>(pos);
    if (!(ratio > 4.0 && ratio < 5.0)) {
        return;
    }
    if (pastTwentyPercent_) {
        return;
    }
    // Limits the item to one pass until an index or duration change clears the flag. It also
    // unlocks the near-end request above.
    pastTwentyPercent_ = true;

    const auto item = currentMediaItem();
    const std::int64_t itemDuration =
        item && item->duration ? wholeMilliseconds(*item->duration) : 0;
    char percentage[32];
    std::snprintf(percentage, sizeof percentage, "%.2f",
                  static_cast<double>(pos) / static_cast<double>(dur) * 100.0);
    logger("Beyond 20 per cent of the song: " + (item ? item->title : std::string()) +
               ". MediaItemDuration: " + std::to_string(itemDuration) +
               "  Duration: " + std::to_string(wholeMilliseconds(playerDuration.value_or(0us))) +
               ", position: " + std::to_string(pos) + " percentage: " + percentage + "%",
           LogLevel::trace);

    // The fallback duration serves for the window but not for the report, because reportPlayedItem
    // compares the player's own durations.
    if (item && playerDuration) {
        reportPlayedItem(*playerDuration);
    }
}

void MVAudioHandler::reportPlayedItem(Microseconds playerDuration) {
    try {
        const auto item = currentMediaItem();
        const DateTime now = clock().now();
        // The absolute value keeps a clock that was set back from giving a negative time, which
        // would stay under the threshold and hold reports back.
        const std::int64_t elapsed = std::llabs(wholeSeconds(now - lastReportedAt_));
        // A sixth of the duration, but at least 20 s: a 240 s song gives 40, and a 60 s song gives
        // 20 instead of 10.
        const double threshold =
            std::max(static_cast<double>(wholeSeconds(playerDuration)) / 6.0, 20.0);
        // A different id is reported at once. The same id needs more than the threshold since the
        // last report and an unchanged duration, so a corrected duration alone does not cause a
        // second report.
        if (item->id == lastReportedItemId_) {
            if (static_cast<double>(elapsed) <= threshold) {
                return;
            }
            if (lastReportedDuration_ != playerDuration) {
                return;
            }
        }
        // Recorded before the push, so a push that fails is not repeated on the next pass. Items
        // that are neither advert nor song are recorded as well, though nothing is sent for them.
        lastReportedItemId_ = item->id;
        lastReportedDuration_ = playerDuration;
        lastReportedAt_ = now;
        if (isAdvert(*item)) {
            EventPush::playbackAdvert(parseId(item->id), announcementId(*item), item->title);
        } else if (isSong(*item)) {
            EventPush::playbackSong(item->title, segmentId(*item), parseId(item->id));
        }
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue pushing the playback event\n" + errorText(error),
               LogLevel::error, error);
    }
}

// --- Watchdog -----------------------------------------------------------------------------

void MVAudioHandler::enableTimer() {
    // Cancelled first, so calling play again restarts the period and does not leave two timers
    // running.
    watchdogTimer_.cancel();
    watchdogTimer_ = clock().periodic(watchdogPeriod, [this] {
        // A tick still waiting (on a slow song request) is not joined by another one.
        if (watchdogTickRunning_) {
            return;
        }
        detach(watchdogTick());
    });
}

QCoro::Task<> MVAudioHandler::watchdogTick() {
    watchdogTickRunning_ = true;
    std::exception_ptr failure;
    try {
        co_await runWatchdogCheck();
    } catch (...) {
        failure = std::current_exception();
    }
    // Reset after a failed check too; otherwise the timer would find the flag set and start no
    // further tick.
    watchdogTickRunning_ = false;
    if (failure) {
        navigateToError(failure);
    }
}

QCoro::Task<> MVAudioHandler::runWatchdogCheck() {
    if (recovering_) {
        co_return;
    }
    if (!authentication_->isAuthenticated()) {
        logger("User is not authenticated, stopping audio checker.", LogLevel::error);
        watchdogTimer_.cancel();
        // The timer is cancelled before this, so the player stays stopped until something calls
        // play again.
        co_await stop();
        co_return;
    }
    // The exemption needs the right to pause. For an account without it the check goes on even
    // when paused_ is set, and a player that is not playing is started again.
    if (paused_ && authentication_->canPause()) {
        co_return;
    }
    if (!player_->playing()) {
        logger("Audio is not playing, trying to recover the player.", LogLevel::error);
        co_await play();
        // Gives the restarted player a moment to move before its position is read.
        co_await clock().wait(100ms);
    }
    const Microseconds position = player_->position();
    if (!paused_ && position != lastCheckedPosition_ && position >= 0us &&
        wholeSeconds(position) <= wholeSeconds(lastValidDuration_)) {
        // The healthy case: the position has changed since the last tick and lies between 0 and
        // the last valid duration, in whole seconds. The same position on two ticks in a row
        // counts as a stall.
        lastCheckedPosition_ = position;
        co_return;
    }
    logger(
        "The audio player position is not updated, trying to recover the player and skipping to "
        "the next song.",
        LogLevel::error);
    // The skip comes before the stop, so the restart begins at the next item and not at the one
    // that stalled.
    co_await skipToNext(SkipOptions{.pushEvents = false});
    co_await stop();
    // Detached, so this tick ends without waiting for a song request that play may make.
    detach(play());
    // The next tick compares with the position after the restart, so a player that has not moved
    // from there is caught again.
    lastCheckedPosition_ = player_->position();
}

}  // namespace melvora
