/*
 * Turns sessions into the JSON that is stored and sent, and turns stored records and server
 * answers back into typed values. Outgoing data passes through fromModel and toJson to text;
 * stored text returns through fromJsonText and fromJson, and toModel rebuilds a session. Reading
 * is strict: a missing or mistyped required member throws JsonReadError, so no half-filled object
 * leaves a reader.
 */
#include "features/sessions/data/dtos/session_request_dto.hpp"

#include <limits>

#include "features/common/rrule/date_time_extension.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

namespace {

constexpr const char* playingState = "playing";

DateTime readDateTime(const Json& object, std::string_view key) {
    const std::string text = json_read::string(object, key);
    const auto time = DateTime::tryParse(text);
    if (!time) {
        throw JsonReadError("Member \"" + std::string(key) + "\" is not a date-time");
    }
    return time->toUtc();
}

// The number is read as 64 bits and compared with the limits of int before the cast, so 3000000000
// throws instead of turning into some other volume.
int readVolume(const Json& object) {
    const std::int64_t volume = json_read::integer(object, "volume");
    if (volume < std::numeric_limits<int>::min() || volume > std::numeric_limits<int>::max()) {
        throw JsonReadError("Member \"volume\" is out of range");
    }
    return static_cast<int>(volume);
}

}  // namespace

// The repository also sorts earlier sessions by this text, so a new form must keep text order
// equal to time order. Times within one second give the same text.
std::string sessionTimeText(const DateTime& time) {
    return toISO8601AltString(time.toUtc());
}

// The braces fill the members in declaration order. SessionData has no audio device, so a sample
// made from the model reports true.
SessionDataDto SessionDataDto::fromModel(const SessionData& data) {
    return SessionDataDto{data.elapsedSeconds, data.state, data.volume, true};
}

SessionDataDto SessionDataDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "session sample");
    SessionDataDto dto;
    dto.elapsedSeconds = json_read::integer(object, "elapsed_seconds");
    // The enum has a single value, so the text is compared and the state set by hand; toJson
    // likewise writes the constant without looking at state. A second state needs both places
    // changed.
    if (json_read::string(object, "state") != playingState) {
        throw JsonReadError("Member \"state\" is not a session state");
    }
    dto.state = SessionDataState::playing;
    dto.volume = readVolume(object);
    dto.audioDevice = json_read::optionalBoolean(object, "audio_device").value_or(true);
    return dto;
}

Json SessionDataDto::toJson() const {
    Json json = Json::object();
    json["elapsed_seconds"] = elapsedSeconds;
    json["state"] = playingState;
    json["volume"] = volume;
    json["audio_device"] = audioDevice;
    return json;
}

// Drops audioDevice and keeps the other three members, so the result equals the sample that
// fromModel took; Session::removeReported finds samples by that equality.
SessionData SessionDataDto::toModel() const {
    return SessionData{elapsedSeconds, state, volume};
}

// Copies the samples out of the list that copies of the session share, so the result is a
// snapshot: a sample recorded later, while a request is on its way, is not in it.
SessionRequestDto SessionRequestDto::fromModel(const Session& session, bool confirmed) {
    SessionRequestDto dto;
    dto.localTime = session.localTime().toUtc();
    dto.creationTime = session.creationTime().toUtc();
    dto.elapsedSeconds = session.elapsedSeconds();
    dto.osPlatform = session.osPlatform();
    dto.osVersion = session.osVersion();
    dto.appVersion = session.appVersion();
    dto.localUuid = session.localUuid();
    for (const SessionData& sample : session.data()) {
        dto.data.push_back(SessionDataDto::fromModel(sample));
    }
    dto.confirmed = confirmed;
    return dto;
}

SessionRequestDto SessionRequestDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "session");
    SessionRequestDto dto;
    dto.localTime = readDateTime(object, "local_time");
    dto.creationTime = readDateTime(object, "creation_time");
    dto.elapsedSeconds = json_read::integer(object, "elapsed_seconds");
    dto.osPlatform = json_read::string(object, "os_platform");
    dto.osVersion = json_read::string(object, "os_version");
    dto.appVersion = json_read::string(object, "app_version");
    dto.localUuid = json_read::string(object, "local_uuid");
    for (const Json& item : json_read::array(object, "data")) {
        dto.data.push_back(SessionDataDto::fromJson(item));
    }
    dto.confirmed = json_read::boolean(object, "confirmed");
    return dto;
}

SessionRequestDto SessionRequestDto::fromJsonText(const std::string& text) {
    return fromJson(parseJson(text));
}

Json SessionRequestDto::toJson() const {
    Json json = Json::object();
    json["local_time"] = sessionTimeText(localTime);
    json["creation_time"] = sessionTimeText(creationTime);
    json["elapsed_seconds"] = elapsedSeconds;
    json["os_platform"] = osPlatform;
    json["os_version"] = osVersion;
    json["app_version"] = appVersion;
    json["local_uuid"] = localUuid;
    Json samples = Json::array();
    for (const SessionDataDto& sample : data) {
        samples.push_back(sample.toJson());
    }
    json["data"] = std::move(samples);
    json["confirmed"] = confirmed;
    return json;
}

std::string SessionRequestDto::toJsonText() const {
    return dumpJson(toJson());
}

// addSessionData replaces a sample of the same second, so second 60 with volume 40 followed by
// second 60 with volume 55 leaves only the latter. The confirmed mark is not carried over.
Session SessionRequestDto::toModel() const {
    Session session(creationTime, localTime, osPlatform, osVersion, appVersion, localUuid,
                    elapsedSeconds);
    for (const SessionDataDto& sample : data) {
        session.addSessionData(sample.elapsedSeconds, sample.volume);
    }
    return session;
}

std::vector<SessionData> SessionRequestDto::samples() const {
    std::vector<SessionData> samples;
    for (const SessionDataDto& sample : data) {
        samples.push_back(sample.toModel());
    }
    return samples;
}

SessionResponseDto SessionResponseDto::fromJson(const Json& json) {
    const Json& answer = json_read::object(json, "session answer");
    const Json& data = json_read::member(answer, "data");
    json_read::object(data, "Member \"data\"");
    SessionResponseDto dto;
    dto.uuid = json_read::string(data, "uuid");
    dto.serverTime = readDateTime(data, "server_time");
    // An absent or null flag counts as false, so it asks for nothing. An absent set_volume stays
    // empty instead, which keeps it apart from a volume of 0.
    dto.updateRadios = json_read::optionalBoolean(data, "update_radios").value_or(false);
    dto.updateAppVersion = json_read::optionalBoolean(data, "update_app_version").value_or(false);
    dto.sendLogs = json_read::optionalBoolean(data, "send_logs").value_or(false);
    dto.resetApp = json_read::optionalBoolean(data, "reset_app").value_or(false);
    dto.setVolume = json_read::optionalReal(data, "set_volume");
    return dto;
}

SessionResponseDto SessionResponseDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

// Only the two update flags go on to the domain. Both are bool, so their order here must follow
// SessionResponse.
SessionResponse SessionResponseDto::toModel() const {
    return SessionResponse{updateRadios, updateAppVersion};
}

}  // namespace melvora
