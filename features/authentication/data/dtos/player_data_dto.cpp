#include "features/authentication/data/dtos/player_data_dto.hpp"

#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

std::string readPlayerDataId(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return "";
    }
    if (it->is_number_integer() || it->is_number_unsigned()) {
        return it->dump();
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // An excerpt, never the whole value: a hostile one may be huge or deeply nested.
    throw JsonReadError("Unexpected JSON value for player data id: " + jsonExcerpt(*it));
}

namespace {

// Folds a missing optional text into "", so after reading, an absent member and an empty one look
// the same.
std::string textOrEmpty(const Json& object, std::string_view key) {
    return json_read::optionalString(object, key).value_or("");
}

}  // namespace

PlayerDatumDto PlayerDatumDto::fromModel(const PlayerData& data) {
    PlayerDatumDto dto;
    dto.playerId = data.playerId;
    dto.accountId = data.accountId;
    dto.brandName = data.brandName;
    dto.shopName = data.shopName;
    dto.permissions = data.permissions;
    return dto;
}

PlayerDatumDto PlayerDatumDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "player data");
    PlayerDatumDto dto;
    dto.playerId = readPlayerDataId(object, "player_id");
    dto.accountId = readPlayerDataId(object, "account_id");
    dto.brandName = json_read::string(object, "brand_name");
    dto.shopName = json_read::string(object, "shop_name");
    dto.permissions = json_read::stringArray(object, "permissions");
    dto.suspended = json_read::boolean(object, "suspended");
    dto.suspendedAt = textOrEmpty(object, "suspended_at");
    dto.suspendedUntil = textOrEmpty(object, "suspended_until");
    dto.connectionTimeStart = textOrEmpty(object, "connection_time_start");
    dto.connectionTimeEnd = textOrEmpty(object, "connection_time_end");
    dto.connectionDays = json_read::stringArray(object, "connection_days");
    dto.excludedWarnings = json_read::stringArray(object, "excluded_warnings");
    return dto;
}

Json PlayerDatumDto::toJson() const {
    Json json = Json::object();
    // An id read as the number 42 is written as the text "42"; readPlayerDataId accepts both
    // forms, so stored data reads back unchanged.
    json["player_id"] = playerId;
    json["account_id"] = accountId;
    json["brand_name"] = brandName;
    json["shop_name"] = shopName;
    json["permissions"] = permissions;
    json["suspended"] = suspended;
    json["suspended_at"] = suspendedAt;
    json["suspended_until"] = suspendedUntil;
    json["connection_time_start"] = connectionTimeStart;
    json["connection_time_end"] = connectionTimeEnd;
    json["connection_days"] = connectionDays;
    json["excluded_warnings"] = excludedWarnings;
    return json;
}

PlayerData PlayerDatumDto::toModel() const {
    // Filled by position: the order must match the declaration of PlayerData. The first four are
    // all strings, so a swap would still compile.
    return PlayerData{playerId, accountId, brandName, shopName, permissions};
}

PlayerDataDto PlayerDataDto::fromModel(const PlayerData& data) {
    return {PlayerDatumDto::fromModel(data)};
}

PlayerDataDto PlayerDataDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "player data answer");
    return {PlayerDatumDto::fromJson(json_read::member(object, "data"))};
}

PlayerDataDto PlayerDataDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json PlayerDataDto::toJson() const {
    // The inner braces form a key and value pair, which makes the JSON library build an object and
    // not an array.
    return Json{{"data", data.toJson()}};
}

std::string PlayerDataDto::toJsonText() const {
    return dumpJson(toJson());
}

PlayerData PlayerDataDto::toModel() const {
    return data.toModel();
}

}  // namespace melvora
