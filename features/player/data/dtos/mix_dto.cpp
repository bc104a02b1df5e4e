/*
 * Converts the API's content answers between JSON and the DTO structs, in both directions.
 * fromJsonText parses the text and hands it to fromJson, which checks the outer object and lets
 * readList call the fromJson of each record under "data". One record that does not fit throws
 * through the whole chain, so a caller gets a complete answer or none. The toJson methods mirror
 * this through writeList, and write the defaults that stood in for null or absent members as
 * ordinary values. No state is shared between calls.
 */
#include "features/player/data/dtos/mix_dto.hpp"

#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

namespace {

// Returns a reference into `object`, which must outlive its use. A list of exactly 100000 items
// passes and one of 100001 throws; the callers reserve memory from the size only after this check.
const Json& boundedArray(const Json& object, std::string_view key) {
    const Json& list = json_read::array(object, key);
    if (list.size() > maxContentListLength) {
        throw JsonReadError("Member \"" + std::string(key) + "\" holds more than " +
                            std::to_string(maxContentListLength) + " items");
    }
    return list;
}

// Dto needs a static fromJson. The order of the list and repeated records are kept as they come,
// and an empty list gives an empty vector.
template <class Dto>
std::vector<Dto> readList(const Json& object, std::string_view key) {
    const Json& list = boundedArray(object, key);
    std::vector<Dto> items;
    items.reserve(list.size());
    for (const Json& item : list) {
        items.push_back(Dto::fromJson(item));
    }
    return items;
}

template <class Dto>
Json writeList(const std::vector<Dto>& items) {
    // Starts as an explicit array because a default Json is null: no items must give [], which
    // readList accepts again.
    Json list = Json::array();
    for (const auto& item : items) {
        list.push_back(item.toJson());
    }
    return list;
}

std::vector<std::int64_t> readIds(const Json& object, std::string_view key) {
    const Json& list = boundedArray(object, key);
    std::vector<std::int64_t> ids;
    ids.reserve(list.size());
    for (const Json& item : list) {
        // Fractions are cut, not rounded: 7.9 becomes 7 and -7.9 becomes -7.
        ids.push_back(json_read::toInteger(item, key));
    }
    return ids;
}

std::vector<std::string> readTexts(const Json& object, std::string_view key) {
    // Called for its length check alone; stringArray then looks the member up again and reads the
    // texts.
    boundedArray(object, key);
    return json_read::stringArray(object, key);
}

// Locale key to text; the server sends null for a missing translation.
KeyedTexts readTranslations(const Json& object, std::string_view key) {
    const Json& map = json_read::member(object, key);
    if (!map.is_object()) {
        throw JsonReadError("Member \"" + std::string(key) + "\" is not an object");
    }
    KeyedTexts texts;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->is_null()) {
            // {"es": "Hola", "en": null} gives ("es", "Hola") and ("en", ""): the locale key
            // stays, but a missing translation can no longer be told from an empty one.
            texts.emplace_back(it.key(), std::string());
        } else if (it->is_string()) {
            texts.emplace_back(it.key(), it->get<std::string>());
        } else {
            throw JsonReadError("Member \"" + std::string(key) + "\" is not an object of strings");
        }
    }
    return texts;
}

Json writeTranslations(const KeyedTexts& texts) {
    return jsonObjectOf(texts);
}

const Json& dataOf(const Json& json, std::string_view what) {
    return json_read::object(json, what);
}

}  // namespace

// Mixes

RadioMixDatumDto RadioMixDatumDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "radio entry");
    // The values fill the struct by position, so their order must follow the member declarations
    // in the header.
    return {json_read::integer(o, "radio_id"), json_read::optionalString(o, "rrule").value_or(""),
            json_read::optionalInteger(o, "mix_percentage").value_or(0)};
}

Json RadioMixDatumDto::toJson() const {
    return Json{{"radio_id", radioId}, {"rrule", rrule}, {"mix_percentage", mixPercentage}};
}

MixDatumDto MixDatumDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "mix");
    // The radios start empty and are filled below, since they sit one object deeper, as {"radios":
    // {"data": [...]}}; both levels must be there.
    MixDatumDto dto{json_read::integer(o, "id"), json_read::string(o, "title"), {}};
    const Json& radios = json_read::member(o, "radios");
    dto.radios = readList<RadioMixDatumDto>(json_read::object(radios, "radios"), "data");
    return dto;
}

Json MixDatumDto::toJson() const {
    return Json{{"id", id}, {"title", title}, {"radios", Json{{"data", writeList(radios)}}}};
}

MixDto MixDto::fromJson(const Json& json) {
    // The list must be wrapped in an object: a bare [...] is refused, while {"data": []} is a
    // valid answer without mixes.
    return {readList<MixDatumDto>(dataOf(json, "mixes answer"), "data")};
}

