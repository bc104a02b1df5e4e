#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/date_time.hpp"

namespace melvora {

// One audio spot of an announcement. Two adverts are equal when their ids are.
struct Advert {
    std::int64_t id = 0;
    std::string path;  // URL of the audio file
    std::string name;
    std::string description;  // never absent: "" when the server sends none
    std::optional<DateTime> dateStart;
    std::optional<DateTime> dateEnd;

    // "Advert{id: 1, path: ..., name: ..., description: ..., dateStart: ..., dateEnd: ...}",
    // with "null" for a missing date.
    std::string toString() const;

    friend bool operator==(const Advert& a, const Advert& b) noexcept { return a.id == b.id; }
};

}  // namespace melvora
