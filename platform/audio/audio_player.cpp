#include "platform/audio/audio_player.hpp"

#include <utility>

#include "platform/clock.hpp"

namespace melvora {

AudioSource AudioSource::file(const std::filesystem::path& path, MediaItem tag) {
    return AudioSource{Kind::file, path.string(), std::move(tag)};
}

AudioSource AudioSource::url(std::string url, MediaItem tag) {
    return AudioSource{Kind::url, std::move(url), std::move(tag)};
}

AudioSource AudioSource::asset(std::string assetPath, MediaItem tag) {
    return AudioSource{Kind::asset, std::move(assetPath), std::move(tag)};
}

ConcatenatingPlaylist::~ConcatenatingPlaylist() = default;

QCoro::Task<> ConcatenatingPlaylist::add(AudioSource source) {
    if (player_) {
        co_await player_->appendSource(source);
    }
    sources_.push_back(std::move(source));
}

AudioPlayer::~AudioPlayer() {
    releasePlaylist();
}

void AudioPlayer::dispose() noexcept {
    releasePlaylist();
    try {
        playbackEventStream_.add(PlaybackEventsDone{});
        playbackEventStream_.close();
    } catch (...) {
        // Publishing only allocates; nothing to do when even that fails.
    }
}

void AudioPlayer::releasePlaylist() noexcept {
    if (playlist_) {
        playlist_->player_ = nullptr;
        playlist_.reset();
    }
}

QCoro::Task<std::optional<Microseconds>> AudioPlayer::setAudioSource(
    std::shared_ptr<ConcatenatingPlaylist> playlist) {
    if (!playlist) {
        throw std::invalid_argument("No playlist given");
    }
    if (playlist->player_ && playlist->player_ != this) {
        throw std::logic_error("The playlist is the source of another player");
    }
    if (playlist_ != playlist) {
        releasePlaylist();
        playlist_ = playlist;
        playlist_->player_ = this;
    }
    co_return co_await loadSources(playlist->sources());
}

PlaybackEvent AudioPlayer::currentEvent() const {
    PlaybackEvent event;
    event.processingState = processingState();
    event.playing = playing();
    event.updatePosition = position();
    event.updateTime = clock().now();
    event.bufferedPosition = bufferedPosition();
    event.duration = duration();
    event.currentIndex = currentIndex();
    return event;
}

}  // namespace melvora
