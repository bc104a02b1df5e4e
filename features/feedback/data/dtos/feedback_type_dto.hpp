#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "features/feedback/domain/entities/feedback_type.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// One kind as GET /feedback/types lists it. "titleTranslations" is written in camel case
// by the server, unlike its other members. Every member is required: readers throw
// JsonReadError for a record that lacks one or holds a value of another type. A null title
// reads as an empty one and an empty map as no titles (the views then label the kind by
// another title or by its key).
struct FeedbackTypeDto {
    std::int64_t id = 0;
    std::string key;
    std::string name;
    FeedbackTitles titleTranslations;
    bool shouldList = false;
    bool isNegative = false;
    bool active = false;
    DateTime createdAt;
    DateTime updatedAt;

    static FeedbackTypeDto fromJson(const nlohmann::ordered_json& json);
    // "id", "key", "name", "titleTranslations", "should_list", "is_negative", "active",
    // "created_at", "updated_at".
    nlohmann::ordered_json toJson() const;
    FeedbackType toModel() const;
};

// The answer to GET /feedback/types: {"data": [kinds]}.
struct FeedbackTypesResponseDto {
    std::vector<FeedbackTypeDto> data;

    static FeedbackTypesResponseDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann::json::exception for a text that is not JSON.
    static FeedbackTypesResponseDto fromJsonText(std::string_view text);
    nlohmann::ordered_json toJson() const;
};

}  // namespace melvora
