/*
 * Plays a scripted playlist by the registered clock and reports what happens through the player's
 * streams. Loading fills the list and startItem() makes an item current; while playing, a periodic
 * timer calls tick(), which moves the position, publishes durations and levels that are due, and
 * goes on to the next item or completes. These steps share the current index, position and state,
 * and the last entry of the play log follows the current item. Commands check for a missing
 * backend before they change anything.
 */
#include "support/fake_audio_player.hpp"

#include <algorithm>
#include <limits>

namespace melvora::testing {

// In the coroutine commands the exception is stored in the task and surfaces when it is awaited;
// removeSources() and removeSourceAt() throw it directly.
void FakeAudioPlayer::checkBackend() const {
    if (backendMissing_) {
        throw MissingPluginException("No implementation found for the audio player");
    }
}

// A track set for the exact location wins, then the resolver's answer, then the default. Only the
// default takes its length from the tag, and only a positive one: a tag of 200 s replaces a
// default of 180 s, a tag of 0 does not.
FakeTrack FakeAudioPlayer::track(int index) const {
    const auto& item = items_.at(static_cast<std::size_t>(index));
    const auto it = tracks_.find(item.location);
    if (it != tracks_.end()) {
        return it->second;
    }
    if (resolver_) {
        if (auto resolved = resolver_(item)) {
            return *resolved;
        }
    }
    FakeTrack track = defaultTrack_;
    if (item.tag.duration && item.tag.duration->count() > 0) {
        track.length = *item.tag.duration;
    }
    return track;
}

bool FakeAudioPlayer::hasNext() const noexcept {
    return index_ && static_cast<std::size_t>(*index_ + 1) < items_.size();
}

// Moves forward from `index` to the first item that can be played. If items 0 and 1 fail and 2
// plays, played_ gains three entries and index_ ends at 2.
void FakeAudioPlayer::startItem(int index) {
    std::vector<PlaybackError> errors;
    for (;;) {
        index_ = index;
        position_ = Microseconds(0);
        if (!track(index).keepsDuration) {
            duration_.reset();
        }
        nextDurationReport_ = 0;
        stalled_ = false;
        const auto& item = items_.at(static_cast<std::size_t>(index));
        const bool fails = track(index).fails;
        played_.push_back({index, dropped_ + static_cast<std::size_t>(index), item.location,
                           clock().now(), Microseconds(0), fails});
        if (!fails) {
            break;
        }
        // Errors wait until index and state have settled, so a listener that reads the player on
        // an error sees where it ended up, not a half-made move.
        errors.push_back({"Cannot open " + item.location, index});
        if (static_cast<std::size_t>(index + 1) >= items_.size()) {
            // Nothing to pass on to: the player stays on the failed item.
            state_ = ProcessingState::completed;
            currentIndexStream_.add(index_);
            durationStream_.add(std::nullopt);
            publishEvent();
            for (auto& error : errors) {
                playbackEventStream_.add(std::move(error));
            }
            return;
        }
        ++index;
    }
    state_ = ProcessingState::ready;
    if (outputRetry_.isActive()) {
        retryOutput();
    }
    currentIndexStream_.add(index_);
    if (!track(index).keepsDuration) {
        // Clears the previous item's duration for listeners before applyDurationReports()
        // publishes the one due at position 0.
        durationStream_.add(std::nullopt);
    }
    publishLevel(track(index));
    positionStream_.add(position_);
    applyDurationReports();
    publishEvent();
    for (auto& error : errors) {
        playbackEventStream_.add(std::move(error));
    }
}

void FakeAudioPlayer::applyDurationReports() {
    if (!index_) {
        return;
    }
    const FakeTrack current = track(*index_);
    if (current.keepsDuration) {
        return;
    }
    std::vector<std::pair<Microseconds, std::optional<Microseconds>>> reports =
        current.durationReports;
    if (reports.empty()) {
        reports.emplace_back(Microseconds(0), current.length);
    }
    // The cursor makes each report go out once. With reports at 0 s and 10 s, the first is
    // published at the start and the second on the tick that reaches 10 s; one tick may publish
    // several.
    while (nextDurationReport_ < reports.size() &&
           reports[nextDurationReport_].first <= position_) {
        duration_ = reports[nextDurationReport_].second;
        durationStream_.add(duration_);
        publishEvent();
        ++nextDurationReport_;
    }
}

void FakeAudioPlayer::tick() {
    if (!playing_ || state_ != ProcessingState::ready || stalled_ || !index_) {
        return;
    }
    const FakeTrack current = track(*index_);
    position_ += tickInterval;
    // The tick that reaches the stall point still publishes the clamped position; later ticks
    // return early while stalled_ stays set.
    if (current.stallAt && position_ >= *current.stallAt) {
        position_ = *current.stallAt;
        stalled_ = true;
    }
    applyDurationReports();
    // Overshoot is not carried over: a 500 ms item ends on the tick at 600 ms, is logged as 500
    // ms, and the next item starts at 0.
    if (position_ >= current.length) {
        played_.back().reached = current.length;
        if (hasNext()) {
            startItem(*index_ + 1);
        } else {
            position_ = current.length;
            state_ = ProcessingState::completed;
            positionStream_.add(position_);
            publishEvent();
        }
        return;
    }
    played_.back().reached = position_;
    publishLevel(current);
    positionStream_.add(position_);
}

void FakeAudioPlayer::publishLevel(const FakeTrack& current) {
    double level = current.level;
    for (const auto& [from, to] : current.silences) {
        // A stretch includes its start but not its end. Silence is minus infinity, which equals
        // itself, so the comparison below publishes it once per stretch, not on every tick.
        if (position_ >= from && position_ < to) {
            level = -std::numeric_limits<double>::infinity();
        }
    }
    if (level != lastLevel_) {
        lastLevel_ = level;
        outputLevelStream_.add(level);
    }
}

void FakeAudioPlayer::setDeviceAvailable(bool available) {
    deviceAvailable_ = available;
    if (!available && soundOutput() == SoundOutput::device) {
        setSoundOutput(SoundOutput::none);
        // A device that comes back is not used at once: this timer or the next startItem() has to
        // try it, and the successful try cancels the timer.
        outputRetry_ = clock().periodic(outputRetryPeriod, [this] {
            // Not while paused, stopped or held at the end, as the real player.
            if (playing_ && state_ == ProcessingState::ready) {
                retryOutput();
            }
        });
    }
}

void FakeAudioPlayer::retryOutput() {
    ++outputRetries_;
    if (deviceAvailable_) {
        outputRetry_.cancel();
        setSoundOutput(SoundOutput::device);
    }
}

// With 10 entries and `keep` 3, the first 7 go and forgottenPlays_ grows by 7. Keep at least 1
// during playback, because tick() writes to the last entry.
void FakeAudioPlayer::forgetPlayed(std::size_t keep) {
    if (played_.size() <= keep) {
        return;
    }
    const std::size_t count = played_.size() - keep;
    played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(count));
    played_.shrink_to_fit();
    forgottenPlays_ += count;
}

