/*
 * Gives each session command a default coroutine body, so a subclass needs to override just what
 * it supports. perform() maps a MediaAction to these virtual calls and awaits the chosen one, so
 * it finishes after the override does and passes on what that throws.
 */
#include "platform/media_session/base_audio_handler.hpp"

namespace melvora {

QCoro::Task<> BaseAudioHandler::play() {
    co_return;
}

QCoro::Task<> BaseAudioHandler::pause() {
    co_return;
}

QCoro::Task<> BaseAudioHandler::skipToNext() {
    co_return;
}

QCoro::Task<> BaseAudioHandler::skipToPrevious() {
    co_return;
}

QCoro::Task<> BaseAudioHandler::seek(Microseconds position) {
    (void)position;
    co_return;
}

QCoro::Task<> BaseAudioHandler::stop() {
    // Works on a copy of the latest state, so the other fields carry over into the published one.
    auto state = playbackState_.value().value_or(PlaybackState{});
    state.processingState = AudioProcessingState::idle;
    playbackState_.add(std::move(state));
    co_return;
}

QCoro::Task<> BaseAudioHandler::perform(MediaAction action) {
    switch (action) {
        case MediaAction::stop:
            co_await stop();
            break;
        case MediaAction::pause:
            co_await pause();
            break;
        case MediaAction::play:
            co_await play();
            break;
        case MediaAction::skipToPrevious:
            co_await skipToPrevious();
            break;
        case MediaAction::skipToNext:
            co_await skipToNext();
            break;
        // A MediaAction carries no position to hand to seek(), so this action completes without
        // effect.
        case MediaAction::seek:
            break;
    }
}

}  // namespace melvora
