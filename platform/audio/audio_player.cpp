/*
 * Keeps a playlist and the player it is attached to in step, and holds the bookkeeping that
 * concrete players share. Changes to an attached playlist go to the player first, and sources_
 * then follows what the player accepted, so both count entries alike. The player shares ownership
 * of the playlist, which holds only a plain pointer back. Dropping played entries shifts the
 * indices, so droppedInFlight_ lets indexNow correct values published before a drop but delivered
 * after it.
 */
#include "platform/audio/audio_player.hpp"

#include <algorithm>
#include <utility>

#include "platform/clock.hpp"
#include "platform/event_loop.hpp"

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
        // Passes a copy, since source is still needed below; a throw here skips the push_back and
        // leaves the list unchanged.
        co_await player_->appendSource(source);
    }
    sources_.push_back(std::move(source));
}

void ConcatenatingPlaylist::removeFirst(std::size_t count) {
    if (count == 0) {
        return;
    }
    if (!player_) {
        if (count > sources_.size()) {
            throw std::out_of_range("The playlist has fewer entries than those to remove");
        }
        sources_.erase(sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(count));
        return;
    }
    const std::size_t dropped = std::min(player_->dropFirst(count), sources_.size());
    sources_.erase(sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(dropped));
    // With count 5 and a player that dropped 3, three entries are erased here first, then the
    // exception reports 2 kept.
    if (dropped < count) {
        throw AudioPlayerException("The audio player kept " + std::to_string(count - dropped) +
                                   " played entries");
    }
}

void ConcatenatingPlaylist::removeAt(std::size_t index) {
    if (!player_) {
        if (index >= sources_.size()) {
            throw std::out_of_range("The playlist has no entry " + std::to_string(index));
        }
    } else {
        // Throws before the erase when the index is refused; its check against this list's length
        // also keeps the erase in range.
        player_->dropAt(index);
    }
    sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(index));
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

// Clears the back pointer before the reset, which may destroy the playlist; a playlist that others
// still hold becomes unattached.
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
    // Setting the same playlist again keeps the attachment but still reloads its sources from the
    // start.
    if (playlist_ != playlist) {
        releasePlaylist();
        playlist_ = playlist;
        playlist_->player_ = this;
    }
    co_return co_await loadSources(playlist->sources());
}

// With current index 3, a count of 3 is accepted and 4 throws; without a current item every count
// throws.
std::size_t AudioPlayer::dropFirst(std::size_t count) {
    const auto index = currentIndex();
    if (!index || *index < 0 || count > static_cast<std::size_t>(*index)) {
        throw std::out_of_range("Only entries before the current item can be removed");
    }
    const std::size_t dropped = removeSources(count);
    if (dropped > 0) {
        droppedInFlight_ += dropped;
        // Runs behind the deliveries already queued, which still count the dropped entries;
        // subtracting earlier would leave their indices uncorrected.
        event_loop::post(&dropContext_, [this, dropped] { droppedInFlight_ -= dropped; });
    }
    return dropped;
}

// With current index 2 and 5 entries, only 3 and 4 are accepted. Indices up to the current one
// stay put, so droppedInFlight_ is not touched.
void AudioPlayer::dropAt(std::size_t index) {
    const auto current = currentIndex();
    const std::size_t length = playlist_ ? playlist_->length() : 0;
    if (!current || *current < 0 || index <= static_cast<std::size_t>(*current) ||
        index >= length) {
        throw std::out_of_range("Only entries after the current item can be removed");
    }
    removeSourceAt(index);
}

// With 3 drops in flight, a published 5 becomes 2, while 1 named a dropped entry and gives none.
std::optional<int> AudioPlayer::indexNow(std::optional<int> published) const noexcept {
    if (!published) {
        return std::nullopt;
    }
    const auto shift = static_cast<long long>(droppedInFlight_);
    if (*published < shift) {
        return std::nullopt;
    }
    return static_cast<int>(*published - shift);
}

void AudioPlayer::setSoundOutput(SoundOutput output) {
    if (output == soundOutput_) {
        return;
    }
    soundOutput_ = output;
    soundOutputStream_.add(output);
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