void FakeAudioPlayer::updateTicking() {
    if (playing_ && !ticker_.isActive()) {
        ticker_ = clock().periodic(tickInterval, [this] { tick(); });
    } else if (!playing_) {
        ticker_.cancel();
    }
}

void FakeAudioPlayer::publishEvent() {
    playbackEventStream_.add(currentEvent());
}

QCoro::Task<> FakeAudioPlayer::play() {
    checkBackend();
    ++playCalls_;
    playing_ = true;
    // Resumes after stop(), which leaves index and position in place. A completed player stays
    // completed.
    if (index_ && state_ == ProcessingState::idle) {
        state_ = ProcessingState::ready;
    }
    updateTicking();
    publishEvent();
    co_return;
}

QCoro::Task<> FakeAudioPlayer::pause() {
    checkBackend();
    playing_ = false;
    updateTicking();
    publishEvent();
    co_return;
}

QCoro::Task<> FakeAudioPlayer::stop() {
    checkBackend();
    ++stopCalls_;
    playing_ = false;
    state_ = ProcessingState::idle;
    updateTicking();
    publishEvent();
    positionStream_.add(position_);
    co_return;
}

QCoro::Task<> FakeAudioPlayer::seekToNext() {
    checkBackend();
    ++seekCalls_;
    if (hasNext()) {
        startItem(*index_ + 1);
    }
    co_return;
}

QCoro::Task<> FakeAudioPlayer::setVolume(double volume) {
    checkBackend();
    volume_ = std::clamp(volume, 0.0, 1.0);
    co_return;
}

void FakeAudioPlayer::reportDuration(std::optional<Microseconds> duration) {
    duration_ = duration;
    durationStream_.add(duration_);
    publishEvent();
}

// Moves the player itself, so the next tick counts on from here; a position past the track's
// length ends the item on that tick.
void FakeAudioPlayer::reportPosition(Microseconds position) {
    position_ = position;
    positionStream_.add(position_);
}

// Leaves playing_ and the play log alone: a player that was playing goes on with the new list, and
// entry numbers restart at 0.
QCoro::Task<std::optional<Microseconds>> FakeAudioPlayer::loadSources(
    std::vector<AudioSource> sources) {
    checkBackend();
    items_ = std::move(sources);
    dropped_ = 0;
    index_.reset();
    position_ = Microseconds(0);
    duration_.reset();
    state_ = ProcessingState::idle;
    if (!items_.empty()) {
        startItem(0);
    } else {
        currentIndexStream_.add(std::nullopt);
        publishEvent();
    }
    co_return duration_;
}

QCoro::Task<> FakeAudioPlayer::appendSource(AudioSource source) {
    checkBackend();
    const auto it = tracks_.find(source.location);
    if (it != tracks_.end() && it->second.rejected) {
        throw AudioPlayerException("Cannot take " + source.location);
    }
    items_.push_back(std::move(source));
    if (!index_) {
        startItem(0);
    }
    co_return;
}

// Index and dropped_ shift together so that entry numbers stay valid: at index 3, removing 2 gives
// index 1 and dropped_ 2, still entry 3. `count` must not exceed the current index.
std::size_t FakeAudioPlayer::removeSources(std::size_t count) {
    checkBackend();
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += count;
    if (index_) {
        *index_ -= static_cast<int>(count);
    }
    return count;
}

// Adjusts neither index_ nor dropped_, so it suits only items after the current one.
void FakeAudioPlayer::removeSourceAt(std::size_t index) {
    checkBackend();
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace melvora::testing
