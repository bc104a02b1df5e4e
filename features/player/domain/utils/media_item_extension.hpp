#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.hpp"
#include "platform/media_session/media_item.hpp"

namespace melvora {

// Readers of a queue item's extras (see features/player/domain/entities/queue_item.hpp).
// The flags never fail: a missing flag, or one that is not a boolean, reads as false.

bool isSong(const MediaItem& item) noexcept;
bool isAdvert(const MediaItem& item) noexcept;
bool isSilence(const MediaItem& item) noexcept;
// "advert", else "silence", else "song", else "unknown type".
std::string type(const MediaItem& item);
// Throw std::runtime_error when the item carries no integer under the key.
std::int64_t segmentId(const MediaItem& item);
std::int64_t announcementId(const MediaItem& item);
// For a song " id: {id} Segment id: {segmentId} Title: {title}", else the title. Throws as
// segmentId for a song without one.
std::string songDescription(const MediaItem& item);
bool priority(const MediaItem& item) noexcept;
bool shouldInterrupt(const MediaItem& item) noexcept;
// The local minute a scheduled advert is due at; none for an item that records none.
std::optional<DateTime> dueAt(const MediaItem& item) noexcept;
// The zone an advert was queued for ("" for none); null for an item that records none.
const std::string* queuedForPlayer(const MediaItem& item) noexcept;

// Keeps only the adverts, in order.
void removeNonAdvertItems(std::vector<MediaItem>& items);
// The first item of each id, interrupting adverts before the others and within each group
// priority adverts first; items equal in both keep their relative order.
std::vector<MediaItem> orderByShouldInterruptAndPriority(const std::vector<MediaItem>& items);

}  // namespace melvora
