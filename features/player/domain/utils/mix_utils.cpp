/*
 * Walks the nested lists of a mix, radios then segments then songs, to collect, count, search or
 * describe what they hold. The functions only read and share no state. They follow the pointers in
 * the lists without a check, so those must not be null. The url collectors build on one another,
 * from one radio up to a list of mixes, and the searches stop at the first match in list order.
 */
#include "features/player/domain/utils/mix_utils.hpp"

#include <limits>
#include <stdexcept>

namespace melvora {

std::vector<SegmentPtr> allSegments(const Mix& mix) {
    std::vector<SegmentPtr> segments;
    for (const auto& radio : mix.radios) {
        // Copies the pointers and not the segments, so the results are still the mix's own objects
        // and findRadioId can match them by address.
        segments.insert(segments.end(), radio->segments.begin(), radio->segments.end());
    }
    return segments;
}

// Counts list entries and not distinct songs: a song listed in two segments adds 2.
std::int64_t totalSongs(const Mix& mix) {
    std::int64_t total = 0;
    for (const auto& radio : mix.radios) {
        for (const auto& segment : radio->segments) {
            total += static_cast<std::int64_t>(segment->songs.size());
        }
    }
    return total;
}

std::int64_t totalHours(const Mix& mix) {
    std::int64_t seconds = 0;
    for (const auto& radio : mix.radios) {
        for (const auto& segment : radio->segments) {
            for (const auto& song : segment->songs) {
                // Saturated: lengths come from the server, and a sum past the range would
                // be undefined.
                if (__builtin_add_overflow(seconds, song->length, &seconds)) {
                    // The builtin has already stored the wrapped sum in seconds, so it must be
                    // overwritten. A 64-bit addition overflows only when both operands have the
                    // same sign, so the sign of the length tells which limit was passed. The loop
                    // then goes on from that limit.
                    seconds = song->length > 0 ? std::numeric_limits<std::int64_t>::max()
                                               : std::numeric_limits<std::int64_t>::min();
                }
            }
        }
    }
    // Ceiling of seconds / 3600 in integers: exact where a real division could round.
    const std::int64_t hours = seconds / 3600;
    // 7201 seconds give 2 hours and a remainder of 1, so 3; 7200 leave no remainder and stay 2. A
    // negative sum needs no correction, since integer division already rounds it towards zero,
    // which is up.
    return (seconds % 3600 > 0) ? hours + 1 : hours;
}

std::vector<std::string> allSongUrls(const Radio& radio) {
    std::vector<std::string> urls;
    for (const auto& segment : radio.segments) {
        for (const auto& song : segment->songs) {
            urls.push_back(song->path);
        }
    }
    return urls;
}

std::vector<std::string> allSongUrls(const Mix& mix) {
    std::vector<std::string> urls;
    for (const auto& radio : mix.radios) {
        auto radioUrls = allSongUrls(*radio);
        urls.insert(urls.end(), radioUrls.begin(), radioUrls.end());
    }
    return urls;
}

std::vector<std::string> allSongUrls(const std::vector<MixPtr>& mixes) {
    std::vector<std::string> urls;
    for (const auto& mix : mixes) {
        auto mixUrls = allSongUrls(*mix);
        urls.insert(urls.end(), mixUrls.begin(), mixUrls.end());
    }
    return urls;
}

bool containsSong(const Mix& mix, std::optional<std::int64_t> songId) {
    if (!songId) {
        return false;
    }
    for (const auto& radio : mix.radios) {
        for (const auto& segment : radio->segments) {
            for (const auto& song : segment->songs) {
                // Matches the song in any segment, whereas findSong also asks for the segment id.
                if (song->id == *songId) {
                    return true;
                }
            }
        }
    }
    return false;
}

SongPtr findSong(const Mix& mix, std::int64_t songId, std::int64_t segmentId) {
    for (const auto& radio : mix.radios) {
        for (const auto& segment : radio->segments) {
            // A segment that matches but lacks the song does not end the search, so a later
            // segment with the same id, perhaps under another radio, is still looked at.
            if (segment->id != segmentId) {
                continue;
            }
            for (const auto& song : segment->songs) {
                if (song->id == songId) {
                    return song;
                }
            }
        }
    }
    throw std::runtime_error("Song not found");
}

std::optional<std::int64_t> findRadioId(const Mix& mix, const Segment& segment) {
    for (const auto& radio : mix.radios) {
        for (const auto& candidate : radio->segments) {
            // Compares addresses, so a copy with the same id is not found. A segment object shared
            // by two radios gives the id of the first.
            if (candidate.get() == &segment) {
                return radio->id;
            }
        }
    }
    return std::nullopt;
}

std::string toStringContent(const Mix& mix) {
    std::string text = "\n\tMix: " + std::to_string(mix.id) + " " + mix.title;
    for (const auto& radio : mix.radios) {
        text += "\n\t\tRadio: " + std::to_string(radio->id) + " " + radio->title +
                " Rrule: " + radio->rrule;
        for (const auto& segment : radio->segments) {
            std::string options = "[";
            for (std::size_t i = 0; i < segment->options.size(); ++i) {
                // The separator goes before each code but the first: codes a and b give "[a, b]",
                // and an empty list gives "[]".
                options += (i > 0 ? ", " : "") + segment->options[i];
            }
            options += "]";
            text += "\n\t\t\tSegment: " + std::to_string(segment->id) + " " + segment->description +
                    " startAt: " + segment->startAt + " endAt: " + segment->endAt +
                    "\n\t\t\t\tSongs: " + std::to_string(segment->songs.size()) +
                    " Options: " + options + " Priority: " + std::to_string(segment->priority) +
                    "        \n          ";
        }
    }
    return text;
}

}  // namespace melvora
