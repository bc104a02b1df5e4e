/*
 * Converts events between domain objects, the JSON kept in storage and the JSON sent for delivery.
 * On the way out, the record's exact class selects a transfer class, whose toJson() writes the
 * fields listed by Kind::fields(). On the way back, the "event_type" inside "data" selects the
 * reader, which walks the same field list and rebuilds the record. The delivery form is derived
 * from the storage form by removing members, so a member added to toJson() is also sent unless
 * toDeliveryJson() erases it.
 */
#include "features/events/data/dtos/event_request_dto.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeinfo>

namespace melvora {

namespace {

// An empty optional is written as null, so its key is still present. Being a plain function, this
// overload is preferred over the template below for optional strings.
void writeValue(Json& json, std::string_view key, const std::optional<std::string>& value) {
    json[std::string(key)] = value ? Json(*value) : Json(nullptr);
}

template <class T>
void writeValue(Json& json, std::string_view key, const T& value) {
    json[std::string(key)] = value;
}

// The field's C++ type picks the JSON reader at compile time.
template <class T>
T readValue(const Json& json, std::string_view key) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return json_read::integer(json, key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return json_read::boolean(json, key);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json_read::string(json, key);
    } else {
        // A field of any other type stops the build here, so a new field type needs its own branch
        // above.
        static_assert(std::is_same_v<T, std::optional<std::string>>);
        return json_read::optionalString(json, key);
    }
}

template <class Kind>
std::shared_ptr<const EventTypeDto> dtoOf(const EventType& kind) {
    // The cast is unchecked: call this only after is<Kind>() has matched. The transfer object
    // holds a copy of the record.
    return std::make_shared<EventKindDto<Kind>>(static_cast<const Kind&>(kind));
}

template <class Kind>
bool is(const EventType& kind) {
    // Compares the dynamic type exactly, so a class derived from Kind does not match.
    return typeid(kind) == typeid(Kind);
}

}  // namespace

template <class Kind>
Json EventKindDto<Kind>::toJson() const {
    Json json = Json::object();
    // The comma fold writes the fields one by one in the order of Kind::fields().
    std::apply([&](const auto&... f) { (writeValue(json, f.key, kind_.*f.member), ...); },
               Kind::fields());
    json["event_type"] = eventType();
    return json;
}

template <class Kind>
std::shared_ptr<const EventKindDto<Kind>> EventKindDto<Kind>::fromJson(const Json& json) {
    json_read::object(json, "data");
    // Read in key order, so the first bad key is the one reported.
    auto values = std::apply(
        [&](const auto&... f) {
            // The braces matter: a braced list is evaluated from left to right, while the order of
            // arguments in parentheses is unspecified and the first bad key could vary.
            return std::tuple<typename std::decay_t<decltype(f)>::type...>{
                readValue<typename std::decay_t<decltype(f)>::type>(json, f.key)...};
        },
        Kind::fields());
    // Kept as read, without comparing it to className(); dataFromJson() has already matched the
    // name before it calls this.
    std::string eventType = json_read::string(json, "event_type");
    // The tuple is unpacked into Kind's constructor, so its parameters must follow the order of
    // Kind::fields().
    return std::make_shared<EventKindDto>(std::make_from_tuple<Kind>(std::move(values)),
                                          std::move(eventType));
}

