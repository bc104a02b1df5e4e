#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace melvora {

// A text that names no event type or transfer class, or a record of no known kind.
class EventFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data record of an event: one of the thirteen kinds below. Kinds compare by their
// exact class: a subclass of a kind equals none of its records.
class EventType {
public:
    virtual ~EventType() = default;
    // The kind's name ("PlaybackSong"), for the log.
    virtual std::string_view kindName() const noexcept = 0;
    virtual bool equals(const EventType& other) const noexcept = 0;

protected:
    EventType() = default;
    EventType(const EventType&) = default;
    EventType& operator=(const EventType&) = default;
};

namespace detail {

// One field of a kind: its JSON key and the member that holds it.
template <class Kind, class T>
struct EventField {
    using type = T;
    std::string_view key;
    T Kind::*member;
};

template <class Kind, class T>
constexpr EventField<Kind, T> field(std::string_view key, T Kind::*member) {
    return {key, member};
}

template <class Kind>
class EventKind : public EventType {
public:
    bool equals(const EventType& other) const noexcept override {
        if (typeid(*this) != typeid(Kind) || typeid(other) != typeid(Kind)) {
            return false;
        }
        const auto& a = static_cast<const Kind&>(*this);
        const auto& b = static_cast<const Kind&>(other);
        return std::apply([&](const auto&... f) { return ((a.*f.member == b.*f.member) && ...); },
                          Kind::fields());
    }
};

}  // namespace detail

class PlaybackSong : public detail::EventKind<PlaybackSong> {
public:
    static constexpr std::string_view name = "PlaybackSong";

    PlaybackSong(std::int64_t songId, bool isOffline, std::int64_t segmentId)
        : songId(songId), isOffline(isOffline), segmentId(segmentId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("song_id", &PlaybackSong::songId),
                          detail::field("is_offline", &PlaybackSong::isOffline),
                          detail::field("segment_id", &PlaybackSong::segmentId)};
    }

    std::int64_t songId;
    bool isOffline;
    std::int64_t segmentId;
};

class PlaybackAdvert : public detail::EventKind<PlaybackAdvert> {
public:
    static constexpr std::string_view name = "PlaybackAdvert";

    PlaybackAdvert(std::int64_t advertId, std::int64_t announcementId)
        : advertId(advertId), announcementId(announcementId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("advert_id", &PlaybackAdvert::advertId),
                          detail::field("announcement_id", &PlaybackAdvert::announcementId)};
    }

    std::int64_t advertId;
    std::int64_t announcementId;
};

class PlaybackSkipped : public detail::EventKind<PlaybackSkipped> {
public:
    static constexpr std::string_view name = "PlaybackSkipped";

    PlaybackSkipped(std::int64_t songId, std::int64_t position)
        : songId(songId), position(position) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("song_id", &PlaybackSkipped::songId),
                          detail::field("position", &PlaybackSkipped::position)};
    }

    std::int64_t songId;
    std::int64_t position;
};

class PlaybackRadio : public detail::EventKind<PlaybackRadio> {
public:
    static constexpr std::string_view name = "PlaybackRadio";

    PlaybackRadio(std::int64_t radioId, std::int64_t mixId) : radioId(radioId), mixId(mixId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &PlaybackRadio::radioId),
                          detail::field("mix_id", &PlaybackRadio::mixId)};
    }

    std::int64_t radioId;
    std::int64_t mixId;
};

class RadioDownloadStarted : public detail::EventKind<RadioDownloadStarted> {
public:
    static constexpr std::string_view name = "RadioDownloadStarted";

    RadioDownloadStarted(std::int64_t radioId, std::int64_t songsCount)
        : radioId(radioId), songsCount(songsCount) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &RadioDownloadStarted::radioId),
                          detail::field("songs_count", &RadioDownloadStarted::songsCount)};
    }

    std::int64_t radioId;
    std::int64_t songsCount;
};

