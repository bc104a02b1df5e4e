#include "platform/audio/mpv_audio_player.hpp"

#include <mpv/client.h>

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <coroutine>
#include <filesystem>

#include "platform/event_loop.hpp"
#include "platform/packaged_assets.hpp"
#include "platform/paths.hpp"
#include "platform/platform_exception.hpp"
#include "platform/uncaught_error.hpp"

namespace melvora {

namespace {

// Reply ids of the observed properties.
enum Observed : std::uint64_t {
    timePos = 1,
    durationProperty,
    eofReached,
    pausedForCache,
    speedProperty,
    idleActive,
    currentAo,
    levelMetadata,
};

// The level meter in mpv's audio filter chain: per block of samples (reset=1), the RMS of
// all channels together, and no other figure (each one is a metadata entry read here).
constexpr const char* levelFilter =
    "@melvora-level:lavfi=[astats=metadata=1:reset=1:measure_perchannel=none:"
    "measure_overall=RMS_level]";
constexpr const char* levelProperty = "af-metadata/melvora-level";
constexpr std::string_view levelKey = "lavfi.astats.Overall.RMS_level";

// Position reports while playing: about four a second of playback, not one per frame.
constexpr Microseconds positionStep = std::chrono::milliseconds(200);

Microseconds fromSeconds(double seconds) {
    return Microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
}

std::string secondsText(Microseconds value) {
    char buffer[32];
    const double seconds = static_cast<double>(value.count()) / 1e6;
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

// What mpv's property-change event holds, for the formats observed here.
std::optional<double> doubleValue(const mpv_event_property& property) {
    if (property.format == MPV_FORMAT_DOUBLE && property.data) {
        return *static_cast<const double*>(property.data);
    }
    return std::nullopt;
}

std::string stringValue(const mpv_event_property& property) {
    if (property.format == MPV_FORMAT_STRING && property.data) {
        const char* text = *static_cast<char* const*>(property.data);
        return text ? text : "";
    }
    return {};
}

bool flagValue(const mpv_event_property& property) {
    return property.format == MPV_FORMAT_FLAG && property.data &&
           *static_cast<const int*>(property.data) != 0;
}

}  // namespace

// Shared with mpv's threads through the wakeup callback. The callback only posts one
// queued call to the event loop at a time; the call reads the events there. The player
// removes the callback before it lets go of this, and mpv then no longer calls it.
struct MpvAudioPlayer::Wakeup {
    std::atomic<bool> posted{false};
    QObject context;  // event loop thread; destroying it drops the queued call
    std::weak_ptr<Wakeup> self;
    MpvAudioPlayer* owner = nullptr;  // event loop thread only

