/*
 * Reads typed values out of a queue item's extras and filters and orders queued items by them. The
 * boolean readers go through flag, which turns an absent value into false, while the two id
 * readers go through requiredInteger, which throws instead. The kind of an item, its description
 * and the two list functions are built on these readers, so a change to how a value is read
 * belongs in its reader alone.
 */
#include "features/player/domain/utils/media_item_extension.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "features/player/domain/entities/queue_item.hpp"

namespace melvora {

namespace {

bool flag(const MediaItem& item, const char* key) noexcept {
    const bool* value = item.extra<bool>(key);
    return value && *value;
}

std::int64_t requiredInteger(const MediaItem& item, const char* key) {
    if (const std::int64_t* value = item.extra<std::int64_t>(key)) {
        return *value;
    }
    throw std::runtime_error("The queue item " + item.id + " has no integer \"" + key + "\"");
}

}  // namespace

bool isSong(const MediaItem& item) noexcept {
    return flag(item, queue_item_key::isSong);
}

bool isAdvert(const MediaItem& item) noexcept {
    return flag(item, queue_item_key::advert);
}

bool isSilence(const MediaItem& item) noexcept {
    return flag(item, queue_item_key::silence);
}

std::string type(const MediaItem& item) {
    // The first match wins, so an item flagged both advert and song is reported as "advert".
    if (isAdvert(item)) {
        return "advert";
    }
    if (isSilence(item)) {
        return "silence";
    }
    if (isSong(item)) {
        return "song";
    }
    return "unknown type";
}

std::int64_t segmentId(const MediaItem& item) {
    return requiredInteger(item, queue_item_key::segmentId);
}

std::int64_t announcementId(const MediaItem& item) {
    return requiredInteger(item, queue_item_key::announcementId);
}

std::string songDescription(const MediaItem& item) {
    if (!isSong(item)) {
        return item.title;
    }
    return " id: " + item.id + " Segment id: " + std::to_string(segmentId(item)) +
           " Title: " + item.title;
}

bool priority(const MediaItem& item) noexcept {
    return flag(item, queue_item_key::priorityAdvert);
}

bool shouldInterrupt(const MediaItem& item) noexcept {
    return flag(item, queue_item_key::interrupt);
}

std::optional<DateTime> dueAt(const MediaItem& item) noexcept {
    const std::int64_t* micros = item.extra<std::int64_t>(queue_item_key::dueAt);
    // A stored 0 still counts as a time, the epoch itself; only an absent integer gives none.
    if (!micros) {
        return std::nullopt;
    }
    return DateTime::fromMicrosecondsSinceEpoch(*micros);
}

const std::string* queuedForPlayer(const MediaItem& item) noexcept {
    return item.extra<std::string>(queue_item_key::playerId);
}

void removeNonAdvertItems(std::vector<MediaItem>& items) {
    std::erase_if(items, [](const MediaItem& item) { return !isAdvert(item); });
}

std::vector<MediaItem> orderByShouldInterruptAndPriority(const std::vector<MediaItem>& items) {
    std::vector<MediaItem> ordered;
    std::unordered_set<std::string> seen;
    for (const MediaItem& item : items) {
        // Repeats are dropped before the sort, so the first item of an id stays even when a later
        // one ranks higher: a waiting item followed by an interrupting one with the same id leaves
        // the waiting one.
        if (seen.insert(item.id).second) {
            ordered.push_back(item);
        }
    }
    // 0 interrupting with priority, 1 interrupting, 2 waiting with priority, 3 waiting.
    const auto rank = [](const MediaItem& item) {
        // Interrupting weighs 2 and priority 1, so interrupting without priority (0 + 1 = 1) still
        // comes before waiting with priority (2 + 0 = 2).
        return (shouldInterrupt(item) ? 0 : 2) + (priority(item) ? 0 : 1);
    };
    // The sort has to be stable, because items of equal rank must keep the order in which they
    // were queued.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&rank](const MediaItem& a, const MediaItem& b) { return rank(a) < rank(b); });
    return ordered;
}

}  // namespace melvora
