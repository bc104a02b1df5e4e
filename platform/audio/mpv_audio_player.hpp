#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio_player.hpp"
#include "platform/clock.hpp"

struct mpv_handle;
struct mpv_event;
struct mpv_node;

namespace melvora {

// The audio player over libmpv. mpv runs its own threads; its wakeup callback only posts a
// queued call to the event loop, which reads mpv's events there, so all state changes and
// stream publications happen on the event loop. Items are mpv playlist entries in the same
// order as the playlist; mpv moves from one to the next without a gap. Played entries
// dropped from the playlist leave mpv's playlist too (playlist-remove). The output level is
// measured by FFmpeg's astats filter in mpv's audio filter chain (before the volume) and read
// from the figures mpv publishes for it ("af-metadata/<label>"), observed like the position.
//
// Construct it after the Qt application exists (it sets LC_NUMERIC to "C", which mpv
// needs and Qt's start-up changes). A back end that cannot start does not make the
// constructor fail: every command throws MissingPluginException then, and
// backEndError() says why. Destruction shuts mpv down and waits for its threads; nothing
// of mpv calls back afterwards.
class MpvAudioPlayer final : public AudioPlayer {
public:
    // How often, on the registered clock, a player without a sound device tries again.
    static constexpr std::chrono::seconds outputRetryPeriod{3};

    struct Options {
        // mpv's audio output ("null", "pcm", "pulse", "wasapi"); empty lets mpv choose the
        // system's. With the system's output, a machine without any sound device or sound
        // server plays on through mpv's null output, in real time and unheard, instead of
        // failing every item: soundOutputStream() says `none` then. While it does, the
        // system's output is tried again every outputRetryPeriod and at each new item, so
        // a device that appears or comes back is heard within seconds.
        std::string audioOutput;
        // Further mpv options, set in order before mpv starts; they may override the
        // player's own (e.g. {"ao-pcm-file", path}, {"ao-null-untimed", "yes"}).
        std::vector<std::pair<std::string, std::string>> extraOptions;
        // Rewrites the URL of a remote item before mpv opens it (the demo build sends its
        // host names to this machine, as the HTTP client does). Must not throw; errors
        // still name the item's own URL.
        std::function<std::string(const std::string&)> mapUrl = nullptr;
        // PEM file of the roots a remote item's server must chain to. Every TLS peer is
        // verified, name included; empty leaves the trust to the TLS library's system
        // roots. A server the roots do not vouch for fails its item like a missing file.
        std::string tlsCaFile = {};
        // Measures the level of what is played (outputLevelStream) with FFmpeg's astats
        // filter in mpv's audio filter chain. An FFmpeg without that filter fails every
        // item while this is set.
        bool measureLevel = true;
    };

    MpvAudioPlayer();
    explicit MpvAudioPlayer(Options options);
    ~MpvAudioPlayer() override;

    // Shuts mpv down, then does what AudioPlayer::dispose says.
    void dispose() noexcept override;

    // Empty while the back end runs.
    const std::string& backEndError() const noexcept { return backEndError_; }

    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> seekToNext() override;
    QCoro::Task<> setVolume(double volume) override;

    bool playing() const noexcept override { return playing_; }
    bool hasNext() const noexcept override;
    std::optional<int> currentIndex() const noexcept override { return index_; }
    Microseconds position() const noexcept override;
    std::optional<Microseconds> duration() const noexcept override { return duration_; }
    Microseconds bufferedPosition() const noexcept override;
    double speed() const noexcept override { return speed_; }
    double volume() const noexcept override { return volume_; }
    ProcessingState processingState() const noexcept override;

protected:
    QCoro::Task<std::optional<Microseconds>> loadSources(std::vector<AudioSource> sources) override;
    QCoro::Task<> appendSource(AudioSource source) override;
    std::size_t removeSources(std::size_t count) override;
    void removeSourceAt(std::size_t index) override;

private:
    struct Wakeup;
    class LoadWait;

    void start(const Options& options);
    void shutDown() noexcept;
    void requireBackEnd() const;
    // Runs an mpv command; throws AudioPlayerException when mpv refuses it.
    void command(std::vector<std::string> args);
    std::int64_t appendEntry(const AudioSource& source, bool startIfIdle);
    void setFlag(const char* name, bool value);
    void setText(const char* name, const std::string& value);
    bool readFlag(const char* name) const noexcept;

    // Event loop: reads every event mpv has queued.
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void onStartFile(std::int64_t entryId);
    void onEndFile(int reason, int error, std::int64_t entryId);
    void onEndOfLastItem();
    void onTimePosition(std::optional<double> seconds);
    void onDuration(std::optional<double> seconds);
    // The astats figures of the latest block of samples (a node map of text values).
    void onLevelMetadata(const mpv_node* metadata);
    // The output mpv opened ("current-ao"); empty while none is open.
    void onOutput(const std::string& output);
    // On the null output while playing: asks mpv to open the system's output again,
    // without waiting for it (the answer comes back as a new "current-ao").
    void retryOutput();

    std::optional<int> indexOfEntry(std::int64_t entryId) const noexcept;
    void moveTo(std::optional<int> index);
    void keepAtEnd(bool always);
    void publishPosition();
    void publishEvent();
    // Completes a pending setAudioSource; `loaded` says whether its first item loaded.
    void finishLoadWait(bool loaded);

    mpv_handle* handle_ = nullptr;
    std::shared_ptr<Wakeup> wakeup_;
    std::string backEndError_;

    // mpv's entry id of each playlist item, in playlist order (ids grow with each append;
    // dropping played items erases a prefix, so the list stays sorted).
    std::vector<std::int64_t> entryIds_;
    std::vector<std::string> locations_;
    std::optional<int> index_;
    bool playing_ = false;
    bool loading_ = false;
    bool bufferingForCache_ = false;
    bool completed_ = false;
    // stop() released the item; play() loads it again at `stoppedAt_`.
    bool stopped_ = false;
    Microseconds stoppedAt_{0};
    // The item was loaded with a start position that must not apply to the items after it.
    bool startPositionSet_ = false;
    bool keepingAtEndAlways_ = false;
    Microseconds position_{0};
    std::optional<Microseconds> lastPublishedPosition_;
    // The latest level measured, and the one last published (published with the position).
    std::optional<double> level_;
    std::optional<double> lastPublishedLevel_;
    std::optional<Microseconds> duration_;
    double speed_ = 1.0;
    double volume_ = 1.0;
    std::shared_ptr<LoadWait> loadWait_;
    std::function<std::string(const std::string&)> mapUrl_;
    bool fellBackToNull_ = false;
    Timer outputRetry_;
    ProcessingState lastPublishedState_ = ProcessingState::idle;
};

}  // namespace melvora
