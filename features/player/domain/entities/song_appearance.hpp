#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melvora {

// One entry of the play history: a song and the segment it was taken from (-1:-1 for the
// silence song).
struct SongAppearance {
    std::int64_t songId = 0;
    std::int64_t segmentId = 0;

    // "songId:segmentId"; fromString throws std::invalid_argument for any other text.
    std::string toString() const;
    static SongAppearance fromString(std::string_view text);

    friend bool operator==(const SongAppearance&, const SongAppearance&) = default;
};

// How often a segment was chosen since the candidate list last changed.
struct SequentialPredictorAppearances {
    std::int64_t segmentId = 0;
    std::int64_t appearances = 0;

    SequentialPredictorAppearances copyPlusOne() const { return {segmentId, appearances + 1}; }

    friend bool operator==(const SequentialPredictorAppearances&,
                           const SequentialPredictorAppearances&) = default;
};

// The last `n` entries of the history taken from `segmentId`, oldest first.
std::vector<SongAppearance> getLastNSongsFromSegment(const std::vector<SongAppearance>& history,
                                                     std::int64_t segmentId, std::size_t n);

}  // namespace melvora
