/*
 * Connects the player page to the audio handler by passing each call on to it, so the page depends
 * only on the PlayerPageAudio interface. It keeps no playback state: streams and values come
 * straight from the handler at each call.
 */
#include "features/player/presentation/player_page_audio.hpp"

#include "features/player/domain/audio_handler/mv_audio_handler.hpp"

namespace melvora {

// The handler must not be null, since the methods use it unchecked. Sharing its ownership keeps it
// alive as long as this object, which matters to callers that hold the stream references returned
// below.
HandlerPlayerPageAudio::HandlerPlayerPageAudio(std::shared_ptr<MVAudioHandler> handler)
    : handler_(std::move(handler)) {}

ReplayStream<MediaItem>& HandlerPlayerPageAudio::currentItems() {
    return handler_->lastDistinctMediaItem();
}

Stream<Microseconds>& HandlerPlayerPageAudio::positions() {
    return handler_->positionStream();
}

ReplayStream<PlaybackState>& HandlerPlayerPageAudio::playbackStates() {
    return handler_->playbackState();
}

ReplayStream<SoundOutput>& HandlerPlayerPageAudio::soundOutputs() {
    return handler_->soundOutputStream();
}

std::optional<MediaItem> HandlerPlayerPageAudio::currentMediaItem() const {
    return handler_->currentMediaItem();
}

std::optional<Microseconds> HandlerPlayerPageAudio::duration() const {
    return handler_->duration();
}

bool HandlerPlayerPageAudio::playing() const {
    return handler_->playing();
}

bool HandlerPlayerPageAudio::playingSilence() const {
    return handler_->playingSilence();
}

bool HandlerPlayerPageAudio::playingAdvert() const {
    return handler_->playingAdvert();
}

QCoro::Task<> HandlerPlayerPageAudio::pause() {
    return handler_->pause();
}

QCoro::Task<> HandlerPlayerPageAudio::skipToNext() {
    return handler_->skipToNext(MVAudioHandler::SkipOptions{true});
}

}  // namespace melvora
