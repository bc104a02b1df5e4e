#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/player/domain/entities/song.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// A daily time window of a radio with its pool of songs; no songs means silence during the
// window. A start later than the end crosses midnight. Identity equality: compare pointers.
class Segment {
public:
    Segment(std::int64_t id, std::string description, std::string startAt, std::string endAt,
            std::vector<std::string> options, std::int64_t priority, std::vector<SongPtr> songs,
            std::int64_t size, double length, std::vector<std::string> artists,
            bool dirtyAnalytics);
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    const std::int64_t id;
    const std::string description;
    const std::string startAt;  // "08", "08:30", "08:30:00"...; may be empty
    const std::string endAt;
    const std::vector<std::string> options;  // weekday codes; empty means every day
    const std::int64_t priority;
    // Mutable: the predictor's working copies take songs out of it.
    std::vector<SongPtr> songs;
    // Carried as the server sends them; the player does not interpret them.
    const std::int64_t size;
    const double length;
    const std::vector<std::string> artists;
    const bool dirtyAnalytics;

    // Same scalars, new lists, and a deep copy of each song.
    std::shared_ptr<Segment> deepCopy() const;

    // Start of the window on 1 January 1970, local time, to the minute; end of the window
    // to the second. Throw std::invalid_argument for an empty or malformed time.
    // Worked out once: they are asked for on every pick.
    DateTime beginsAt() const;
    DateTime finishAt() const;

private:
    mutable std::optional<DateTime> beginsAt_;
    mutable std::optional<DateTime> finishAt_;
};

using SegmentPtr = std::shared_ptr<Segment>;

}  // namespace melvora
