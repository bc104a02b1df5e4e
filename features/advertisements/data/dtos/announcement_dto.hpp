#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "features/advertisements/domain/entities/announcement.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// Readers throw JsonReadError for a record that does not fit: a required member missing,
// null or of another type, or a date-time text that does not read. Unknown members are
// ignored. Date-times without zone designator read as local, with "Z" or an offset as UTC;
// they are written as 2024-05-01T00:00:00.000 (local) or with a trailing "Z" (UTC), with
// three more digits when the microseconds are not zero.

// One advert as the server sends it and the "common" bucket keeps it.
struct AdvertDto {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::string description;  // absent or null reads as ""
    std::optional<DateTime> dateStart;
    std::optional<DateTime> dateEnd;
    std::optional<std::int64_t> delta;  // kept in the stored copy only
    DateTime createdAt;
    DateTime updatedAt;

    static AdvertDto fromJson(const nlohmann::ordered_json& json);
    // "id", "path", "name", "description", "date_start", "date_end", "delta",
    // "created_at", "updated_at"; missing optional values as null.
    nlohmann::ordered_json toJson() const;
    Advert toModel() const;
};

// One announcement with its adverts (under "adverts" → "data").
struct AnnouncementDto {
    std::int64_t id = 0;
    std::string name;
    std::string rrule;
    std::vector<DateTime> exdate;
    std::string type;
    bool priority = false;
    DateTime createdAt;
    DateTime updatedAt;
    std::vector<AdvertDto> adverts;

    static AnnouncementDto fromJson(const nlohmann::ordered_json& json);
    // "id", "name", "rrule", "exdate", "type", "priority", "created_at", "updated_at",
    // "adverts".
    nlohmann::ordered_json toJson() const;
    Announcement toModel() const;
};

// The answer to GET /players/announcements, and the stored copy: {"data": [...]}.
struct AnnouncementResponseDto {
    std::vector<AnnouncementDto> data;

    static AnnouncementResponseDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann's parse error or JsonReadError.
    static AnnouncementResponseDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
    // Throws std::out_of_range only for a local date-time that has no local reading.
    std::string toJsonText() const;
    std::vector<Announcement> toModel() const;
};

}  // namespace melvora
