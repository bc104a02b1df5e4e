/*
 * Builds content trees for tests from the leaves up: songs go into a segment, segments into a
 * radio, radios into a mix. Titles, artists and addresses are derived from the ids, so a test can
 * predict them. Pointers are stored as given, so one segment placed in two radios remains a single
 * object.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/player/domain/entities/mix.hpp"

namespace melvora::testing {

// An empty path means one built from the id: song 5 gets a path ending in songs/5.mp3 and a size
// of 1005. Two calls with the same id give separate objects with equal contents.
inline SongPtr makeSong(std::int64_t id, std::int64_t segmentId, std::int64_t length = 180,
                        std::string path = {}) {
    if (path.empty()) {
        path = "https://cdn.example/songs/" + std::to_string(id) + ".mp3";
    }
    // Any size will do; computed without overflow so that any id can be given.
    const auto size = static_cast<std::int64_t>(static_cast<std::uint64_t>(id) + 1000);
    return std::make_shared<Song>(id, path, size, length,
                                  std::make_shared<const SongMetadata>(SongMetadata{
                                      "Artist " + std::to_string(id), "Title " + std::to_string(id),
                                      "Album", "https://cdn.example/cover.png"}),
                                  segmentId);
}

// `count` songs of a segment, with ids from `firstId` (by default segmentId × 1000) on.
inline std::vector<SongPtr> makeSongs(std::int64_t segmentId, int count,
                                      std::optional<std::int64_t> firstId = std::nullopt) {
    // Segment 7 with a count of 3 gives ids 7000, 7001 and 7002, so default ids of neighbouring
    // segments stay apart up to 1000 songs each. An explicit firstId of 0 is honoured, since only
    // a missing value selects the default.
    const std::int64_t first = firstId.value_or(segmentId * 1000);
    std::vector<SongPtr> songs;
    for (int i = 0; i < count; ++i) {
        songs.push_back(makeSong(first + i, segmentId));
    }
    return songs;
}

// The times are stored as text without a check here, so a test can build a segment with malformed
// times and see the error when they are read.
inline SegmentPtr makeSegment(std::int64_t id, std::vector<SongPtr> songs,
                              std::string startAt = "08:00", std::string endAt = "20:00",
                              std::vector<std::string> options = {}, std::int64_t priority = 1) {
    return std::make_shared<Segment>(id, "Segment " + std::to_string(id), std::move(startAt),
                                     std::move(endAt), std::move(options), priority,
                                     std::move(songs), 10, 3600.0,
                                     std::vector<std::string>{"A", "B"}, false);
}

// The defaults give a daily rule and a full mix percentage, so a test names these only when they
// matter to it.
inline RadioPtr makeRadio(std::int64_t id, std::vector<SegmentPtr> segments,
                          std::int64_t mixPercentage = 100, std::string rrule = "FREQ=DAILY") {
    auto radio = std::make_shared<Radio>();
    radio->id = id;
    radio->rrule = std::move(rrule);
    radio->title = "Radio " + std::to_string(id);
    radio->description = "About radio " + std::to_string(id);
    radio->cover = "https://cdn.example/radio" + std::to_string(id) + ".png";
    radio->segments = std::move(segments);
    radio->mixPercentage = mixPercentage;
    return radio;
}

inline MixPtr makeMix(std::int64_t id, std::vector<RadioPtr> radios) {
    auto mix = std::make_shared<Mix>();
    mix->id = id;
    mix->title = "Mix " + std::to_string(id);
    mix->radios = std::move(radios);
    return mix;
}

}  // namespace melvora::testing