MixDto MixDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json MixDto::toJson() const {
    return Json{{"data", writeList(data)}};
}

// Radios

RadioDatumDto RadioDatumDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "radio");
    // Filled by position: title and description have the same type, as do the two translation
    // lists, so a swap would compile and mix up the texts unnoticed. The translations themselves
    // must be objects; only the texts inside them may be null.
    return {json_read::integer(o, "id"),
            json_read::string(o, "title"),
            readTranslations(o, "title_translations"),
            json_read::string(o, "description"),
            readTranslations(o, "description_translations"),
            json_read::string(o, "cover"),
            readIds(o, "segment_ids"),
            json_read::optionalInteger(o, "removed_count").value_or(0)};
}

Json RadioDatumDto::toJson() const {
    return Json{{"id", id},
                {"title", title},
                {"title_translations", writeTranslations(titleTranslations)},
                {"description", description},
                {"description_translations", writeTranslations(descriptionTranslations)},
                {"cover", cover},
                {"segment_ids", segmentIds},
                {"removed_count", removedCount}};
}

RadioDto RadioDto::fromJson(const Json& json) {
    return {readList<RadioDatumDto>(dataOf(json, "radios answer"), "data")};
}

RadioDto RadioDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json RadioDto::toJson() const {
    return Json{{"data", writeList(data)}};
}

// Segments

SegmentDatumDto SegmentDatumDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "segment");
    // Filled by member name, unlike the other records, so the lists that are skipped below simply
    // keep their empty default.
    SegmentDatumDto dto;
    dto.id = json_read::integer(o, "id");
    dto.description = json_read::string(o, "description");
    dto.startAt = json_read::optionalString(o, "start_at").value_or("");
    dto.endAt = json_read::optionalString(o, "end_at").value_or("");
    dto.priority = json_read::integer(o, "priority");
    // Only the whole "options" member may be left out. Once it is an object it must hold a "days"
    // array, so {"options": {}} is refused where {"options": null} is not.
    if (auto options = o.find("options"); options != o.end() && !options->is_null()) {
        dto.days = readTexts(json_read::object(*options, "options"), "days");
    }
    dto.songIds = readIds(o, "song_ids");
    dto.size = json_read::integer(o, "size");
    dto.length = json_read::real(o, "length");
    // readTexts insists on an array, so null and absent have to be sorted out before the call.
    if (auto artists = o.find("artists"); artists != o.end() && !artists->is_null()) {
        dto.artists = readTexts(o, "artists");
    }
    dto.dirtyAnalytics = json_read::optionalBoolean(o, "dirty_analytics").value_or(false);
    return dto;
}

Json SegmentDatumDto::toJson() const {
    // "options" is written even when the segment was read without it, as {"days": []}, which reads
    // back to the same empty list.
    return Json{{"id", id},
                {"description", description},
                {"start_at", startAt},
                {"end_at", endAt},
                {"priority", priority},
                {"options", Json{{"days", days}}},
                {"song_ids", songIds},
                {"size", size},
                {"length", length},
                {"artists", artists},
                {"dirty_analytics", dirtyAnalytics}};
}

SegmentDto SegmentDto::fromJson(const Json& json) {
    return {readList<SegmentDatumDto>(dataOf(json, "segments answer"), "data")};
}

SegmentDto SegmentDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json SegmentDto::toJson() const {
    return Json{{"data", writeList(data)}};
}

// Songs

SongMetadataDto SongMetadataDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "metadata");
    // All four members are strings filled by position; keep this order equal to the struct's.
    return {json_read::optionalString(o, "artist").value_or(""),
            json_read::optionalString(o, "title").value_or(""),
            json_read::optionalString(o, "album").value_or(""),
            json_read::optionalString(o, "album_photo_url").value_or("")};
}

Json SongMetadataDto::toJson() const {
    return Json{
        {"artist", artist}, {"title", title}, {"album", album}, {"album_photo_url", albumPhotoUrl}};
}

SongDatumDto SongDatumDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "song");
    // The "metadata" object is required although each member in it may be null: {"metadata": {}}
    // gives four empty texts, {"metadata": null} throws. Size and length are both integers filled
    // by position, so a swap would go unnoticed by the compiler.
    return {json_read::integer(o, "id"), json_read::string(o, "path"),
            json_read::integer(o, "size"), json_read::integer(o, "length"),
            SongMetadataDto::fromJson(json_read::member(o, "metadata"))};
}

Json SongDatumDto::toJson() const {
    return Json{{"id", id},
                {"path", path},
                {"size", size},
                {"length", length},
                {"metadata", metadata.toJson()}};
}

SongDto SongDto::fromJson(const Json& json) {
    return {readList<SongDatumDto>(dataOf(json, "songs answer"), "data")};
}

SongDto SongDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json SongDto::toJson() const {
    return Json{{"data", writeList(data)}};
}

}  // namespace melvora
