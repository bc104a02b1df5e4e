#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "features/authentication/domain/entities/player_data.hpp"

namespace melvora {

// The zone's record as the API sends it and as the "common" bucket keeps it (the "data"
// member of PlayerDataDto). Readers throw JsonReadError for a missing required member or a
// value of another type; unknown members are ignored.
struct PlayerDatumDto {
    std::string playerId;
    std::string accountId;
    std::string brandName;
    std::string shopName;
    std::vector<std::string> permissions;
    bool suspended = false;
    std::string suspendedAt;
    std::string suspendedUntil;
    std::string connectionTimeStart;
    std::string connectionTimeEnd;
    std::vector<std::string> connectionDays;
    std::vector<std::string> excludedWarnings;

    // The zone data only: not suspended, no connection times, no excluded warnings.
    static PlayerDatumDto fromModel(const PlayerData& data);
    static PlayerDatumDto fromJson(const nlohmann::ordered_json& json);
    // All twelve members, ids as texts.
    nlohmann::ordered_json toJson() const;
    PlayerData toModel() const;
};

// An object with the single member "data".
struct PlayerDataDto {
    PlayerDatumDto data;

    static PlayerDataDto fromModel(const PlayerData& data);
    static PlayerDataDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann's parse error or JsonReadError.
    static PlayerDataDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
    std::string toJsonText() const;
    PlayerData toModel() const;
};

// "player_id" and "account_id": absent or null is "", an integer its decimal text, a text
// as it is; anything else throws JsonReadError("Unexpected JSON value for player data id: "
// followed by the value as JSON).
std::string readPlayerDataId(const nlohmann::ordered_json& object, const char* key);

}  // namespace melvora
