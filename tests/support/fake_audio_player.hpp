#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio_player.hpp"
#include "platform/clock.hpp"

namespace melvora::testing {

// How one source behaves in the fake player, looked up by the source's location.
struct FakeTrack {
    // How long the audio really lasts.
    Microseconds length = std::chrono::seconds(180);
    // Durations reported as the item plays: at position first, the value second (none
    // reports an unknown duration). Empty: the length, reported at once.
    std::vector<std::pair<Microseconds, std::optional<Microseconds>>> durationReports;
    // The position stops moving (and is no longer reported) once it reaches this.
    std::optional<Microseconds> stallAt;
    // The source cannot be played: an error, and the player passes over it.
    bool fails = false;
    // The player refuses to take the source into its playlist.
    bool rejected = false;
    // No duration is reported for the item: the previous item's one stays, as from a player
    // that reports only changes, after an item of the same length.
    bool keepsDuration = false;
    // The level of the audio in dBFS, and the stretches (from, to) of digital silence in
    // it; published with the position, when it changes, as the real player does.
    double level = -20.0;
    std::vector<std::pair<Microseconds, Microseconds>> silences;

    static FakeTrack ofLength(Microseconds length) {
        FakeTrack track;
        track.length = length;
        return track;
    }
};

// An audio player that plays by the registered (virtual) clock: while playing it reports
// the position every 200 ms of clock time, items end after their track length and the
// next one starts at once. Tracks are scripted per location; an item without a scripted
// track lasts as long as its tag's duration says (else as the default track).
class FakeAudioPlayer final : public AudioPlayer {
public:
    static constexpr Microseconds tickInterval = std::chrono::milliseconds(200);

    FakeAudioPlayer() = default;

    void setTrack(const std::string& location, FakeTrack track) { tracks_[location] = track; }
    void setDefaultTrack(FakeTrack track) { defaultTrack_ = std::move(track); }
    // Asked for a source without a track of its own before the tag's duration counts: lets
    // a long run script tracks by what a location holds (a file's digest, its content)
    // rather than by its exact text. Called on every tick of the current item: keep it cheap.
    using TrackResolver = std::function<std::optional<FakeTrack>(const AudioSource&)>;
    void setTrackResolver(TrackResolver resolver) { resolver_ = std::move(resolver); }
    // Every command throws MissingPluginException while set.
    void setBackendMissing(bool missing) { backendMissing_ = missing; }
    // Freezes (or frees) the position of the current item, as a stuck decoder would.
    void setStalled(bool stalled) { stalled_ = stalled; }

    // What was played: one entry per item started, with the clock time it started and the
    // position it had reached when it was left (or now, for the current one).
    struct Played {
        int index;  // in the playlist as it was when the item started
        // The item's place among all entries ever added since the source was set (those
        // removed before they started not counted); stays valid when played entries are
        // dropped (see itemAt).
        std::size_t entry = 0;
        std::string location;
        DateTime startedAt;
        Microseconds reached{0};
        bool failed = false;
    };
    const std::vector<Played>& played() const noexcept { return played_; }
    // The playlist now, without the entries dropped from its front.
    const std::vector<AudioSource>& items() const noexcept { return items_; }
    // Entries dropped from the front since the source was set.
    std::size_t droppedEntries() const noexcept { return dropped_; }
    // The item of a Played::entry, or null once dropped.
    const AudioSource* itemAt(std::size_t entry) const noexcept {
        return entry >= dropped_ && entry - dropped_ < items_.size() ? &items_[entry - dropped_]
                                                                     : nullptr;
    }
    int playCalls() const noexcept { return playCalls_; }
    int stopCalls() const noexcept { return stopCalls_; }
    int seekCalls() const noexcept { return seekCalls_; }

    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> seekToNext() override;
    QCoro::Task<> setVolume(double volume) override;

    bool playing() const noexcept override { return playing_; }
    bool hasNext() const noexcept override;
    std::optional<int> currentIndex() const noexcept override { return index_; }
    Microseconds position() const noexcept override { return position_; }
    std::optional<Microseconds> duration() const noexcept override { return duration_; }
    Microseconds bufferedPosition() const noexcept override { return position_; }
    double speed() const noexcept override { return 1.0; }
    double volume() const noexcept override { return volume_; }
    ProcessingState processingState() const noexcept override { return state_; }

    // Publishes a duration for the current item now, as a late or wrong report would.
    void reportDuration(std::optional<Microseconds> duration);
    // Publishes a position now, e.g. one beyond the duration.
    void reportPosition(Microseconds position);
    // Publishes a change of the sound output now (a device lost, or found again); playback
    // goes on as before either way.
    void reportSoundOutput(SoundOutput output) { setSoundOutput(output); }
    // Takes the sound device away (or gives it back), as a device unplugged or a sound server
    // that died: playback goes on unheard through the null output (soundOutput() none) at
    // once. Like the real player, a player on the null output tries the device again every
    // outputRetryPeriod while it plays and at each new item; a device that is back is
    // heard from that try on.
    void setDeviceAvailable(bool available);
    bool deviceAvailable() const noexcept { return deviceAvailable_; }
    static constexpr Microseconds outputRetryPeriod = std::chrono::seconds(3);
    // Tries made to open the device again while on the null output.
    int outputRetries() const noexcept { return outputRetries_; }
    // Drops the played() entries before the last `keep` (a long run reads them as they
    // come); played() then starts at entry forgottenPlays() of all ever played.
    void forgetPlayed(std::size_t keep);
    std::size_t forgottenPlays() const noexcept { return forgottenPlays_; }
    // Publishes a position without moving the player's own: a report made before the player
    // moved on and heard after it, as from a busy event loop.
    void publishStalePosition(Microseconds position) { positionStream_.add(position); }
    // Publishes an output level now, as a measurement of the current item would.
    // The last output level published, if any.
    std::optional<double> lastLevel() const noexcept { return lastLevel_; }
    void reportLevel(double level) {
        lastLevel_ = level;
        outputLevelStream_.add(level);
    }

protected:
    QCoro::Task<std::optional<Microseconds>> loadSources(std::vector<AudioSource> sources) override;
    QCoro::Task<> appendSource(AudioSource source) override;
    std::size_t removeSources(std::size_t count) override;
    void removeSourceAt(std::size_t index) override;

private:
    void checkBackend() const;
    FakeTrack track(int index) const;
    void startItem(int index);
    void applyDurationReports();
    void tick();
    void updateTicking();
    void publishEvent();
    // Publishes the level at the current position when it changed.
    void publishLevel(const FakeTrack& current);
    // One try to leave the null output.
    void retryOutput();

    std::map<std::string, FakeTrack> tracks_;
    FakeTrack defaultTrack_;
    TrackResolver resolver_;
    std::vector<AudioSource> items_;
    std::size_t dropped_ = 0;
    std::vector<Played> played_;
    std::optional<int> index_;
    Microseconds position_{0};
    std::optional<Microseconds> duration_;
    std::size_t nextDurationReport_ = 0;
    ProcessingState state_ = ProcessingState::idle;
    bool playing_ = false;
    bool stalled_ = false;
    bool backendMissing_ = false;
    double volume_ = 1.0;
    int playCalls_ = 0;
    int stopCalls_ = 0;
    int seekCalls_ = 0;
    Timer ticker_;
    std::optional<double> lastLevel_;
    bool deviceAvailable_ = true;
    Timer outputRetry_;
    int outputRetries_ = 0;
    std::size_t forgottenPlays_ = 0;
};

}  // namespace melvora::testing
