#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "platform/date_time.hpp"
#include "platform/media_session/media_item.hpp"
#include "platform/stream.hpp"

namespace melvora {

class AudioPlayer;

// Thrown by every command of a player whose audio back end could not be started (the
// library is missing or refused to initialise). Nothing plays until a new player is made.
class MissingPluginException : public std::runtime_error {
public:
    explicit MissingPluginException(const std::string& what) : std::runtime_error(what) {}
};

// Thrown by commands that the back end rejected (a source it cannot take, a command that
// failed); the player's state is unchanged.
class AudioPlayerException : public std::runtime_error {
public:
    explicit AudioPlayerException(const std::string& what) : std::runtime_error(what) {}
};

// One playlist entry: where the audio comes from, and the queue item it plays for.
struct AudioSource {
    enum class Kind {
        file,   // a local file, absolute path
        url,    // a remote http(s) URL
        asset,  // a file the application carries, by its path relative to the assets
                // root (e.g. "assets/audio/30-seconds-of-silence.mp3")
    };

    Kind kind = Kind::file;
    std::string location;
    MediaItem tag;

    static AudioSource file(const std::filesystem::path& path, MediaItem tag);
    static AudioSource url(std::string url, MediaItem tag);
    static AudioSource asset(std::string assetPath, MediaItem tag);

    friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

// Sources played one after the other. Added at the end; entries that already played can be
// dropped from the front (removeFirst), so a playlist that plays for weeks stays bounded, and
// one that has not started yet can be taken out (removeAt).
// While it is the source of a player (AudioPlayer::setAudioSource), each add and removal
// goes to that player, and entry i of sources() is the player's item i. Single-threaded:
// event loop only.
class ConcatenatingPlaylist {
public:
    ConcatenatingPlaylist() = default;
    ConcatenatingPlaylist(const ConcatenatingPlaylist&) = delete;
    ConcatenatingPlaylist& operator=(const ConcatenatingPlaylist&) = delete;
    ~ConcatenatingPlaylist();

    // Appends `source` at the end. Attached to a player: completes once the player took it
    // (it plays after the current last item); throws what the player throws
    // (AudioPlayerException, MissingPluginException) and the playlist is unchanged then.
    // Not attached: completes at once. Appends run in call order.
    QCoro::Task<> add(AudioSource source);
    // Drops the first `count` entries, at once. Attached to a player they must lie before
    // its current item (already played): the current item plays on, the ones after it follow
    // in order, and every index, the current one included, drops by `count` without any
    // publication (see AudioPlayer::indexNow). Throws std::out_of_range when `count` reaches
    // the current item (unattached: passes the end) or MissingPluginException without a
    // back end, with the playlist unchanged; AudioPlayerException when the back end refused
    // an entry part way, after dropping here what the player dropped.
    void removeFirst(std::size_t count);
    // Drops the entry at `index`, at once. Attached to a player it must lie after its
    // current item (not started yet): the current item and those before it keep their
    // indices, the ones after the dropped entry move down by one. Throws std::out_of_range
    // when `index` is not after the current item (unattached: is not an entry),
    // MissingPluginException without a back end, AudioPlayerException when the back end
    // refused; the playlist is unchanged then.
    void removeAt(std::size_t index);

    std::size_t length() const noexcept { return sources_.size(); }
    const std::vector<AudioSource>& sources() const noexcept { return sources_; }
    bool isAttached() const noexcept { return player_ != nullptr; }

private:
    friend class AudioPlayer;

    std::vector<AudioSource> sources_;
    AudioPlayer* player_ = nullptr;  // cleared by the player when it lets go
};

// What a player is doing with its current item.
enum class ProcessingState {
    idle,       // nothing loaded, or stopped
    loading,    // opening the current item
    buffering,  // waiting for data of the current item
    ready,      // can play (playing or paused)
    completed,  // reached the end of the last item
};

enum class LoopMode { off, one, all };

// A change of the player's state (not an ordinary advance of the position).
struct PlaybackEvent {
    ProcessingState processingState = ProcessingState::idle;
    bool playing = false;
    // The position when the event was made, at `updateTime` (the registered clock).
    Microseconds updatePosition{0};
    DateTime updateTime;
    Microseconds bufferedPosition{0};
    std::optional<Microseconds> duration;
    std::optional<int> currentIndex;

    friend bool operator==(const PlaybackEvent&, const PlaybackEvent&) = default;
};

// An item that could not be opened or played (missing or corrupt file, unreachable URL,
// unsupported format).
struct PlaybackError {
    std::string message;
    // The playlist index of the failing item, when known.
    std::optional<int> index;

