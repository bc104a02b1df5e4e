/*
 * Turns the server's feedback kinds from JSON into records and back, and cuts a record down to the
 * FeedbackType the rest of the feature uses. Text goes through parseAnswerJson into the response
 * reader, which reads the records one by one in list order. Nothing is skipped: the first record
 * that fails to read throws, and the whole answer is lost with it.
 */
#include "features/feedback/data/dtos/feedback_type_dto.hpp"

#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

namespace {

// A value that is no string and a string that does not parse both end as an empty optional, so one
// throw covers both. Testing is_string first keeps nlohmann's own type error from escaping
// instead.
DateTime readDateTime(const Json& object, std::string_view key) {
    const Json& value = json_read::member(object, key);
    const auto time = value.is_string() ? DateTime::tryParse(value.get<std::string>())
                                        : std::optional<DateTime>();
    if (!time) {
        throw JsonReadError("Member \"" + std::string(key) + "\" is not a date-time");
    }
    return *time;
}

// Locale tag to title, in member order. The member itself is required; a null title reads
// as an empty one, which the views pass over.
FeedbackTitles readTitles(const Json& object) {
    const Json& map = json_read::member(object, "titleTranslations");
    // Without this test a null would pass as a map with no titles, since iterating it yields
    // nothing.
    if (!map.is_object()) {
        throw JsonReadError("Member \"titleTranslations\" is not an object");
    }
    FeedbackTitles titles;
    for (auto entry = map.begin(); entry != map.end(); ++entry) {
        // The tag is kept, so {"en": null} becomes ("en", "") and toJson writes the title back as
        // "" rather than null.
        if (entry->is_null()) {
            titles.emplace_back(entry.key(), std::string());
        } else if (entry->is_string()) {
            titles.emplace_back(entry.key(), entry->get<std::string>());
        } else {
            throw JsonReadError("Member \"titleTranslations\" is not an object of strings");
        }
    }
    return titles;
}

// Written back the way the server sends it (with "T" and the zone, if any).
std::string isoText(const DateTime& time) {
    std::string text = time.toString();
    // Changes the first blank only; a text without one stays as it is.
    if (const auto blank = text.find(' '); blank != std::string::npos) {
        text[blank] = 'T';
    }
    return text;
}

}  // namespace

FeedbackTypeDto FeedbackTypeDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "feedback type");
    FeedbackTypeDto dto;
    dto.id = json_read::integer(object, "id");
    dto.key = json_read::string(object, "key");
    dto.name = json_read::string(object, "name");
    dto.titleTranslations = readTitles(object);
    dto.shouldList = json_read::boolean(object, "should_list");
    dto.isNegative = json_read::boolean(object, "is_negative");
    dto.active = json_read::boolean(object, "active");
    dto.createdAt = readDateTime(object, "created_at");
    dto.updatedAt = readDateTime(object, "updated_at");
    return dto;
}

Json FeedbackTypeDto::toJson() const {
    Json titles = Json::object();
    for (const auto& [tag, title] : titleTranslations) {
        titles[tag] = title;
    }
    Json json = Json::object();
    json["id"] = id;
    json["key"] = key;
    json["name"] = name;
    json["titleTranslations"] = std::move(titles);
    json["should_list"] = shouldList;
    json["is_negative"] = isNegative;
    json["active"] = active;
    json["created_at"] = isoText(createdAt);
    json["updated_at"] = isoText(updatedAt);
    return json;
}

// Drops the id, name, dates, shouldList and active, without filtering by the last two. Values are
// matched by position, so their order must follow FeedbackType's fields.
FeedbackType FeedbackTypeDto::toModel() const {
    return FeedbackType{key, titleTranslations, isNegative};
}

FeedbackTypesResponseDto FeedbackTypesResponseDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "feedback types answer");
    FeedbackTypesResponseDto dto;
    for (const Json& kind : json_read::array(object, "data")) {
        dto.data.push_back(FeedbackTypeDto::fromJson(kind));
    }
    return dto;
}

FeedbackTypesResponseDto FeedbackTypesResponseDto::fromJsonText(std::string_view text) {
    return fromJson(parseAnswerJson(text));
}

Json FeedbackTypesResponseDto::toJson() const {
    // Starting from an array makes an empty list come out as [] rather than null.
    Json kinds = Json::array();
    for (const FeedbackTypeDto& kind : data) {
        kinds.push_back(kind.toJson());
    }
    return Json{{"data", std::move(kinds)}};
}

}  // namespace melvora
