#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "features/sessions/domain/entities/session.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// The wire form of a time: year-month-dayThour:minute:secondZ of the UTC instant.
std::string sessionTimeText(const DateTime& time);

// One sample as the API and the "session" bucket keep it.
struct SessionDataDto {
    std::int64_t elapsedSeconds = 0;
    SessionDataState state = SessionDataState::playing;
    int volume = 0;
    bool audioDevice = true;

    static SessionDataDto fromModel(const SessionData& data);
    // Throws JsonReadError: every member required with its type, except "audio_device"
    // (absent or null reads as true); "state" must be "playing".
    static SessionDataDto fromJson(const nlohmann::ordered_json& json);
    // "elapsed_seconds", "state", "volume", "audio_device".
    nlohmann::ordered_json toJson() const;
    SessionData toModel() const;
};

// The transfer form of a session: the request bodies and the stored value of the
// "session" bucket (under localUuid).
struct SessionRequestDto {
    DateTime localTime;     // UTC
    DateTime creationTime;  // UTC
    std::int64_t elapsedSeconds = 0;
    std::string osPlatform;
    std::string osVersion;
    std::string appVersion;
    std::string localUuid;
    std::vector<SessionDataDto> data;
    bool confirmed = false;

    static SessionRequestDto fromModel(const Session& session, bool confirmed);
    // Throws JsonReadError for a record that does not fit, a date-time text included.
    static SessionRequestDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann's parse error or JsonReadError.
    static SessionRequestDto fromJsonText(const std::string& text);
    // All keys, in the order "local_time", "creation_time", "elapsed_seconds",
    // "os_platform", "os_version", "app_version", "local_uuid", "data", "confirmed".
    nlohmann::ordered_json toJson() const;
    std::string toJsonText() const;
    // A session with these samples (not shared with any other).
    Session toModel() const;
    std::vector<SessionData> samples() const;
};

// The server's answer to a registration or a heartbeat: the members of its "data" object.
struct SessionResponseDto {
    std::string uuid;
    DateTime serverTime;
    bool updateRadios = false;
    bool updateAppVersion = false;
    bool sendLogs = false;
    bool resetApp = false;
    std::optional<double> setVolume;

    // Throws JsonReadError unless `json` is an object whose "data" object holds "uuid" (a
    // text) and "server_time" (a date-time text), the four flags as booleans, absent or
    // null, and "set_volume" as a number or null.
    static SessionResponseDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann's parse error or JsonReadError.
    static SessionResponseDto fromJsonText(const std::string& text);
    SessionResponse toModel() const;
};

}  // namespace melvora