// The tests compare exact classes, so their order does not affect the result. A new kind needs a
// test here, or it ends at the throw.
std::shared_ptr<const EventTypeDto> EventTypeDto::fromModel(const EventType& kind) {
    if (is<PlaybackSong>(kind))
        return dtoOf<PlaybackSong>(kind);
    if (is<PlaybackAdvert>(kind))
        return dtoOf<PlaybackAdvert>(kind);
    if (is<PlaybackSkipped>(kind))
        return dtoOf<PlaybackSkipped>(kind);
    if (is<PlaybackRadio>(kind))
        return dtoOf<PlaybackRadio>(kind);
    if (is<RadioDownloadStarted>(kind))
        return dtoOf<RadioDownloadStarted>(kind);
    if (is<RadioDownloadFinished>(kind))
        return dtoOf<RadioDownloadFinished>(kind);
    if (is<RadioUpdateStarted>(kind))
        return dtoOf<RadioUpdateStarted>(kind);
    if (is<RadioUpdateFinished>(kind))
        return dtoOf<RadioUpdateFinished>(kind);
    if (is<RadioUpdateRemove>(kind))
        return dtoOf<RadioUpdateRemove>(kind);
    if (is<RadioUpdateChecked>(kind))
        return dtoOf<RadioUpdateChecked>(kind);
    if (is<AdvertDownloadStarted>(kind))
        return dtoOf<AdvertDownloadStarted>(kind);
    if (is<AdvertDownloadFinished>(kind))
        return dtoOf<AdvertDownloadFinished>(kind);
    if (is<EventError>(kind))
        return dtoOf<EventError>(kind);
    throw EventFormatError("Unknown model type");
}

namespace event_type_dto_enum {

namespace {
// The position is the enum value: "PlaybackSongDto" is at index 4, as playbackSongDto is in
// EventTypeDtoEnum. Reordering one without the other binds names to the wrong readers. A class
// with no entry, such as RadioUpdateCheckedDto, is refused by fromString().
const std::array<std::string, event_type_enum::count>& classNames() {
    static const std::array<std::string, event_type_enum::count> names{
        AdvertDownloadFinishedDto::className(), EventErrorDto::className(),
        PlaybackAdvertDto::className(),         PlaybackSkippedDto::className(),
        PlaybackSongDto::className(),           PlaybackRadioDto::className(),
        RadioDownloadFinishedDto::className(),  RadioDownloadStartedDto::className(),
        RadioUpdateFinishedDto::className(),    RadioUpdateRemoveDto::className(),
        RadioUpdateStartedDto::className()};
    return names;
}
}  // namespace

EventTypeDtoEnum fromString(std::string_view name) {
    const auto& names = classNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return EventTypeDtoEnum(i);
        }
    }
    throw EventFormatError("Unknown EventType");
}

std::string className(EventTypeDtoEnum value) {
    // A value outside the list throws std::out_of_range.
    return classNames().at(std::size_t(value));
}

}  // namespace event_type_dto_enum

std::string toString(EventTypeDtoEnum value) {
    // The cast relies on both enums having the same order. The result uses the type's name and not
    // the class name, as in "EventTypeDtoEnum.playbackSongDto".
    return "EventTypeDtoEnum." + std::string(event_type_enum::name(EventTypeEnum(value))) + "Dto";
}

namespace {

// The reader of the transfer class bound to the data's "event_type".
std::shared_ptr<const EventTypeDto> dataFromJson(const Json& json) {
    json_read::object(json, "data");
    // The choice rests on the data's own "event_type"; the event's outer "type" plays no part in
    // it.
    switch (event_type_dto_enum::fromString(json_read::string(json, "event_type"))) {
        case EventTypeDtoEnum::advertDownloadFinishedDto:
            return AdvertDownloadFinishedDto::fromJson(json);
        case EventTypeDtoEnum::errorDto:
            return EventErrorDto::fromJson(json);
        case EventTypeDtoEnum::playbackAdvertDto:
            return PlaybackAdvertDto::fromJson(json);
        case EventTypeDtoEnum::playbackSkippedDto:
            return PlaybackSkippedDto::fromJson(json);
        case EventTypeDtoEnum::playbackSongDto:
            return PlaybackSongDto::fromJson(json);
        case EventTypeDtoEnum::playbackRadioDto:
            return PlaybackRadioDto::fromJson(json);
        case EventTypeDtoEnum::radioDownloadFinishedDto:
            return RadioDownloadFinishedDto::fromJson(json);
        case EventTypeDtoEnum::radioDownloadStartedDto:
            return RadioDownloadStartedDto::fromJson(json);
        case EventTypeDtoEnum::radioUpdateFinishedDto:
            return RadioUpdateFinishedDto::fromJson(json);
        case EventTypeDtoEnum::radioUpdateRemovedDto:
            return RadioUpdateRemoveDto::fromJson(json);
        case EventTypeDtoEnum::radioUpdateStartedDto:
            return RadioUpdateStartedDto::fromJson(json);
    }
    throw EventFormatError("Unknown EventDtoType");
}

}  // namespace

