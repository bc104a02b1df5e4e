#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace melvora {

// The token answer of "/auth/player": {"token": "<text>"}.
struct ValidatePinDto {
    std::string token;

    // "token" must be present and a text (it may be empty); throws JsonReadError otherwise.
    static ValidatePinDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann's parse error or JsonReadError.
    static ValidatePinDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
};

}  // namespace melvora
