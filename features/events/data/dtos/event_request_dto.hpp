#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "features/events/domain/entities/event.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

// The transfer form of one data record: the kind's fields in order plus `eventType`, the
// transfer class's name ("PlaybackSongDto").
class EventTypeDto {
public:
    virtual ~EventTypeDto() = default;

    const std::string& eventType() const noexcept { return eventType_; }
    // The kind's keys in order, then "event_type".
    virtual Json toJson() const = 0;
    virtual std::shared_ptr<const EventType> toModel() const = 0;

    // The transfer object of the record's exact class. Throws EventFormatError "Unknown
    // model type" for any other class.
    static std::shared_ptr<const EventTypeDto> fromModel(const EventType& kind);

protected:
    explicit EventTypeDto(std::string eventType) : eventType_(std::move(eventType)) {}

private:
    std::string eventType_;
};

// The transfer class of `Kind`, named after it with "Dto" appended.
template <class Kind>
class EventKindDto final : public EventTypeDto {
public:
    static std::string className() { return std::string(Kind::name) + "Dto"; }

    explicit EventKindDto(Kind kind, std::string eventType = className())
        : EventTypeDto(std::move(eventType)), kind_(std::move(kind)) {}

    const Kind& kind() const noexcept { return kind_; }
    Json toJson() const override;
    std::shared_ptr<const EventType> toModel() const override {
        return std::make_shared<Kind>(kind_);
    }
    // Reads the kind's keys and "event_type". Throws JsonReadError for a missing key, a
    // null where a value is required or a value of the wrong type.
    static std::shared_ptr<const EventKindDto> fromJson(const Json& json);

private:
    Kind kind_;
};

extern template class EventKindDto<PlaybackSong>;
extern template class EventKindDto<PlaybackAdvert>;
extern template class EventKindDto<PlaybackSkipped>;
extern template class EventKindDto<PlaybackRadio>;
extern template class EventKindDto<RadioDownloadStarted>;
extern template class EventKindDto<RadioDownloadFinished>;
extern template class EventKindDto<RadioUpdateStarted>;
extern template class EventKindDto<RadioUpdateFinished>;
extern template class EventKindDto<RadioUpdateRemove>;
extern template class EventKindDto<RadioUpdateChecked>;
extern template class EventKindDto<AdvertDownloadStarted>;
extern template class EventKindDto<AdvertDownloadFinished>;
extern template class EventKindDto<EventError>;

using PlaybackSongDto = EventKindDto<PlaybackSong>;
using PlaybackAdvertDto = EventKindDto<PlaybackAdvert>;
using PlaybackSkippedDto = EventKindDto<PlaybackSkipped>;
using PlaybackRadioDto = EventKindDto<PlaybackRadio>;
using RadioDownloadStartedDto = EventKindDto<RadioDownloadStarted>;
using RadioDownloadFinishedDto = EventKindDto<RadioDownloadFinished>;
using RadioUpdateStartedDto = EventKindDto<RadioUpdateStarted>;
using RadioUpdateFinishedDto = EventKindDto<RadioUpdateFinished>;
using RadioUpdateRemoveDto = EventKindDto<RadioUpdateRemove>;
using RadioUpdateCheckedDto = EventKindDto<RadioUpdateChecked>;
using AdvertDownloadStartedDto = EventKindDto<AdvertDownloadStarted>;
using AdvertDownloadFinishedDto = EventKindDto<AdvertDownloadFinished>;
using EventErrorDto = EventKindDto<EventError>;

// The transfer classes that have an event type, in the order of EventTypeEnum: each value
// is bound to the class and to the EventTypeEnum value in the same position.
enum class EventTypeDtoEnum {
    advertDownloadFinishedDto,
    errorDto,
    playbackAdvertDto,
    playbackSkippedDto,
    playbackSongDto,
    playbackRadioDto,
    radioDownloadFinishedDto,
    radioDownloadStartedDto,
    radioUpdateFinishedDto,
    radioUpdateRemovedDto,
    radioUpdateStartedDto,
};

namespace event_type_dto_enum {
// The value bound to the transfer class `name` ("PlaybackSongDto"). Throws EventFormatError
// "Unknown EventType".
EventTypeDtoEnum fromString(std::string_view name);
// The bound transfer class's name.
std::string className(EventTypeDtoEnum value);
}  // namespace event_type_dto_enum

// "EventTypeDtoEnum.<value>"
std::string toString(EventTypeDtoEnum value);

// The transfer form of an Event, with its storage form (kept in the "events" bucket) and
// its delivery form (sent to the server).
class EventRequestDto {
public:
    EventRequestDto(EventTypeEnum type, std::string sessionId, std::int64_t elapsedSeconds,
                    std::shared_ptr<const EventTypeDto> data, std::int64_t errorCount);

    EventTypeEnum type() const noexcept { return type_; }
    const std::string& sessionId() const noexcept { return sessionId_; }
    std::int64_t elapsedSeconds() const noexcept { return elapsedSeconds_; }
    const EventTypeDto& data() const noexcept { return *data_; }
    std::int64_t errorCount() const noexcept { return errorCount_; }

    // Throws EventFormatError "Unknown model type" for a record of no known kind.
    static EventRequestDto fromModel(const Event& event);
    Event toModel() const;

    // The storage form: "type", "session_id", "elapsed_seconds", "data" (with its
    // "event_type"), "error_count".
    Json toJson() const;
    // The storage form without "error_count", without "session_id" when it is empty,
    // without any "local_session_id" and without the "event_type" of "data".
    Json toDeliveryJson() const;
    // Reads the storage form. Throws JsonReadError for a missing key, a null or a value of
    // the wrong type, EventFormatError for an unknown type or transfer class name.
    static EventRequestDto fromJson(const Json& json);

    // The wire name of a type ("playback_song").
    static std::string typeToSnakeCase(EventTypeEnum type);

private:
    EventTypeEnum type_;
    std::string sessionId_;
    std::int64_t elapsedSeconds_;
    std::shared_ptr<const EventTypeDto> data_;
    std::int64_t errorCount_;
};

}  // namespace melvora