    static void callback(void* data) noexcept {
        auto* wakeup = static_cast<Wakeup*>(data);
        if (wakeup->posted.exchange(true)) {
            return;
        }
        try {
            QMetaObject::invokeMethod(
                &wakeup->context,
                [weak = wakeup->self] {
                    auto alive = weak.lock();
                    if (alive && alive->owner) {
                        alive->owner->drainEvents();
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
            // Out of memory: the next event posts again.
            wakeup->posted.store(false);
        }
    }
};

// The first item of a new source being loaded (setAudioSource).
class MpvAudioPlayer::LoadWait {
public:
    bool done = false;
    std::optional<Microseconds> duration;
    std::coroutine_handle<> waiter;

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<LoadWait> wait) : wait_(std::move(wait)) {}
        Awaiter(Awaiter&&) noexcept = default;
        Awaiter& operator=(Awaiter&&) = delete;
        // A frame destroyed while waiting must not be resumed later.
        ~Awaiter() {
            if (wait_) {
                wait_->waiter = {};
            }
        }
        bool await_ready() const noexcept { return wait_->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wait_->waiter = waiter; }
        std::optional<Microseconds> await_resume() const noexcept { return wait_->duration; }

    private:
        std::shared_ptr<LoadWait> wait_;
    };
};

MpvAudioPlayer::MpvAudioPlayer() : MpvAudioPlayer(Options{}) {}

MpvAudioPlayer::MpvAudioPlayer(Options options) {
    start(options);
}

MpvAudioPlayer::~MpvAudioPlayer() {
    shutDown();
}

void MpvAudioPlayer::dispose() noexcept {
    shutDown();
    AudioPlayer::dispose();
}

void MpvAudioPlayer::start(const Options& options) {
    // Qt's start-up sets the user's locale; mpv parses numbers with the C one.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = mpv_create();
    if (!handle) {
        backEndError_ = "libmpv could not be created";
        return;
    }
    struct Option {
        const char* name;
        std::string value;
        bool required;
    };
    const std::vector<Option> own = {
        {"config", "no", true},
        {"terminal", "no", false},
        {"idle", "yes", true},
        {"pause", "yes", true},
        {"vo", "null", true},
        {"vid", "no", true},
        {"audio-display", "no", false},
        // The last item stays loaded at its end instead of the player going idle, and
        // the player never pauses by itself there.
        {"keep-open", "yes", true},
        {"keep-open-pause", "no", true},
        {"gapless-audio", "yes", true},
        {"volume", "100", true},
        {"volume-max", "100", false},
        {"audio-client-name", "Melvora", false},
        // A long remote item must not grow memory: read ahead at most 4 MiB (over a
        // minute of a 320 kbit/s MP3) and keep little behind, since nothing seeks back.
        {"demuxer-max-bytes", "4MiB", true},
        {"demuxer-max-back-bytes", "512KiB", true},
        // A quarter of a second of output buffer, in mpv and in the sound server's stream
        // (as MPD keeps): mpv's threads and the sound client's wake each other less often.
        // Positions stay what is heard (mpv counts the buffered audio out of them). WASAPI's
        // shared mode has no size of its own to set; a libmpv without PulseAudio ignores
        // its option.
        {"audio-buffer", "0.25", true},
        {"pulse-buffer", "250", false},
        // None of mpv's scripts or network helpers are used.
        {"ytdl", "no", false},
        {"load-scripts", "no", false},
        {"osc", "no", false},
        {"load-stats-overlay", "no", false},
        {"load-osd-console", "no", false},
        {"load-auto-profiles", "no", false},
        {"input-default-bindings", "no", false},
        {"input-vo-keyboard", "no", false},
        {"resume-playback", "no", false},
        {"save-position-on-quit", "no", false},
        // mpv trusts any certificate by default: a song streamed from an impostor would play.
        {"tls-verify", "yes", true},
    };
    std::vector<Option> all = own;
    if (!options.tlsCaFile.empty()) {
        all.push_back({"tls-ca-file", options.tlsCaFile, true});
    }
    if (!options.audioOutput.empty()) {
        all.push_back({"ao", options.audioOutput, true});
    } else {
        // Without any sound device mpv would fail every item at once, and the handler
        // would queue song after song: play on unheard through the null output instead.
        all.push_back({"audio-fallback-to-null", "yes", true});
    }
    if (options.measureLevel) {
        all.push_back({"af", levelFilter, true});
    }
    mapUrl_ = options.mapUrl;
    for (const auto& [name, value] : options.extraOptions) {
        all.push_back({name.c_str(), value, true});
    }
    for (const auto& option : all) {
        const int result = mpv_set_option_string(handle, option.name, option.value.c_str());
        if (result < 0 && option.required) {
            backEndError_ = std::string("libmpv refused the option ") + option.name + "=" +
                            option.value + ": " + mpv_error_string(result);
            mpv_terminate_destroy(handle);
            return;
        }
    }
    if (const int result = mpv_initialize(handle); result < 0) {
        backEndError_ = std::string("libmpv could not start: ") + mpv_error_string(result);
        mpv_terminate_destroy(handle);
        return;
    }
    mpv_observe_property(handle, timePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, durationProperty, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, eofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, pausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, speedProperty, "speed", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, idleActive, "idle-active", MPV_FORMAT_FLAG);
    if (options.audioOutput.empty()) {
        mpv_observe_property(handle, currentAo, "current-ao", MPV_FORMAT_STRING);
    }
    if (options.measureLevel) {
        // mpv reports each new block's figures as a change; a stretch of equal figures
        // (digital silence) is reported once.
        mpv_observe_property(handle, levelMetadata, levelProperty, MPV_FORMAT_NODE);
    }

    handle_ = handle;
    wakeup_ = std::make_shared<Wakeup>();
    wakeup_->self = wakeup_;
    wakeup_->owner = this;
    mpv_set_wakeup_callback(handle_, &Wakeup::callback, wakeup_.get());
}

void MpvAudioPlayer::shutDown() noexcept {
    if (!handle_) {
        return;
    }
    outputRetry_.cancel();
    // After this returns no mpv thread is inside the callback or calls it again.
    mpv_set_wakeup_callback(handle_, nullptr, nullptr);
    wakeup_->owner = nullptr;
    mpv_terminate_destroy(handle_);
    handle_ = nullptr;
    wakeup_.reset();
    if (backEndError_.empty()) {
        backEndError_ = "The audio player was shut down";
    }
}

void MpvAudioPlayer::requireBackEnd() const {
    if (!handle_) {
        throw MissingPluginException(backEndError_);
    }
}

void MpvAudioPlayer::command(std::vector<std::string> args) {
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    if (const int result = mpv_command(handle_, argv.data()); result < 0) {
        throw AudioPlayerException("libmpv refused \"" + args.front() +
                                   "\": " + mpv_error_string(result));
    }
}

void MpvAudioPlayer::setFlag(const char* name, bool value) {
    int flag = value ? 1 : 0;
    if (const int result = mpv_set_property(handle_, name, MPV_FORMAT_FLAG, &flag); result < 0) {
        throw AudioPlayerException(std::string("libmpv refused to set ") + name + ": " +
                                   mpv_error_string(result));
    }
}

void MpvAudioPlayer::setText(const char* name, const std::string& value) {
    if (const int result = mpv_set_property_string(handle_, name, value.c_str()); result < 0) {
        throw AudioPlayerException(std::string("libmpv refused to set ") + name + ": " +
                                   mpv_error_string(result));
    }
}

bool MpvAudioPlayer::readFlag(const char* name) const noexcept {
    int flag = 0;
    return handle_ && mpv_get_property(handle_, name, MPV_FORMAT_FLAG, &flag) >= 0 && flag != 0;
}

std::int64_t MpvAudioPlayer::appendEntry(const AudioSource& source, bool startIfIdle) {
    std::string location;
    switch (source.kind) {
        case AudioSource::Kind::file:
            location = pathToUtf8(std::filesystem::absolute(pathFromUtf8(source.location)));
            break;
        case AudioSource::Kind::url:
            location = source.location;
            break;
        case AudioSource::Kind::asset:
            try {
                location = pathToUtf8(packagedAssetPath(source.location));
            } catch (const PlatformException& error) {
                throw AudioPlayerException(error.what());
            }
            break;
    }
    const std::string opened =
        source.kind == AudioSource::Kind::url && mapUrl_ ? mapUrl_(location) : location;
    const char* argv[] = {"loadfile", opened.c_str(), startIfIdle ? "append-play" : "append",
                          nullptr};
    mpv_node result{};
    if (const int status = mpv_command_ret(handle_, argv, &result); status < 0) {
        throw AudioPlayerException("libmpv refused the source " + location + ": " +
                                   mpv_error_string(status));
    }
    std::int64_t entryId = -1;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        const mpv_node_list* map = result.u.list;
        for (int i = 0; i < map->num; ++i) {
            if (std::string_view(map->keys[i]) == "playlist_entry_id" &&
                map->values[i].format == MPV_FORMAT_INT64) {
                entryId = map->values[i].u.int64;
            }
        }
    }
    mpv_free_node_contents(&result);
    entryIds_.push_back(entryId);
    locations_.push_back(std::move(location));
    return entryId;
}

QCoro::Task<std::optional<Microseconds>> MpvAudioPlayer::loadSources(
    std::vector<AudioSource> sources) {
    requireBackEnd();
    // Drops the whole mpv playlist; events of the old entries no longer match any item.
    command({"stop"});
    entryIds_.clear();
    locations_.clear();
    completed_ = false;
    stopped_ = false;
    loading_ = false;
    keepAtEnd(false);
    finishLoadWait(false);
    if (sources.empty()) {
        moveTo(std::nullopt);
        publishEvent();
        co_return std::nullopt;
    }
    for (const auto& source : sources) {
        appendEntry(source, true);
    }
    loading_ = true;
    moveTo(0);
    publishEvent();
    auto wait = std::make_shared<LoadWait>();
    loadWait_ = wait;
    co_return co_await LoadWait::Awaiter(wait);
}

QCoro::Task<> MpvAudioPlayer::appendSource(AudioSource source) {
    requireBackEnd();
    const bool wasEmpty = entryIds_.empty();
    if (!wasEmpty && !stopped_ && !completed_ && !hasNext() && readFlag("eof-reached")) {
        // The last item has just ended and its event is still on its way: it stays at its
        // end, so the new item waits for seekToNext.
        onEndOfLastItem();
    }
    // mpv may have run out of items already (the last one failed before this append was
    // made): then the new item plays. A completed or stopped player is held.
    appendEntry(source, !completed_ && !stopped_);
    if (wasEmpty) {
        loading_ = !stopped_;
        moveTo(0);
        publishEvent();
    }
    co_return;
}

std::size_t MpvAudioPlayer::removeSources(std::size_t count) {
    requireBackEnd();
    std::size_t dropped = 0;
    // Entries before the current one: mpv's current entry is never among them, and its
    // events name entries by id, so those of the dropped ones simply match nothing.
    while (dropped < count) {
        const char* argv[] = {"playlist-remove", "0", nullptr};
        if (mpv_command(handle_, argv) < 0) {
            break;
        }
        ++dropped;
    }
    const auto shift = static_cast<std::ptrdiff_t>(dropped);
    entryIds_.erase(entryIds_.begin(), entryIds_.begin() + shift);
    locations_.erase(locations_.begin(), locations_.begin() + shift);
    if (index_) {
        index_ = *index_ - static_cast<int>(dropped);
    }
    return dropped;
}

void MpvAudioPlayer::removeSourceAt(std::size_t index) {
    requireBackEnd();
    // index_ follows mpv's events: mpv itself may already have moved on to the entry.
    std::int64_t playing = -1;
    if (mpv_get_property(handle_, "playlist-playing-pos", MPV_FORMAT_INT64, &playing) >= 0 &&
        playing >= static_cast<std::int64_t>(index)) {
        throw AudioPlayerException("libmpv has already started the entry " + std::to_string(index));
    }
    const std::string position = std::to_string(index);
    const char* argv[] = {"playlist-remove", position.c_str(), nullptr};
    if (const int status = mpv_command(handle_, argv); status < 0) {
        throw AudioPlayerException("libmpv kept the entry " + position + ": " +
                                   mpv_error_string(status));
    }
    const auto at = static_cast<std::ptrdiff_t>(index);
    entryIds_.erase(entryIds_.begin() + at);
    locations_.erase(locations_.begin() + at);
}

QCoro::Task<> MpvAudioPlayer::play() {
    requireBackEnd();
    if (stopped_ && index_) {
        stopped_ = false;
        if (completed_) {
            // Stopped at the end: it stays completed.
        } else {
            if (stoppedAt_ > Microseconds(0)) {
                setText("start", secondsText(stoppedAt_));
                startPositionSet_ = true;
            }
            command({"playlist-play-index", std::to_string(*index_)});
            loading_ = true;
        }
    }
    stopped_ = false;
    setFlag("pause", false);
    playing_ = true;
    publishEvent();
    co_return;
}

QCoro::Task<> MpvAudioPlayer::pause() {
    requireBackEnd();
    setFlag("pause", true);
    playing_ = false;
    publishEvent();
    co_return;
}

QCoro::Task<> MpvAudioPlayer::stop() {
    requireBackEnd();
    setFlag("pause", true);
    playing_ = false;
    if (!stopped_ && index_) {
        stoppedAt_ = position_;
        // Lets mpv close the item (a stalled stream included); the playlist stays.
        if (!readFlag("idle-active")) {
            command({"stop", "keep-playlist"});
        }
        stopped_ = true;
        loading_ = false;
        bufferingForCache_ = false;
        publishPosition();
    }
    publishEvent();
    co_return;
}

QCoro::Task<> MpvAudioPlayer::seekToNext() {
    requireBackEnd();
    if (!hasNext()) {
        co_return;
    }
    const int next = *index_ + 1;
    if (stopped_) {
        // Loaded by the next play().
        completed_ = false;
        stoppedAt_ = Microseconds(0);
    } else {
        command({"playlist-play-index", std::to_string(next)});
        completed_ = false;
        loading_ = true;
    }
    moveTo(next);
    publishEvent();
}

QCoro::Task<> MpvAudioPlayer::setVolume(double volume) {
    requireBackEnd();
    const double clamped = std::clamp(volume, 0.0, 1.0);
    double percent = clamped * 100.0;
    if (const int result = mpv_set_property(handle_, "volume", MPV_FORMAT_DOUBLE, &percent);
        result < 0) {
        throw AudioPlayerException(std::string("libmpv refused the volume: ") +
                                   mpv_error_string(result));
    }
    volume_ = clamped;
    co_return;
}

bool MpvAudioPlayer::hasNext() const noexcept {
    return index_ && *index_ + 1 < static_cast<int>(entryIds_.size());
}

Microseconds MpvAudioPlayer::position() const noexcept {
    return stopped_ ? stoppedAt_ : position_;
}

Microseconds MpvAudioPlayer::bufferedPosition() const noexcept {
    double seconds = 0;
    if (!handle_ || stopped_ || !index_ ||
        mpv_get_property(handle_, "demuxer-cache-time", MPV_FORMAT_DOUBLE, &seconds) < 0) {
        return position();
    }
    return std::max(position(), fromSeconds(seconds));
}

ProcessingState MpvAudioPlayer::processingState() const noexcept {
    if (entryIds_.empty() || !index_ || stopped_) {
        return ProcessingState::idle;
    }
    if (completed_) {
        return ProcessingState::completed;
    }
    if (loading_) {
        return ProcessingState::loading;
    }
    if (bufferingForCache_) {
        return ProcessingState::buffering;
    }
    return ProcessingState::ready;
}

void MpvAudioPlayer::drainEvents() {
    wakeup_->posted.store(false);
    bool shutDownSeen = false;
    while (handle_ && !shutDownSeen) {
        const mpv_event* event = mpv_wait_event(handle_, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        shutDownSeen = event->event_id == MPV_EVENT_SHUTDOWN;
        try {
            handleEvent(*event);
        } catch (...) {
            reportUncaughtError(std::current_exception(), StackTrace::current());
        }
    }
    if (shutDownSeen) {
        backEndError_ = "The audio back end shut down";
        dispose();
    }
}

void MpvAudioPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
        case MPV_EVENT_START_FILE:
            onStartFile(static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id);
            break;
        case MPV_EVENT_FILE_LOADED: {
            loading_ = false;
            // Items of equal length may leave mpv's duration unchanged between them, and
            // then it sends no change: read it for each item.
            double seconds = 0;
            if (mpv_get_property(handle_, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0) {
                onDuration(seconds);
            }
            if (startPositionSet_) {
                startPositionSet_ = false;
                setText("start", "none");
            }
            if (index_ == 0) {
                finishLoadWait(true);
            }
            publishEvent();
            // Gapless playback keeps the null output open from item to item.
            retryOutput();
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            loading_ = false;
            publishEvent();
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
            onEndFile(end->reason, end->error, end->playlist_entry_id);
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto& property = *static_cast<const mpv_event_property*>(event.data);
            switch (event.reply_userdata) {
                case timePos:
                    onTimePosition(doubleValue(property));
                    break;
                case durationProperty:
                    onDuration(doubleValue(property));
                    break;
                case eofReached:
                    // While an item loads, a report of the previous one is stale.
                    if (flagValue(property) && !stopped_ && !loading_ && index_ &&
                        (!hasNext() || keepingAtEndAlways_)) {
                        onEndOfLastItem();
                    }
                    break;
                case pausedForCache:
                    if (bufferingForCache_ != flagValue(property)) {
                        bufferingForCache_ = flagValue(property);
                        publishEvent();
                    }
                    break;
                case speedProperty:
                    if (const auto speed = doubleValue(property)) {
                        speed_ = *speed;
                    }
                    break;
                case currentAo:
                    onOutput(stringValue(property));
                    break;
                case levelMetadata:
                    if (property.format == MPV_FORMAT_NODE && property.data) {
                        onLevelMetadata(static_cast<const mpv_node*>(property.data));
                    }
                    break;
                case idleActive:
                    // Idle with items and not stopped: the last item failed or ended.
                    if (flagValue(property) && !stopped_ && index_ && !completed_ && !hasNext()) {
                        completed_ = true;
                        loading_ = false;
                        publishEvent();
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
}

void MpvAudioPlayer::onStartFile(std::int64_t entryId) {
    const auto index = indexOfEntry(entryId);
    if (!index) {
        return;  // an entry of a replaced playlist
    }
    if (keepingAtEndAlways_) {
        keepAtEnd(false);
    }
    completed_ = false;
    stopped_ = false;
    loading_ = true;
    moveTo(index);
    publishEvent();
}

void MpvAudioPlayer::onEndFile(int reason, int error, std::int64_t entryId) {
    if (reason != MPV_END_FILE_REASON_ERROR) {
        return;
    }
    const auto index = indexOfEntry(entryId);
    if (!index) {
        return;
    }
    PlaybackError failure{
        std::string(mpv_error_string(error)) + ": " + locations_[static_cast<std::size_t>(*index)],
        index};
    loading_ = false;
    if (*index + 1 < static_cast<int>(entryIds_.size())) {
        // mpv goes on with the next item by itself; say so before the error is heard.
        loading_ = true;
        moveTo(*index + 1);
    } else {
        completed_ = true;
        moveTo(index);
    }
    finishLoadWait(false);
    publishEvent();
    playbackEventStream_.add(std::move(failure));
}

void MpvAudioPlayer::onOutput(const std::string& output) {
    if (output.empty()) {
        return;  // between items, or reopening: no output open
    }
    if (output != "null") {
        fellBackToNull_ = false;
        outputRetry_.cancel();
        setSoundOutput(SoundOutput::device);
        return;
    }
    if (fellBackToNull_) {
        return;  // a retry that found no device either
    }
    fellBackToNull_ = true;
    setSoundOutput(SoundOutput::none);
    outputRetry_ = clock().periodic(outputRetryPeriod, [this] { retryOutput(); });
}

void MpvAudioPlayer::retryOutput() {
    // Reopening the output while held at the end, stopped or paused would disturb those
    // states; the next tick after play() comes soon enough.
    if (!handle_ || !fellBackToNull_ || !playing_ || stopped_ || completed_) {
        return;
    }
    const char* argv[] = {"ao-reload", nullptr};
    // Asynchronous: opening a device may take a while, and the event loop must not wait.
    // A refusal changes nothing; the next tick tries again.
    mpv_command_async(handle_, 0, argv);
}

void MpvAudioPlayer::onEndOfLastItem() {
    keepAtEnd(true);
    if (!completed_) {
        completed_ = true;
        loading_ = false;
        publishEvent();
    }
}

void MpvAudioPlayer::onTimePosition(std::optional<double> seconds) {
    // While an item loads, a report of the previous one is stale.
    if (!seconds || stopped_ || loading_) {
        return;
    }
    position_ = std::max(Microseconds(0), fromSeconds(*seconds));
    // At the end mpv moves the position to the end of the item once; that is reported too.
    if (!lastPublishedPosition_ || (completed_ && position_ != *lastPublishedPosition_) ||
        std::chrono::abs(position_ - *lastPublishedPosition_) >= positionStep) {
        publishPosition();
    }
}

void MpvAudioPlayer::onLevelMetadata(const mpv_node* metadata) {
    if (metadata->format != MPV_FORMAT_NODE_MAP) {
        return;
    }
    const mpv_node_list* map = metadata->u.list;
    for (int i = 0; i < map->num; ++i) {
        if (map->keys[i] != levelKey || map->values[i].format != MPV_FORMAT_STRING) {
            continue;
        }
        // "-21.521267", or "-inf" for digital silence.
        const std::string_view text = map->values[i].u.string;
        double level = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
        if (error == std::errc() && end == text.data() + text.size()) {
            level_ = level;
        }
    }
}

void MpvAudioPlayer::onDuration(std::optional<double> seconds) {
    std::optional<Microseconds> duration;
    if (seconds && *seconds >= 0) {
        duration = fromSeconds(*seconds);
    }
    if (duration != duration_) {
        duration_ = duration;
        durationStream_.add(duration_);
        if (duration_) {
            publishEvent();
        }
    }
}

std::optional<int> MpvAudioPlayer::indexOfEntry(std::int64_t entryId) const noexcept {
    // Entry ids grow with each append, so the list is sorted.
    const auto it = std::lower_bound(entryIds_.begin(), entryIds_.end(), entryId);
    if (it == entryIds_.end() || *it != entryId) {
        return std::nullopt;
    }
    return static_cast<int>(it - entryIds_.begin());
}

void MpvAudioPlayer::moveTo(std::optional<int> index) {
    if (index == index_) {
        return;
    }
    index_ = index;
    position_ = Microseconds(0);
    currentIndexStream_.add(index_);
    publishPosition();
    if (duration_) {
        duration_.reset();
        durationStream_.add(duration_);
    }
}

void MpvAudioPlayer::keepAtEnd(bool always) {
    if (keepingAtEndAlways_ == always || !handle_) {
        return;
    }
    // "always" holds mpv at the end of the item even when items follow, so an append
    // does not resume a completed player; seekToNext does.
    setText("keep-open", always ? "always" : "yes");
    keepingAtEndAlways_ = always;
}

void MpvAudioPlayer::publishPosition() {
    // The level goes out with the position: position reports go on through digital silence,
    // while mpv reports the level there only once, so no level waits for long.
    if (level_ && level_ != lastPublishedLevel_) {
        lastPublishedLevel_ = level_;
        outputLevelStream_.add(*level_);
    }
    lastPublishedPosition_ = position();
    positionStream_.add(position());
}

void MpvAudioPlayer::publishEvent() {
    playbackEventStream_.add(currentEvent());
}

void MpvAudioPlayer::finishLoadWait(bool loaded) {
    auto wait = std::exchange(loadWait_, nullptr);
    if (!wait || wait->done) {
        return;
    }
    wait->done = true;
    // Resumed from the event loop, not from inside the event handling; the duration event
    // may follow the loaded event, so it is read then. Dropped with the player.
    event_loop::post(&wakeup_->context, [this, wait, loaded] {
        double seconds = 0;
        if (loaded && handle_ &&
            mpv_get_property(handle_, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0) {
            wait->duration = fromSeconds(seconds);
        }
        if (auto waiter = std::exchange(wait->waiter, {})) {
            waiter.resume();
        }
    });
}

}  // namespace melvora
