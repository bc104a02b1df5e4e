/*
 * Converts mixes between three forms: the domain entities, plain nested DTO structs, and the JSON
 * that is stored as text. Saving runs fromModel and then toJson; loading runs fromJson and then
 * toModel, and each level hands its children to the DTO one level down, from mix to radio,
 * segment, song and metadata. The JSON keys are spelled out by hand in both directions, so the
 * reader and the writer of a type must agree on each key for stored text to load again. DTOs are
 * filled by position in braces, which ties those lists to the declaration order of the struct
 * members.
 */
#include "features/player/data/dtos/mix_local_dto.hpp"

#include <stdexcept>

#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

namespace {

// Builds one Dto per array element, in stored order. An element that fails throws out of the loop,
// so no partly read list is returned: a bad third song fails its segment, and with it the radio
// and the mix.
template <class Dto>
std::vector<Dto> readList(const Json& object, std::string_view key) {
    std::vector<Dto> items;
    for (const Json& item : json_read::array(object, key)) {
        items.push_back(Dto::fromJson(item));
    }
    return items;
}

template <class Dto>
Json writeList(const std::vector<Dto>& items) {
    // Starting from an explicit array makes an empty vector come out as [] instead of null, which
    // the reader would refuse.
    Json list = Json::array();
    for (const auto& item : items) {
        list.push_back(item.toJson());
    }
    return list;
}

// Turns the key and text pairs into one JSON object, the shape that json_read::stringMap reads
// back in RadioLocalDto::fromJson.
Json writeKeyed(const RadioLocalDto::KeyedTexts& keyed) {
    return jsonObjectOf(keyed);
}

}  // namespace

// Song metadata

SongMetadataLocalDto SongMetadataLocalDto::fromModel(const SongMetadata& m) {
    // All four members are strings, so two swapped values here would still compile and store a
    // title as an artist.
    return {m.artist, m.title, m.album, m.albumPhotoUrl};
}

SongMetadataLocalDto SongMetadataLocalDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "metadata");
    return {json_read::string(o, "artist"), json_read::string(o, "title"),
            json_read::string(o, "album"), json_read::string(o, "album_photo_url")};
}

Json SongMetadataLocalDto::toJson() const {
    return Json{
        {"artist", artist}, {"title", title}, {"album", album}, {"album_photo_url", albumPhotoUrl}};
}

// Creates a new metadata object on each call, so songs with equal metadata do not share one after
// loading.
std::shared_ptr<const SongMetadata> SongMetadataLocalDto::toModel() const {
    return std::make_shared<const SongMetadata>(SongMetadata{artist, title, album, albumPhotoUrl});
}

// Song

SongLocalDto SongLocalDto::fromModel(const Song& song) {
    // The metadata pointer is dereferenced without a test: a song passed in here must carry
    // metadata.
    return {song.id,     song.path,      song.size,
            song.length, song.segmentId, SongMetadataLocalDto::fromModel(*song.metadata)};
}

SongLocalDto SongLocalDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "song");
    return {json_read::integer(o, "id"),
            json_read::string(o, "path"),
            json_read::integer(o, "size"),
            json_read::integer(o, "length"),
            json_read::integer(o, "segment_id"),
            SongMetadataLocalDto::fromJson(json_read::member(o, "metadata"))};
}

Json SongLocalDto::toJson() const {
    return Json{{"id", id},
                {"path", path},
                {"size", size},
                {"length", length},
                {"segment_id", segmentId},
                {"metadata", metadata.toJson()}};
}

SongPtr SongLocalDto::toModel() const {
    // The entity's constructor takes the metadata before the segment id, the reverse of the member
    // order of this DTO.
    return std::make_shared<Song>(id, path, size, length, metadata.toModel(), segmentId);
}

// Segment

SegmentLocalDto SegmentLocalDto::fromModel(const Segment& s) {
    // The empty braces hold the place of songs, the seventh member, which the loop below fills.
    // Leaving them out would shift size, length and artists by one place.
    SegmentLocalDto dto{s.id, s.description, s.startAt, s.endAt,   s.options,       s.priority,
                        {},   s.size,        s.length,  s.artists, s.dirtyAnalytics};
    for (const auto& song : s.songs) {
        dto.songs.push_back(SongLocalDto::fromModel(*song));
    }
    return dto;
}

SegmentLocalDto SegmentLocalDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "segment");
    // A braced list is evaluated from left to right, so the first missing or mistyped member in
    // this order is the one that throws. The segment's length is read as a real number, unlike the
    // integer length of a song.
    return {json_read::integer(o, "id"),
            json_read::string(o, "description"),
            json_read::string(o, "start_at"),
            json_read::string(o, "end_at"),
            json_read::stringArray(o, "options"),
            json_read::integer(o, "priority"),
            readList<SongLocalDto>(o, "song_local_dtos"),
            json_read::integer(o, "size"),
            json_read::real(o, "length"),
            json_read::stringArray(o, "artists"),
            json_read::boolean(o, "dirty_analytics")};
}

Json SegmentLocalDto::toJson() const {
    return Json{{"id", id},
                {"description", description},
                {"start_at", startAt},
                {"end_at", endAt},
                {"options", options},
                {"priority", priority},
                {"song_local_dtos", writeList(songs)},
                {"size", size},
                {"length", length},
                {"artists", artists},
                {"dirty_analytics", dirtyAnalytics}};
}

