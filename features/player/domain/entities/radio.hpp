#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "features/player/domain/entities/segment.hpp"
#include "features/player/domain/entities/translations.hpp"

namespace melvora {

// A radio as a member of one mix: `rrule` and `mixPercentage` belong to that membership.
// Identity equality: compare pointers.
struct Radio {
    std::int64_t id = 0;
    // Empty, or exactly "FREQ=DAILY", means always scheduled.
    std::string rrule;
    std::string title;
    Translations titleTranslations;
    std::string description;
    Translations descriptionTranslations;
    std::string cover;  // also the picture of the radio's songs
    std::vector<SegmentPtr> segments;
    std::int64_t mixPercentage = 0;
    // Songs before the last sync minus songs now; 0 when unknown.
    std::int64_t removedCount = 0;
};

using RadioPtr = std::shared_ptr<Radio>;

}  // namespace melvora