    friend bool operator==(const PlaybackError&, const PlaybackError&) = default;
};

// The last value of the playback-event stream: the player was shut down.
struct PlaybackEventsDone {
    friend bool operator==(const PlaybackEventsDone&, const PlaybackEventsDone&) = default;
};

using PlaybackEventItem = std::variant<PlaybackEvent, PlaybackError, PlaybackEventsDone>;

// Where the sound goes: to a sound device (or sound server), or nowhere, because none could
// be opened and playback goes on unheard through a stand-in output.
enum class SoundOutput { device, none };

// An audio player over a concatenated playlist. Owned by its caller; single-threaded (the
// event loop), and every listener runs on the event loop after the call that published
// (see Stream). Implementations publish through the protected streams below.
//
// Playing model: items play in playlist order; at the end of an item the next one starts
// by itself without a gap; at the end of the last item the player stays on it with
// processing state `completed`, `playing()` still true, and the position no longer moves.
// Appending to the playlist does not resume a completed player: seekToNext does.
// A source that cannot be played is passed over: its PlaybackError is published, and
// before that error reaches listeners the player has already moved to the next item
// (currentIndex() names it), or, when it was the last item, the player stays on it with
// processing state `completed`.
// The player never loops and never shuffles: the playlist order is the play order.
class AudioPlayer {
public:
    AudioPlayer() = default;
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;
    // Lets go of its playlist. Pending deliveries of the streams are dropped.
    virtual ~AudioPlayer();

    // Shuts the player down: lets go of the playlist and publishes PlaybackEventsDone.
    // Implementations release their back end first, then call this; afterwards every
    // command throws MissingPluginException. Never fails.
    virtual void dispose() noexcept;

    // --- Commands. Each throws MissingPluginException without a back end. ---

    // Makes `playlist` the player's source, at its first item and position zero, keeping
    // the playing flag. The playlist is attached at once, before the first wait, so adds
    // made after this call go to this player. Completes when the first item is loaded (at
    // once for an empty playlist) with its duration if known. Throws std::logic_error when
    // the playlist belongs to another player, AudioPlayerException when the back end refuses.
    QCoro::Task<std::optional<Microseconds>> setAudioSource(
        std::shared_ptr<ConcatenatingPlaylist> playlist);
    std::shared_ptr<ConcatenatingPlaylist> audioSource() const noexcept { return playlist_; }

    // Starts or resumes playing; `playing()` is true once it returns. Completes when the
    // back end took the command, not when playback ends.
    virtual QCoro::Task<> play() = 0;
    // Pauses; `playing()` is false once it completes. The item and position stay.
    virtual QCoro::Task<> pause() = 0;
    // Pauses and releases the back end's hold on the current item: processing state idle.
    // The playlist and current index stay; play() loads the item again from its position.
    virtual QCoro::Task<> stop() = 0;
    // Moves to the start of the next item, keeping the playing flag. Does nothing when
    // there is no next item. Throws AudioPlayerException when the back end fails.
    virtual QCoro::Task<> seekToNext() = 0;
    // The player's own gain, 0.0 to 1.0 (clamped); 1.0 at creation.
    virtual QCoro::Task<> setVolume(double volume) = 0;

    // --- State, as last reported by the back end. Cheap; never fail. ---

    // True between play() and pause()/stop(), also while loading, buffering and completed.
    virtual bool playing() const noexcept = 0;
    // The current item has an item after it in the playlist.
    virtual bool hasNext() const noexcept = 0;
    // Index of the current item in the playlist; none for an empty playlist or before a
    // source is set.
    virtual std::optional<int> currentIndex() const noexcept = 0;
    // Position in the current item; zero without one.
    virtual Microseconds position() const noexcept = 0;
    // Duration of the current item as last reported; none while unknown.
    virtual std::optional<Microseconds> duration() const noexcept = 0;
    virtual Microseconds bufferedPosition() const noexcept = 0;
    virtual double speed() const noexcept = 0;
    virtual double volume() const noexcept = 0;
    virtual ProcessingState processingState() const noexcept = 0;
    virtual LoopMode loopMode() const noexcept { return LoopMode::off; }
    virtual bool shuffleModeEnabled() const noexcept { return false; }

    // --- Streams (not replaying: later values only). ---

