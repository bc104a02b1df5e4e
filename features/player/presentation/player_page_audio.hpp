#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/audio/audio_player.hpp"
#include "platform/date_time.hpp"
#include "platform/media_session/base_audio_handler.hpp"
#include "platform/media_session/media_item.hpp"
#include "platform/stream.hpp"

namespace melvora {

class MVAudioHandler;

// What the player page reads from and asks of the playback engine.
class PlayerPageAudio {
public:
    virtual ~PlayerPageAudio() = default;

    // Every new current item, the last one replayed to a new listener.
    virtual ReplayStream<MediaItem>& currentItems() = 0;
    virtual Stream<Microseconds>& positions() = 0;
    virtual ReplayStream<PlaybackState>& playbackStates() = 0;
    // Whether the music reaches a sound device; replays the latest.
    virtual ReplayStream<SoundOutput>& soundOutputs() = 0;
    virtual std::optional<MediaItem> currentMediaItem() const = 0;
    virtual std::optional<Microseconds> duration() const = 0;
    virtual bool playing() const = 0;
    virtual bool playingSilence() const = 0;
    virtual bool playingAdvert() const = 0;
    // The user's play/pause toggle; never throws.
    virtual QCoro::Task<> pause() = 0;
    // The user's skip, reported with its events.
    virtual QCoro::Task<> skipToNext() = 0;
};

// The page's view of the program's audio handler.
class HandlerPlayerPageAudio final : public PlayerPageAudio {
public:
    explicit HandlerPlayerPageAudio(std::shared_ptr<MVAudioHandler> handler);

    ReplayStream<MediaItem>& currentItems() override;
    Stream<Microseconds>& positions() override;
    ReplayStream<PlaybackState>& playbackStates() override;
    ReplayStream<SoundOutput>& soundOutputs() override;
    std::optional<MediaItem> currentMediaItem() const override;
    std::optional<Microseconds> duration() const override;
    bool playing() const override;
    bool playingSilence() const override;
    bool playingAdvert() const override;
    QCoro::Task<> pause() override;
    QCoro::Task<> skipToNext() override;

private:
    std::shared_ptr<MVAudioHandler> handler_;
};

}  // namespace melvora
