/*
 * Builds a segment, copies it for use as a working list, and turns its start and end texts into
 * times. Both times are placed on the same fixed day, so they can be compared as times of day, and
 * each is parsed on first request and then kept.
 */
#include "features/player/domain/entities/segment.hpp"

namespace melvora {

Segment::Segment(std::int64_t id, std::string description, std::string startAt, std::string endAt,
                 std::vector<std::string> options, std::int64_t priority,
                 std::vector<SongPtr> songs, std::int64_t size, double length,
                 std::vector<std::string> artists, bool dirtyAnalytics)
    : id(id),
      description(std::move(description)),
      startAt(std::move(startAt)),
      endAt(std::move(endAt)),
      options(std::move(options)),
      priority(priority),
      songs(std::move(songs)),
      size(size),
      length(length),
      artists(std::move(artists)),
      dirtyAnalytics(dirtyAnalytics) {}

// The new object starts without the parsed times and works them out again when asked.
std::shared_ptr<Segment> Segment::deepCopy() const {
    std::vector<SongPtr> copies;
    copies.reserve(songs.size());
    for (const auto& song : songs) {
        copies.push_back(song->deepCopy());
    }
    return std::make_shared<Segment>(id, description, startAt, endAt, options, priority,
                                     std::move(copies), size, length, artists, dirtyAnalytics);
}

DateTime Segment::beginsAt() const {
    if (!beginsAt_) {
        // Rebuilt from the fields to drop the seconds: "08:30:45" begins at 08:30:00. A failed
        // parse stores nothing, so the next call throws again.
        const DateTime::Fields t = DateTime::parse("1970-01-01 " + startAt).fields();
        beginsAt_ = DateTime::local(t.year, t.month, t.day, t.hour, t.minute);
    }
    return *beginsAt_;
}

DateTime Segment::finishAt() const {
    if (!finishAt_) {
        finishAt_ = DateTime::parse("1970-01-01 " + endAt);
    }
    return *finishAt_;
}

}  // namespace melvora