class RadioDownloadFinished : public detail::EventKind<RadioDownloadFinished> {
public:
    static constexpr std::string_view name = "RadioDownloadFinished";

    RadioDownloadFinished(std::int64_t radioId, std::int64_t availableBytes)
        : radioId(radioId), availableBytes(availableBytes) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &RadioDownloadFinished::radioId),
                          detail::field("available_bytes", &RadioDownloadFinished::availableBytes)};
    }

    std::int64_t radioId;
    std::int64_t availableBytes;
};

class RadioUpdateStarted : public detail::EventKind<RadioUpdateStarted> {
public:
    static constexpr std::string_view name = "RadioUpdateStarted";

    RadioUpdateStarted(std::int64_t radioId, std::int64_t songsCount, std::int64_t removedCount)
        : radioId(radioId), songsCount(songsCount), removedCount(removedCount) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &RadioUpdateStarted::radioId),
                          detail::field("songs_count", &RadioUpdateStarted::songsCount),
                          detail::field("removed_count", &RadioUpdateStarted::removedCount)};
    }

    std::int64_t radioId;
    std::int64_t songsCount;
    std::int64_t removedCount;
};

class RadioUpdateFinished : public detail::EventKind<RadioUpdateFinished> {
public:
    static constexpr std::string_view name = "RadioUpdateFinished";

    RadioUpdateFinished(std::int64_t radioId, std::int64_t songsCount, std::int64_t removedCount)
        : radioId(radioId), songsCount(songsCount), removedCount(removedCount) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &RadioUpdateFinished::radioId),
                          detail::field("songs_count", &RadioUpdateFinished::songsCount),
                          detail::field("removed_count", &RadioUpdateFinished::removedCount)};
    }

    std::int64_t radioId;
    std::int64_t songsCount;
    std::int64_t removedCount;
};

class RadioUpdateRemove : public detail::EventKind<RadioUpdateRemove> {
public:
    static constexpr std::string_view name = "RadioUpdateRemove";

    explicit RadioUpdateRemove(std::int64_t radioId) : radioId(radioId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &RadioUpdateRemove::radioId)};
    }

    std::int64_t radioId;
};

class RadioUpdateChecked : public detail::EventKind<RadioUpdateChecked> {
public:
    static constexpr std::string_view name = "RadioUpdateChecked";

    explicit RadioUpdateChecked(std::int64_t radioId) : radioId(radioId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &RadioUpdateChecked::radioId)};
    }

    std::int64_t radioId;
};

class AdvertDownloadStarted : public detail::EventKind<AdvertDownloadStarted> {
public:
    static constexpr std::string_view name = "AdvertDownloadStarted";

    AdvertDownloadStarted(std::int64_t advertId, std::int64_t announcementId)
        : advertId(advertId), announcementId(announcementId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("advert_id", &AdvertDownloadStarted::advertId),
                          detail::field("announcement_id", &AdvertDownloadStarted::announcementId)};
    }

    std::int64_t advertId;
    std::int64_t announcementId;
};

class AdvertDownloadFinished : public detail::EventKind<AdvertDownloadFinished> {
public:
    static constexpr std::string_view name = "AdvertDownloadFinished";

    AdvertDownloadFinished(std::int64_t advertId, std::int64_t announcementId)
        : advertId(advertId), announcementId(announcementId) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{
            detail::field("advert_id", &AdvertDownloadFinished::advertId),
            detail::field("announcement_id", &AdvertDownloadFinished::announcementId)};
    }

    std::int64_t advertId;
    std::int64_t announcementId;
};

class EventError : public detail::EventKind<EventError> {
public:
    static constexpr std::string_view name = "EventError";

    EventError(std::int64_t radioId, std::string description, std::string errorType,
               std::int64_t requiredBytes, std::int64_t availableBytes, bool preventsRadioUpdate,
               std::string downloadType, std::optional<std::string> errorCode,
               std::optional<std::string> mediaContext, std::int64_t songId, bool critical)
        : radioId(radioId),
          description(std::move(description)),
          errorType(std::move(errorType)),
          requiredBytes(requiredBytes),
          availableBytes(availableBytes),
          preventsRadioUpdate(preventsRadioUpdate),
          downloadType(std::move(downloadType)),
          errorCode(std::move(errorCode)),
          mediaContext(std::move(mediaContext)),
          songId(songId),
          critical(critical) {}