SegmentPtr SegmentLocalDto::toModel() const {
    std::vector<SongPtr> models;
    models.reserve(songs.size());
    for (const auto& song : songs) {
        models.push_back(song.toModel());
    }
    // The song list is local and can be moved. The other members are passed as they are, so this
    // DTO stays whole and can be converted again.
    return std::make_shared<Segment>(id, description, startAt, endAt, options, priority,
                                     std::move(models), size, length, artists, dirtyAnalytics);
}

// Radio

RadioLocalDto RadioLocalDto::fromModel(const Radio& r) {
    // Filled by position; the empty braces before removedCount stand for segments, which the loop
    // below fills. toKeyed flattens the translations into the pairs that fromKeyed takes back in
    // toModel.
    RadioLocalDto dto{r.id,
                      r.rrule,
                      r.title,
                      r.mixPercentage,
                      r.titleTranslations.toKeyed(),
                      r.description,
                      r.descriptionTranslations.toKeyed(),
                      r.cover,
                      {},
                      r.removedCount};
    for (const auto& segment : r.segments) {
        dto.segments.push_back(SegmentLocalDto::fromModel(*segment));
    }
    return dto;
}

RadioLocalDto RadioLocalDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "radio");
    // The two translation keys differ in form: title_translations is plural,
    // description_translation is singular. toJson writes the same spellings, so changing one side
    // alone would make stored radios unreadable.
    return {json_read::integer(o, "id"),
            json_read::string(o, "rrule"),
            json_read::string(o, "title"),
            json_read::integer(o, "mix_percentage"),
            json_read::stringMap(o, "title_translations"),
            json_read::string(o, "description"),
            json_read::stringMap(o, "description_translation"),
            json_read::string(o, "cover"),
            readList<SegmentLocalDto>(o, "segment_local_dtos"),
            json_read::integer(o, "removed_count")};
}

Json RadioLocalDto::toJson() const {
    return Json{{"id", id},
                {"rrule", rrule},
                {"title", title},
                {"mix_percentage", mixPercentage},
                {"title_translations", writeKeyed(titleTranslations)},
                {"description", description},
                {"description_translation", writeKeyed(descriptionTranslation)},
                {"cover", cover},
                {"segment_local_dtos", writeList(segments)},
                {"removed_count", removedCount}};
}

RadioPtr RadioLocalDto::toModel() const {
    // The radio is created empty and assigned member by member, so a member added to the entity
    // keeps its default here until a line for it is added.
    auto radio = std::make_shared<Radio>();
    radio->id = id;
    radio->rrule = rrule;
    radio->title = title;
    radio->titleTranslations = Translations::fromKeyed(titleTranslations);
    radio->description = description;
    radio->descriptionTranslations = Translations::fromKeyed(descriptionTranslation);
    radio->cover = cover;
    for (const auto& segment : segments) {
        radio->segments.push_back(segment.toModel());
    }
    radio->mixPercentage = mixPercentage;
    radio->removedCount = removedCount;
    return radio;
}

// Mix

MixLocalDto MixLocalDto::fromModel(const Mix& mix) {
    MixLocalDto dto{mix.id, mix.title, {}};
    for (const auto& radio : mix.radios) {
        dto.radios.push_back(RadioLocalDto::fromModel(*radio));
    }
    return dto;
}

MixLocalDto MixLocalDto::fromJson(const Json& json) {
    const Json& o = json_read::object(json, "mix");
    // A mix keeps its id under mix_id, while radios, segments and songs use id.
    return {json_read::integer(o, "mix_id"), json_read::string(o, "title"),
            readList<RadioLocalDto>(o, "radio_local_dtos")};
}

MixLocalDto MixLocalDto::fromJsonText(const std::string& text) {
    // Text that is not JSON fails in parseJson, before any member is looked at; valid JSON of the
    // wrong shape fails in fromJson.
    return fromJson(parseJson(text));
}

Json MixLocalDto::toJson() const {
    return Json{{"mix_id", mixId}, {"title", title}, {"radio_local_dtos", writeList(radios)}};
}

std::string MixLocalDto::toJsonText() const {
    return dumpJson(toJson());
}

// Rebuilds the tree from new objects at each level, so the result shares no radio, segment or song
// with the entity that was once given to fromModel.
MixPtr MixLocalDto::toModel() const {
    auto mix = std::make_shared<Mix>();
    mix->id = mixId;
    mix->title = title;
    for (const auto& radio : radios) {
        mix->radios.push_back(radio.toModel());
    }
    return mix;
}

SimpleMix MixLocalDto::toSimpleMix() const {
    // The cover comes from the first radio in stored order, so the list must be tested first:
    // front() on an empty vector is undefined behaviour.
    if (radios.empty()) {
        throw std::out_of_range("No element");
    }
    return SimpleMix{mixId, title, radios.front().cover};
}

std::vector<std::string> findRadioSongs(const std::vector<MixLocalDto>& mixes,
                                        std::int64_t radioId) {
    for (const auto& mix : mixes) {
        for (const auto& radio : mix.radios) {
            if (radio.id != radioId) {
                continue;
            }
            // Paths are gathered segment by segment: a segment with a and b followed by one with b
            // and c gives a, b, b, c. Repeats are kept.
            std::vector<std::string> paths;
            for (const auto& segment : radio.segments) {
                for (const auto& song : segment.songs) {
                    paths.push_back(song.path);
                }
            }
            // Returns even when the radio has no songs, so a later mix with the same radio id is
            // not looked at. The caller cannot tell such a radio from an unknown id.
            return paths;
        }
    }
    return {};
}

}  // namespace melvora
