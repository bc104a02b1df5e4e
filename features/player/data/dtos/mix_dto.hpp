#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace melvora {

// The four content answers of the API, each {"data": [...]}: flat lists that refer to each
// other by id. Readers throw JsonReadError for a record that does not fit (a required
// member missing, null or of another type, a list longer than maxContentListLength);
// integers are truncated toward zero; unknown members are ignored. Writers give the same
// members back (the test and demo servers build their answers with them).

// No list of an answer may be longer: a zone has a few thousand songs, and an answer far
// beyond that is refused before it can exhaust memory or the request budget.
inline constexpr std::size_t maxContentListLength = 100000;

using KeyedTexts = std::vector<std::pair<std::string, std::string>>;

// A radio as a member of a mix: its rule and weight belong to that membership.
struct RadioMixDatumDto {
    std::int64_t radioId = 0;
    std::string rrule;               // null reads as ""
    std::int64_t mixPercentage = 0;  // null reads as 0

    static RadioMixDatumDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct MixDatumDto {
    std::int64_t id = 0;
    std::string title;
    std::vector<RadioMixDatumDto> radios;  // under "radios" → "data"

    static MixDatumDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct MixDto {
    std::vector<MixDatumDto> data;

    static MixDto fromJson(const nlohmann::ordered_json& json);
    // Throws nlohmann's parse error or JsonReadError.
    static MixDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
};

struct RadioDatumDto {
    std::int64_t id = 0;
    std::string title;
    KeyedTexts titleTranslations;  // locale key to text; a null text reads as ""
    std::string description;
    KeyedTexts descriptionTranslations;
    std::string cover;
    std::vector<std::int64_t> segmentIds;
    std::int64_t removedCount = 0;  // null or absent reads as 0

    static RadioDatumDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct RadioDto {
    std::vector<RadioDatumDto> data;

    static RadioDto fromJson(const nlohmann::ordered_json& json);
    static RadioDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
};

struct SegmentDatumDto {
    std::int64_t id = 0;
    std::string description;
    std::string startAt;  // null reads as ""
    std::string endAt;
    std::int64_t priority = 0;
    // "options" → "days"; null or absent "options" gives an empty list.
    std::vector<std::string> days;
    std::vector<std::int64_t> songIds;
    std::int64_t size = 0;
    double length = 0;
    std::vector<std::string> artists;  // null reads as empty
    bool dirtyAnalytics = false;       // null reads as false

    static SegmentDatumDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct SegmentDto {
    std::vector<SegmentDatumDto> data;

    static SegmentDto fromJson(const nlohmann::ordered_json& json);
    static SegmentDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
};

// Each member null reads as "".
struct SongMetadataDto {
    std::string artist;
    std::string title;
    std::string album;
    std::string albumPhotoUrl;

    static SongMetadataDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct SongDatumDto {
    std::int64_t id = 0;
    std::string path;
    std::int64_t size = 0;
    std::int64_t length = 0;
    SongMetadataDto metadata;

    static SongDatumDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct SongDto {
    std::vector<SongDatumDto> data;

    static SongDto fromJson(const nlohmann::ordered_json& json);
    static SongDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
};

}  // namespace melvora
