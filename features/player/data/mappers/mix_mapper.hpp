#pragma once

#include <vector>

#include "features/player/data/dtos/mix_dto.hpp"
#include "features/player/domain/entities/mix.hpp"

namespace melvora {

// Joins the flat lists of one content sync into the entity tree. Every reference resolves
// to the first record with that id; records that no mix reaches are ignored.
class MixMapper {
public:
    MixMapper(MixDto mixes, std::vector<RadioDatumDto> radios,
              std::vector<SegmentDatumDto> segments, std::vector<SongDatumDto> songs);

    // The mixes in answer order. A mix that names a radio, segment or song that was not
    // delivered, or that fails to build for any other reason, is left out and logged.
    // Throws only std::bad_alloc.
    std::vector<MixPtr> fromDto() const;

private:
    MixDto mixes_;
    std::vector<RadioDatumDto> radios_;
    std::vector<SegmentDatumDto> segments_;
    std::vector<SongDatumDto> songs_;
};

}  // namespace melvora
