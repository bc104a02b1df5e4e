#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/player/domain/entities/mix.hpp"

namespace melvora {

// Read-only walks over a mix: radios in order, their segments in order, their songs in
// order.

// A segment listed in two radios appears twice.
std::vector<SegmentPtr> allSegments(const Mix& mix);
std::int64_t totalSongs(const Mix& mix);
// Total song length in hours, rounded up to a whole hour.
std::int64_t totalHours(const Mix& mix);
// Duplicates kept.
std::vector<std::string> allSongUrls(const Mix& mix);
std::vector<std::string> allSongUrls(const Radio& radio);
std::vector<std::string> allSongUrls(const std::vector<MixPtr>& mixes);
// False when no id is given.
bool containsSong(const Mix& mix, std::optional<std::int64_t> songId);
// Throws std::runtime_error("Song not found").
SongPtr findSong(const Mix& mix, std::int64_t songId, std::int64_t segmentId);
// The radio holding this very segment object (not an equal copy).
std::optional<std::int64_t> findRadioId(const Mix& mix, const Segment& segment);
// The multi-line description written to the sync log.
std::string toStringContent(const Mix& mix);

}  // namespace melvora
