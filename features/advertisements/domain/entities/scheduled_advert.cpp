/*
 * Helpers for the timetable of scheduled adverts: ordering by time, choosing the playing order
 * within a group of due adverts, and turning entries into queue items. The two orderings differ in
 * use: one sorts the given list in place, the other leaves its input alone and returns a new list
 * without duplicates.
 */
#include "features/advertisements/domain/entities/scheduled_advert.hpp"

#include <algorithm>

#include "features/player/domain/entities/queue_item.hpp"

namespace melvora {

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string ScheduledAdvert::toString() const {
    return "ScheduledAdvert{advert: " + advert.toString() + ", dateTime: " + dateTime.toString() +
           ", shouldInterrupt: " + boolText(shouldInterrupt) + ", priority: " + boolText(priority) +
           "}";
}

MediaItem ScheduledAdvert::mediaItem() const {
    MediaItem item = toMediaItem(advert, announcementId, priority, shouldInterrupt);
    // The time is stored as a number of microseconds, so entries one minute apart differ by
    // 60,000,000.
    item.extras.emplace(queue_item_key::dueAt, dateTime.microsecondsSinceEpoch());
    return item;
}

void sortByTimeAscending(ScheduledAdverts& adverts) {
    std::stable_sort(adverts.begin(), adverts.end(),
                     [](const ScheduledAdvert& a, const ScheduledAdvert& b) {
                         return a.dateTime.isBefore(b.dateTime);
                     });
}

ScheduledAdverts orderByShouldInterruptAndPriority(const ScheduledAdverts& adverts) {
    ScheduledAdverts ordered;
    ordered.reserve(adverts.size());
    for (const ScheduledAdvert& advert : adverts) {
        // Equality includes the announcement id, so the same advert due in the same minute through
        // two announcements stays twice. The scan is quadratic in the list's length.
        if (std::find(ordered.begin(), ordered.end(), advert) == ordered.end()) {
            ordered.push_back(advert);
        }
    }
    // 0 interrupting with priority, 1 interrupting, 2 waiting with priority, 3 waiting.
    const auto rank = [](const ScheduledAdvert& a) {
        // Interrupting weighs more than priority: an interrupting advert without priority gets 0 +
        // 1 = 1 and still precedes a waiting one with priority, 2 + 0 = 2.
        return (a.shouldInterrupt ? 0 : 2) + (a.priority ? 0 : 1);
    };
    // The minute is not part of the rank, so a list that spans several minutes does not stay in
    // time order.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [&rank](const ScheduledAdvert& a, const ScheduledAdvert& b) { return rank(a) < rank(b); });
    return ordered;
}

bool shouldInterrupt(const ScheduledAdverts& adverts) noexcept {
    // An empty list gives false.
    return std::any_of(adverts.begin(), adverts.end(),
                       [](const ScheduledAdvert& a) { return a.shouldInterrupt; });
}

std::vector<MediaItem> toMediaItemList(const ScheduledAdverts& adverts) {
    std::vector<MediaItem> items;
    items.reserve(adverts.size());
    for (const ScheduledAdvert& advert : adverts) {
        items.push_back(advert.mediaItem());
    }
    return items;
}

}  // namespace melvora