    std::string_view kindName() const noexcept override { return name; }
    // The fields with their JSON keys, in order.
    static constexpr auto fields() {
        return std::tuple{detail::field("radio_id", &EventError::radioId),
                          detail::field("description", &EventError::description),
                          detail::field("error_type", &EventError::errorType),
                          detail::field("required_bytes", &EventError::requiredBytes),
                          detail::field("available_bytes", &EventError::availableBytes),
                          detail::field("prevents_radio_update", &EventError::preventsRadioUpdate),
                          detail::field("download_type", &EventError::downloadType),
                          detail::field("error_code", &EventError::errorCode),
                          detail::field("media_context", &EventError::mediaContext),
                          detail::field("song_id", &EventError::songId),
                          detail::field("critical", &EventError::critical)};
    }

    std::int64_t radioId;
    std::string description;
    std::string errorType;
    std::int64_t requiredBytes;
    std::int64_t availableBytes;
    bool preventsRadioUpdate;
    std::string downloadType;
    std::optional<std::string> errorCode;
    std::optional<std::string> mediaContext;
    std::int64_t songId;
    bool critical;
};

// The event types, in declaration order, each bound to one kind. AdvertDownloadStarted and
// RadioUpdateChecked have none.
enum class EventTypeEnum {
    advertDownloadFinished,
    error,
    playbackAdvert,
    playbackSkipped,
    playbackSong,
    playbackRadio,
    radioDownloadFinished,
    radioDownloadStarted,
    radioUpdateFinished,
    radioUpdateRemoved,
    radioUpdateStarted,
};

namespace event_type_enum {
inline constexpr int count = 11;
// The value name ("playbackSong").
std::string_view name(EventTypeEnum type) noexcept;
// The value bound to the record's exact class. Throws EventFormatError "Unknown
// EventTypeEnum fromEvent" for a kind without a type.
EventTypeEnum fromEvent(const EventType& kind);
// The value whose name is the camel-case form of `text` ("playback_song" and
// "playbackSong" alike). Throws EventFormatError "Unknown EventTypeEnum from String".
EventTypeEnum fromString(std::string_view text);
}  // namespace event_type_enum

// "EventTypeEnum.<value>"
std::string toString(EventTypeEnum type);

// Case forms built on one word splitting: separators " ./_\-" are dropped, and a word also
// ends before an upper-case letter unless the whole text is upper-case.
std::string toSnakeCase(std::string_view text);
std::string toCamelCase(std::string_view text);

// One event: its type, the session it belongs to, the session's elapsed seconds as last
// recorded by the heartbeat, the data record and the count of failed deliveries.
// Immutable; copies share the record.
class Event {
public:
    Event(EventTypeEnum type, std::string sessionId, std::int64_t elapsedSeconds,
          std::shared_ptr<const EventType> data, std::int64_t errorCount);

    EventTypeEnum type() const noexcept { return type_; }
    const std::string& sessionId() const noexcept { return sessionId_; }
    std::int64_t elapsedSeconds() const noexcept { return elapsedSeconds_; }
    const EventType& data() const noexcept { return *data_; }
    const std::shared_ptr<const EventType>& dataPointer() const noexcept { return data_; }
    std::int64_t errorCount() const noexcept { return errorCount_; }

    // The same event with errorCount raised by one.
    Event copyWithIncreaseError() const;

    friend bool operator==(const Event& a, const Event& b) noexcept;

private:
    EventTypeEnum type_;
    std::string sessionId_;
    std::int64_t elapsedSeconds_;
    std::shared_ptr<const EventType> data_;
    std::int64_t errorCount_;
};

}  // namespace melvora
