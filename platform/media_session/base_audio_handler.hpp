#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/date_time.hpp"
#include "platform/media_session/media_item.hpp"
#include "platform/stream.hpp"

namespace melvora {

// What a media control or a system action asks the handler to do.
enum class MediaAction { stop, pause, play, skipToPrevious, skipToNext, seek };

// A button of the media controls.
struct MediaControl {
    std::string label;
    MediaAction action = MediaAction::play;

    static MediaControl play() { return {"Play", MediaAction::play}; }
    static MediaControl pause() { return {"Pause", MediaAction::pause}; }
    static MediaControl skipToNext() { return {"Next", MediaAction::skipToNext}; }
    static MediaControl stop() { return {"Stop", MediaAction::stop}; }

    friend bool operator==(const MediaControl&, const MediaControl&) = default;
};

enum class AudioProcessingState { idle, loading, buffering, ready, completed, error };
enum class AudioServiceRepeatMode { none, one, all, group };
enum class AudioServiceShuffleMode { none, all, group };

// What the media session shows about playback.
struct PlaybackState {
    AudioProcessingState processingState = AudioProcessingState::idle;
    bool playing = false;
    std::vector<MediaControl> controls;
    // Indices into `controls` shown in the compact view.
    std::vector<int> compactActionIndices;
    std::set<MediaAction> systemActions;
    Microseconds updatePosition{0};
    Microseconds bufferedPosition{0};
    double speed = 1.0;
    DateTime updateTime;
    std::optional<int> queueIndex;
    AudioServiceRepeatMode repeatMode = AudioServiceRepeatMode::none;
    AudioServiceShuffleMode shuffleMode = AudioServiceShuffleMode::none;

    friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

// Base of the program's media-session handler: the queue, the current item and the
// playback state as replaying streams, and the commands the session can send. The
// commands do nothing here except stop, which publishes the idle state; subclasses
// override what they support. Single-threaded: event loop only.
class BaseAudioHandler {
public:
    BaseAudioHandler() = default;
    BaseAudioHandler(const BaseAudioHandler&) = delete;
    BaseAudioHandler& operator=(const BaseAudioHandler&) = delete;
    virtual ~BaseAudioHandler() = default;

    // Starts with an empty list.
    ReplayStream<std::vector<MediaItem>>& queue() noexcept { return queue_; }
    // Starts with none.
    ReplayStream<std::optional<MediaItem>>& mediaItem() noexcept { return mediaItem_; }
    // Starts with the default (idle, not playing) state.
    ReplayStream<PlaybackState>& playbackState() noexcept { return playbackState_; }

    virtual QCoro::Task<> play();
    virtual QCoro::Task<> pause();
    virtual QCoro::Task<> skipToNext();
    virtual QCoro::Task<> skipToPrevious();
    virtual QCoro::Task<> seek(Microseconds position);
    // Publishes the latest playback state with processing state idle. Never throws.
    virtual QCoro::Task<> stop();

    // The command a control or system action stands for.
    QCoro::Task<> perform(MediaAction action);

private:
    ReplayStream<std::vector<MediaItem>> queue_{std::vector<MediaItem>{}};
    ReplayStream<std::optional<MediaItem>> mediaItem_{std::optional<MediaItem>{}};
    ReplayStream<PlaybackState> playbackState_{PlaybackState{}};
};

// Options of the media session. They only matter where the operating system shows a
// media notification (not on the desktop).
struct MediaSessionConfig {
    std::string notificationChannelId;
    std::string notificationChannelName;
    bool ongoingNotification = false;
    bool stopForegroundOnPause = true;
};

// Starts the media session with the handler that `builder` makes and returns it. On the
// desktop there is no operating-system side: this only builds the handler. Throws what
// `builder` throws.
template <class Handler>
QCoro::Task<std::shared_ptr<Handler>> initMediaSession(
    std::function<std::shared_ptr<Handler>()> builder, MediaSessionConfig config) {
    (void)config;
    co_return builder();
}

}  // namespace melvora
