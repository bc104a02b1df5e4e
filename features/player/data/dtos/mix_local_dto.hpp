#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "features/player/domain/entities/mix.hpp"

namespace melvora {

// The stored form of a mix in the "mix" bucket. Members are written in declaration order.
// Readers require every member, non-null and of its type (integers truncated toward zero),
// and throw JsonReadError otherwise; unknown members are ignored.

struct SongMetadataLocalDto {
    std::string artist;
    std::string title;
    std::string album;
    std::string albumPhotoUrl;

    static SongMetadataLocalDto fromModel(const SongMetadata& metadata);
    static SongMetadataLocalDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    std::shared_ptr<const SongMetadata> toModel() const;
};

struct SongLocalDto {
    std::int64_t id = 0;
    std::string path;
    std::int64_t size = 0;
    std::int64_t length = 0;
    std::int64_t segmentId = 0;
    SongMetadataLocalDto metadata;

    static SongLocalDto fromModel(const Song& song);
    static SongLocalDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    SongPtr toModel() const;
};

struct SegmentLocalDto {
    std::int64_t id = 0;
    std::string description;
    std::string startAt;
    std::string endAt;
    std::vector<std::string> options;
    std::int64_t priority = 0;
    std::vector<SongLocalDto> songs;
    std::int64_t size = 0;
    double length = 0;
    std::vector<std::string> artists;
    bool dirtyAnalytics = false;

    static SegmentLocalDto fromModel(const Segment& segment);
    static SegmentLocalDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    SegmentPtr toModel() const;
};

struct RadioLocalDto {
    using KeyedTexts = std::vector<std::pair<std::string, std::string>>;

    std::int64_t id = 0;
    std::string rrule;
    std::string title;
    std::int64_t mixPercentage = 0;
    KeyedTexts titleTranslations;
    std::string description;
    KeyedTexts descriptionTranslation;
    std::string cover;
    std::vector<SegmentLocalDto> segments;
    std::int64_t removedCount = 0;

    static RadioLocalDto fromModel(const Radio& radio);
    static RadioLocalDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    RadioPtr toModel() const;
};

struct MixLocalDto {
    std::int64_t mixId = 0;
    std::string title;
    std::vector<RadioLocalDto> radios;

    static MixLocalDto fromModel(const Mix& mix);
    static MixLocalDto fromJson(const nlohmann::ordered_json& json);
    // Parses a stored text; throws nlohmann's parse error or JsonReadError.
    static MixLocalDto fromJsonText(const std::string& text);
    nlohmann::ordered_json toJson() const;
    std::string toJsonText() const;
    MixPtr toModel() const;
    // Throws std::out_of_range ("No element") for a mix stored without radios.
    SimpleMix toSimpleMix() const;
};

// The song paths of the first stored radio with this id, mixes searched in order; empty
// when no stored radio has it.
std::vector<std::string> findRadioSongs(const std::vector<MixLocalDto>& mixes,
                                        std::int64_t radioId);

}  // namespace melvora
