#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/advertisements/domain/entities/advert.hpp"
#include "platform/date_time.hpp"
#include "platform/media_session/media_item.hpp"

namespace melvora {

// One advert due at one minute of today. Equal when the minute, the advert's id, both
// flags and the announcement id are equal.
struct ScheduledAdvert {
    Advert advert;
    DateTime dateTime;  // local, cut to the minute
    bool shouldInterrupt = true;
    bool priority = false;
    std::int64_t announcementId = 0;

    // "ScheduledAdvert{advert: Advert{...}, dateTime: ..., shouldInterrupt: true,
    // priority: false}".
    std::string toString() const;
    // The advert's queue item, with the minute it is due at ("dueAt").
    MediaItem mediaItem() const;

    friend bool operator==(const ScheduledAdvert& a, const ScheduledAdvert& b) noexcept {
        return a.dateTime == b.dateTime && a.advert.id == b.advert.id && a.priority == b.priority &&
               a.shouldInterrupt == b.shouldInterrupt && a.announcementId == b.announcementId;
    }
};

using ScheduledAdverts = std::vector<ScheduledAdvert>;

// Sorts in place by minute, earliest first (stable).
void sortByTimeAscending(ScheduledAdverts& adverts);
// The first of equal entries only, interrupting adverts before waiting ones and within each
// group priority adverts first; entries equal in both keep their relative order.
ScheduledAdverts orderByShouldInterruptAndPriority(const ScheduledAdverts& adverts);
// At least one entry interrupts.
bool shouldInterrupt(const ScheduledAdverts& adverts) noexcept;
// The entries' queue items, in order.
std::vector<MediaItem> toMediaItemList(const ScheduledAdverts& adverts);

}  // namespace melvora
