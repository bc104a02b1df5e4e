/*
 * Converts announcement records between JSON, the data-transfer structs and the domain entities.
 * Reading nests: the answer reads its announcements and each announcement reads its adverts.
 * Nothing on that path catches an error, so one bad record rejects the whole answer instead of
 * being skipped. Writing uses the same keys and nesting, so the text that toJsonText produces can
 * be read back by fromJsonText. A key changed on one side must change on the other.
 */
#include "features/advertisements/data/dtos/announcement_dto.hpp"

#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

namespace {

// The key only serves the error text. For an element of a list it is the list's name, so the
// message does not tell which element failed.
DateTime toDateTime(const Json& value, std::string_view key) {
    if (!value.is_string()) {
        throw JsonReadError("Member \"" + std::string(key) + "\" is not a date-time text");
    }
    const auto time = DateTime::tryParse(value.get<std::string>());
    if (!time) {
        throw JsonReadError("Member \"" + std::string(key) + "\" is not a date-time");
    }
    return *time;
}

DateTime readDateTime(const Json& object, std::string_view key) {
    return toDateTime(json_read::member(object, key), key);
}

// Absent and null both give an empty optional, which fits the null that optionalIsoText writes. A
// value that is present but malformed still throws, so a bad date is not mistaken for a missing
// one.
std::optional<DateTime> readOptionalDateTime(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return toDateTime(*it, key);
}

// DateTime's text form with "T" between date and time: the extended ISO 8601 form that
// the reader takes back with the same instant and kind.
std::string isoText(const DateTime& time) {
    std::string text = time.toString();
    // Only the first blank is replaced: "2024-05-01 00:00:00.000" becomes
    // "2024-05-01T00:00:00.000". A text without a blank is returned as it is.
    if (const auto blank = text.find(' '); blank != std::string::npos) {
        text[blank] = 'T';
    }
    return text;
}

Json optionalIsoText(const std::optional<DateTime>& time) {
    return time ? Json(isoText(*time)) : Json(nullptr);
}

}  // namespace

AdvertDto AdvertDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "advert");
    AdvertDto dto;
    dto.id = json_read::integer(object, "id");
    dto.path = json_read::string(object, "path");
    dto.name = json_read::string(object, "name");
    // An absent description becomes "" here and toJson writes that "", so after one round trip a
    // missing description can't be told from an empty one.
    dto.description = json_read::optionalString(object, "description").value_or("");
    dto.dateStart = readOptionalDateTime(object, "date_start");
    dto.dateEnd = readOptionalDateTime(object, "date_end");
    dto.delta = json_read::optionalInteger(object, "delta");
    dto.createdAt = readDateTime(object, "created_at");
    dto.updatedAt = readDateTime(object, "updated_at");
    return dto;
}

Json AdvertDto::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["path"] = path;
    json["name"] = name;
    json["description"] = description;
    json["date_start"] = optionalIsoText(dateStart);
    json["date_end"] = optionalIsoText(dateEnd);
    // Both branches are wrapped in Json because the conditional operator needs a common type.
    json["delta"] = delta ? Json(*delta) : Json(nullptr);
    json["created_at"] = isoText(createdAt);
    json["updated_at"] = isoText(updatedAt);
    return json;
}

Advert AdvertDto::toModel() const {
    // The values are matched by position to the fields of Advert. Path, name and description are
    // all strings, so a changed order would still compile and mix them up. The delta and the two
    // record timestamps have no place in the entity and are dropped.
    return Advert{id, path, name, description, dateStart, dateEnd};
}

AnnouncementDto AnnouncementDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "announcement");
    AnnouncementDto dto;
    dto.id = json_read::integer(object, "id");
    dto.name = json_read::string(object, "name");
    dto.rrule = json_read::string(object, "rrule");
    // The list itself is required, though it may be empty. One element that is not a date-time
    // rejects the announcement.
    for (const Json& date : json_read::array(object, "exdate")) {
        dto.exdate.push_back(toDateTime(date, "exdate"));
    }
    dto.type = json_read::string(object, "type");
    dto.priority = json_read::boolean(object, "priority");
    dto.createdAt = readDateTime(object, "created_at");
    dto.updatedAt = readDateTime(object, "updated_at");
    // The adverts are wrapped in an object of their own, so two steps are needed: first the
    // "adverts" object, then the "data" list inside it.
    const Json& adverts = json_read::object(json_read::member(object, "adverts"), "adverts");
    for (const Json& advert : json_read::array(adverts, "data")) {
        dto.adverts.push_back(AdvertDto::fromJson(advert));
    }
    return dto;
}

Json AnnouncementDto::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["rrule"] = rrule;
    Json dates = Json::array();
    for (const DateTime& date : exdate) {
        dates.push_back(isoText(date));
    }
    json["exdate"] = std::move(dates);
    json["type"] = type;
    json["priority"] = priority;
    json["created_at"] = isoText(createdAt);
    json["updated_at"] = isoText(updatedAt);
    Json advertList = Json::array();
    for (const AdvertDto& advert : adverts) {
        advertList.push_back(advert.toJson());
    }
    // The double braces make an object with one member, {"data": [...]}, the wrapping that
    // fromJson unpacks.
    json["adverts"] = Json{{"data", std::move(advertList)}};
    return json;
}

Announcement AnnouncementDto::toModel() const {
    // Filled by position like Advert, with the advert list left empty for the loop below. The
    // adverts keep their order.
    Announcement announcement{id, name, rrule, exdate, type, priority, createdAt, updatedAt, {}};
    announcement.adverts.reserve(adverts.size());
    for (const AdvertDto& advert : adverts) {
        announcement.adverts.push_back(advert.toModel());
    }
    return announcement;
}

AnnouncementResponseDto AnnouncementResponseDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "announcements answer");
    AnnouncementResponseDto dto;
    // An empty list is a valid answer and gives no announcements; only a missing or unfitting
    // "data" is an error.
    for (const Json& announcement : json_read::array(object, "data")) {
        dto.data.push_back(AnnouncementDto::fromJson(announcement));
    }
    return dto;
}

AnnouncementResponseDto AnnouncementResponseDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json AnnouncementResponseDto::toJson() const {
    Json list = Json::array();
    for (const AnnouncementDto& announcement : data) {
        list.push_back(announcement.toJson());
    }
    return Json{{"data", std::move(list)}};
}

std::string AnnouncementResponseDto::toJsonText() const {
    return dumpJson(toJson());
}

std::vector<Announcement> AnnouncementResponseDto::toModel() const {
    std::vector<Announcement> announcements;
    announcements.reserve(data.size());
    for (const AnnouncementDto& announcement : data) {
        announcements.push_back(announcement.toModel());
    }
    return announcements;
}

}  // namespace melvora
