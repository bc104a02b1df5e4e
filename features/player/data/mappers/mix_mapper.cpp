/*
 * Turns the flat records of one sync into a tree of mixes, radios, segments and songs. Each call
 * of fromDto sets up a Builder that indexes the records by id, then walks every mix record
 * downwards, resolving ids through lookUp as it goes. The indexes hold pointers into the vectors
 * that MixMapper owns, so those must neither change nor go away while a Builder is in use. An id
 * that cannot be resolved throws out of the walk and costs the mix concerned, not the whole list.
 */
#include "features/player/data/mappers/mix_mapper.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

// First record of each id: a linear search per reference would cost songs × songs.
template <class Record>
std::unordered_map<std::int64_t, const Record*> firstById(const std::vector<Record>& records) {
    std::unordered_map<std::int64_t, const Record*> index;
    index.reserve(records.size());
    for (const auto& record : records) {
        // emplace leaves an existing key alone, which is what makes the first of several records
        // with one id win.
        index.emplace(record.id, &record);
    }
    return index;
}

template <class Record>
const Record& lookUp(const std::unordered_map<std::int64_t, const Record*>& index, std::int64_t id,
                     const char* kind) {
    // Throws instead of returning null, so an unresolved id aborts the mix being built and the
    // message in fromDto's log names the record kind and id.
    auto it = index.find(id);
    if (it == index.end()) {
        throw std::out_of_range(std::string("No ") + kind + " with id " + std::to_string(id));
    }
    return *it->second;
}

class Builder {
public:
    Builder(const std::vector<RadioDatumDto>& radios, const std::vector<SegmentDatumDto>& segments,
            const std::vector<SongDatumDto>& songs)
        : radios_(firstById(radios)), segments_(firstById(segments)), songs_(firstById(songs)) {
        // A segment shared by radios shows the cover of the first radio that lists it.
        for (const auto& radio : radios) {
            for (std::int64_t segmentId : radio.segmentIds) {
                // Goes by the order of the delivered radios, not of the mix: with radios A and B
                // both listing segment 7, A's cover stays even in a mix that holds just B.
                covers_.emplace(segmentId, &radio.cover);
            }
        }
    }

    MixPtr mix(const MixDatumDto& record) {
        auto mix = std::make_shared<Mix>();
        mix->id = record.id;
        mix->title = record.title;
        mix->radios.reserve(record.radios.size());
        for (const auto& entry : record.radios) {
            mix->radios.push_back(radio(entry));
        }
        return mix;
    }

private:
    // Builds a new Radio per mix entry, since rrule and mixPercentage come from the entry while
    // the rest comes from the shared record. Two mixes naming one radio thus get separate objects.
    RadioPtr radio(const RadioMixDatumDto& entry) {
        const RadioDatumDto& record = lookUp(radios_, entry.radioId, "radio");
        auto radio = std::make_shared<Radio>();
        radio->id = record.id;
        radio->rrule = entry.rrule;
        radio->title = record.title;
        radio->titleTranslations = Translations::fromKeyed(record.titleTranslations);
        radio->description = record.description;
        radio->descriptionTranslations = Translations::fromKeyed(record.descriptionTranslations);
        radio->cover = record.cover;
        radio->segments.reserve(record.segmentIds.size());
        for (std::int64_t segmentId : record.segmentIds) {
            radio->segments.push_back(segment(segmentId));
        }
        radio->mixPercentage = entry.mixPercentage;
        radio->removedCount = record.removedCount;
        return radio;
    }

    SegmentPtr segment(std::int64_t id) {
        const SegmentDatumDto& record = lookUp(segments_, id, "segment");
        // Reached through a radio that lists it, so a cover is always there.
        const std::string& cover = *covers_.at(record.id);
        std::vector<SongPtr> songs;
        songs.reserve(record.songIds.size());
        for (std::int64_t songId : record.songIds) {
            const SongDatumDto& song = lookUp(songs_, songId, "song");
            const auto& m = song.metadata;
            // The segment id and cover are part of the song, so a song listed by two segments
            // becomes two Song objects, each with its own segment's values.
            songs.push_back(
                std::make_shared<const Song>(song.id, song.path, song.size, song.length,
                                             std::make_shared<const SongMetadata>(
                                                 SongMetadata{m.artist, m.title, m.album, cover}),
                                             record.id));
        }
        return std::make_shared<Segment>(record.id, record.description, record.startAt,
                                         record.endAt, record.days, record.priority,
                                         std::move(songs), record.size, record.length,
                                         record.artists, record.dirtyAnalytics);
    }

    std::unordered_map<std::int64_t, const RadioDatumDto*> radios_;
    std::unordered_map<std::int64_t, const SegmentDatumDto*> segments_;
    std::unordered_map<std::int64_t, const SongDatumDto*> songs_;
    std::unordered_map<std::int64_t, const std::string*> covers_;
};

}  // namespace

MixMapper::MixMapper(MixDto mixes, std::vector<RadioDatumDto> radios,
                     std::vector<SegmentDatumDto> segments, std::vector<SongDatumDto> songs)
    : mixes_(std::move(mixes)),
      radios_(std::move(radios)),
      segments_(std::move(segments)),
      songs_(std::move(songs)) {}

std::vector<MixPtr> MixMapper::fromDto() const {
    Builder builder(radios_, segments_, songs_);
    std::vector<MixPtr> built;
    for (const auto& record : mixes_.data) {
        try {
            built.push_back(builder.mix(record));
        } catch (const std::bad_alloc&) {
            // Running out of memory is no fault of a single record, so it leaves the loop instead
            // of being logged as one bad mix.
            throw;
        } catch (...) {
            logger("There was an error mapping the list of mixes: " + std::to_string(record.id) +
                       ", " + errorText(std::current_exception()),
                   LogLevel::error);
        }
    }
    return built;
}

}  // namespace melvora