    // The position, at a steady modest rate (about every 200-250 ms) while playing, and
    // once after each seek, item change and stop.
    Stream<Microseconds>& positionStream() noexcept { return positionStream_; }
    // Each new duration of the current item; none when a new item starts and until known.
    Stream<std::optional<Microseconds>>& durationStream() noexcept { return durationStream_; }
    // Each change of the current index.
    Stream<std::optional<int>>& currentIndexStream() noexcept { return currentIndexStream_; }
    // PlaybackEvent on each state change (processing state, playing flag, current index,
    // duration, after a seek); PlaybackError for an item that fails; PlaybackEventsDone
    // last.
    Stream<PlaybackEventItem>& playbackEventStream() noexcept { return playbackEventStream_; }

    // The level of what the player sends to its output, in dBFS: the RMS of the latest
    // block of samples it measured (-infinity for digital silence), before the player's
    // own volume and the system's. Published when it changed, at most about as often as
    // the position while playing; unchanged levels (a stretch of digital silence) are not
    // published again. Players that cannot measure publish nothing.
    Stream<double>& outputLevelStream() noexcept { return outputLevelStream_; }

    // Each change of the sound output; replays the latest. `device` until the player finds
    // that none can be opened.
    ReplayStream<SoundOutput>& soundOutputStream() noexcept { return soundOutputStream_; }
    SoundOutput soundOutput() const noexcept { return soundOutput_; }

    // The event describing the state now, stamped with the registered clock.
    PlaybackEvent currentEvent() const;

    // An index carried by a value of the streams above (currentIndexStream, PlaybackEvent,
    // PlaybackError), as the playlist counts now. Values are delivered after they were
    // published; one published before ConcatenatingPlaylist::removeFirst and delivered after
    // it still counts the dropped entries. A listener passes each index it receives through
    // this, inside the listener. None for none, and for an entry that was dropped.
    std::optional<int> indexNow(std::optional<int> published) const noexcept;

protected:
    // Replace the back end's playlist with `sources` (setAudioSource). Complete when the
    // first item is loaded; throw as setAudioSource says.
    virtual QCoro::Task<std::optional<Microseconds>> loadSources(
        std::vector<AudioSource> sources) = 0;
    // Append one source at the end of the back end's playlist (ConcatenatingPlaylist::add).
    // Complete when the back end took it; throw AudioPlayerException when it refused.
    virtual QCoro::Task<> appendSource(AudioSource source) = 0;
    // Drop the first `count` entries of the back end's playlist and the player's own data
    // for them; every index drops by `count`, with nothing published. `count` is at most
    // the current index (checked by the caller). Return how many were dropped: `count`,
    // fewer only when the back end refused the next one. Throw MissingPluginException
    // without a back end (nothing dropped).
    virtual std::size_t removeSources(std::size_t count) = 0;
    // Drop the entry at `index` of the back end's playlist and the player's own data for it.
    // It lies after the current item (checked by the caller), so no index a listener may
    // still hear changes. Throw AudioPlayerException when the back end refused,
    // MissingPluginException without a back end; nothing dropped then.
    virtual void removeSourceAt(std::size_t index) = 0;

    // The playlist the player plays, or null.
    const ConcatenatingPlaylist* playlist() const noexcept { return playlist_.get(); }

    Stream<Microseconds> positionStream_;
    Stream<std::optional<Microseconds>> durationStream_;
    Stream<std::optional<int>> currentIndexStream_;
    Stream<PlaybackEventItem> playbackEventStream_;
    Stream<double> outputLevelStream_;

    // Publishes `output` on soundOutputStream when it differs from the last one.
    void setSoundOutput(SoundOutput output);

private:
    friend class ConcatenatingPlaylist;

    void releasePlaylist() noexcept;
    // For ConcatenatingPlaylist::removeFirst: checks `count`, drops the entries and returns
    // how many were dropped.
    std::size_t dropFirst(std::size_t count);
    // For ConcatenatingPlaylist::removeAt: checks `index` and drops the entry.
    void dropAt(std::size_t index);

    std::shared_ptr<ConcatenatingPlaylist> playlist_;
    SoundOutput soundOutput_ = SoundOutput::device;
    ReplayStream<SoundOutput> soundOutputStream_{SoundOutput::device};
    // Entries dropped whose drop has not yet reached the listeners: deliveries queued before
    // a drop still count them. Each drop posts a call behind those deliveries that takes
    // its count off again.
    std::size_t droppedInFlight_ = 0;
    QObject dropContext_;  // dropping it (with the player) drops the posted calls
};

}  // namespace melvora
