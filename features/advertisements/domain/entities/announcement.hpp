#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/advertisements/domain/entities/advert.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// The server's schedule for a group of adverts. Equal when all nine fields are equal
// (adverts compare by id, date-times by instant and kind).
struct Announcement {
    std::int64_t id = 0;
    std::string name;
    std::string rrule;             // recurrence rule text, parsed only when scheduling
    std::vector<DateTime> exdate;  // days without the announcement
    std::string type;              // "other" in any letter case waits for the song's end
    bool priority = false;
    DateTime createdAt;
    DateTime updatedAt;
    std::vector<Advert> adverts;

    friend bool operator==(const Announcement&, const Announcement&) = default;
};

}  // namespace melvora
