/*
 * Turns a history entry into its "songId:segmentId" text and back, and picks the latest entries of
 * one segment out of a history. Both halves of the text go through the same strict integer parser,
 * so a malformed entry ends in an exception, not in a half-read value.
 */
#include "features/player/domain/entities/song_appearance.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace melvora {

namespace {

std::int64_t parseInteger(std::string_view text, std::string_view whole) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so `ptr != end` is what rejects "12x"
    // or the second half of "1:2:3".
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw std::invalid_argument("Invalid song appearance: \"" + std::string(whole) + "\"");
    }
    return value;
}

}  // namespace

std::string SongAppearance::toString() const {
    return std::to_string(songId) + ":" + std::to_string(segmentId);
}

SongAppearance SongAppearance::fromString(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("Invalid song appearance: \"" + std::string(text) + "\"");
    }
    return {parseInteger(text.substr(0, colon), text), parseInteger(text.substr(colon + 1), text)};
}

std::vector<SongAppearance> getLastNSongsFromSegment(const std::vector<SongAppearance>& history,
                                                     std::int64_t segmentId, std::size_t n) {
    std::vector<SongAppearance> last;
    // Walking from the newest entry lets the loop stop at `n`; the result is newest first until
    // the reverse below.
    for (auto it = history.rbegin(); it != history.rend() && last.size() < n; ++it) {
        if (it->segmentId == segmentId) {
            last.push_back(*it);
        }
    }
    std::reverse(last.begin(), last.end());
    return last;
}

}  // namespace melvora