// `data` must not be null, since data(), toModel() and toJson() dereference it unchecked.
// fromModel() and fromJson() both pass an object they have just made.
EventRequestDto::EventRequestDto(EventTypeEnum type, std::string sessionId,
                                 std::int64_t elapsedSeconds,
                                 std::shared_ptr<const EventTypeDto> data, std::int64_t errorCount)
    : type_(type),
      sessionId_(std::move(sessionId)),
      elapsedSeconds_(elapsedSeconds),
      data_(std::move(data)),
      errorCount_(errorCount) {}

EventRequestDto EventRequestDto::fromModel(const Event& event) {
    return EventRequestDto(event.type(), event.sessionId(), event.elapsedSeconds(),
                           EventTypeDto::fromModel(event.data()), event.errorCount());
}

Event EventRequestDto::toModel() const {
    return Event(type_, sessionId_, elapsedSeconds_, data_->toModel(), errorCount_);
}

std::string EventRequestDto::typeToSnakeCase(EventTypeEnum type) {
    return toSnakeCase(event_type_enum::name(type));
}

Json EventRequestDto::toJson() const {
    Json json = Json::object();
    json["type"] = typeToSnakeCase(type_);
    json["session_id"] = sessionId_;
    json["elapsed_seconds"] = elapsedSeconds_;
    json["data"] = data_->toJson();
    json["error_count"] = errorCount_;
    return json;
}

Json EventRequestDto::toDeliveryJson() const {
    // Works on a fresh object, so the erasures leave the event and its storage form unchanged.
    Json json = toJson();
    json.erase("error_count");
    if (sessionId_.empty()) {
        json.erase("session_id");
    }
    json.erase("local_session_id");
    // Storage needs this name to choose a reader; it is dropped only from the delivery form.
    json["data"].erase("event_type");
    return json;
}

EventRequestDto EventRequestDto::fromJson(const Json& json) {
    json_read::object(json, "event");
    const EventTypeEnum type = event_type_enum::fromString(json_read::string(json, "type"));
    std::string sessionId = json_read::string(json, "session_id");
    const std::int64_t elapsedSeconds = json_read::integer(json, "elapsed_seconds");
    const auto data = json.find("data");
    // Using find() gives a missing "data" and one that is not an object the same error.
    if (data == json.end() || !data->is_object()) {
        throw JsonReadError("Member \"data\" must be an object");
    }
    // Read before "error_count", so when both are bad the error in the data is the one reported.
    auto dto = dataFromJson(*data);
    const std::int64_t errorCount = json_read::integer(json, "error_count");
    return EventRequestDto(type, std::move(sessionId), elapsedSeconds, std::move(dto), errorCount);
}

// The bodies of toJson() and fromJson() are visible only here, and the header declares these
// instantiations extern. A new kind needs a line in both places, or its users fail to link.
template class EventKindDto<PlaybackSong>;
template class EventKindDto<PlaybackAdvert>;
template class EventKindDto<PlaybackSkipped>;
template class EventKindDto<PlaybackRadio>;
template class EventKindDto<RadioDownloadStarted>;
template class EventKindDto<RadioDownloadFinished>;
template class EventKindDto<RadioUpdateStarted>;
template class EventKindDto<RadioUpdateFinished>;
template class EventKindDto<RadioUpdateRemove>;
template class EventKindDto<RadioUpdateChecked>;
template class EventKindDto<AdvertDownloadStarted>;
template class EventKindDto<AdvertDownloadFinished>;
template class EventKindDto<EventError>;

}  // namespace melvora
