/*
 * Picks the next song in two steps: first the segment whose share of recent picks lags behind its
 * target, then a song from that segment that was not heard too recently. Each segment has a
 * shuffled working copy that is used up song by song and refilled from the mix, which itself stays
 * unchanged. The pick counts hold only while the same candidates stay on air, whereas the play
 * history outlives them and is written to the repository after each recorded pick. init must
 * supply a mix before anything else is asked.
 */
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "features/player/domain/repositories/sequential_predictor_repository.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/player/domain/utils/schedule_utils.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

SequentialPredictorCubit::Shuffle randomShuffle() {
    // The engine sits behind a shared pointer because std::function needs a copyable callable;
    // copies of it then advance one generator instead of repeating the same sequence.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine](std::vector<SongPtr>& songs) {
        std::shuffle(songs.begin(), songs.end(), *engine);
    };
}

// Gives "[4, 9]" for two items and "[]" for none; idOf reads the id, since the items are of
// different types.
template <class Item, class IdOf>
std::string idList(const std::vector<Item>& items, IdOf idOf) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(idOf(items[i]));
    }
    return text + "]";
}

SongAppearance toSongAppearance(const Song& song) {
    return {song.id, song.segmentId};
}

// A day code that matches no weekday keeps its segment silently off air on that day: say so,
// once per segment and code (a segment may be listed in several radios).
void warnUnknownDayCodes(const Mix& mix) {
    std::set<std::pair<std::int64_t, std::string>> warned;
    for (const auto& segment : allSegments(mix)) {
        for (const auto& code : unknownDayCodes(*segment)) {
            if (warned.emplace(segment->id, code).second) {
                logger("Segment " + std::to_string(segment->id) + " \"" + segment->description +
                           "\" lists the unknown weekday code \"" + code +
                           "\" in its options; no day matches it",
                       LogLevel::warning);
            }
        }
    }
}

}  // namespace

std::int64_t totalNumberOfApparition(
    const std::vector<SequentialPredictorAppearances>& appearances) {
    std::int64_t total = 0;
    for (const auto& entry : appearances) {
        total += entry.appearances;
    }
    return total;
}

std::vector<SequentialPredictorSegmentData> getSequentialPredictorSegmentDataHistoryProportion(
    const std::vector<SequentialPredictorAppearances>& appearances) {
    const std::int64_t total = totalNumberOfApparition(appearances);
    // Avoids dividing by zero. getNextSegmentData reads the missing entries as a share of 0.
    if (total == 0) {
        return {};
    }
    std::vector<SequentialPredictorSegmentData> shares;
    shares.reserve(appearances.size());
    for (const auto& entry : appearances) {
        // Counts of 1 and 2 give 33.3 and 66.7, stored as 33 and 67. Each share is rounded by
        // itself, so three equal counts give 33 each and add up to 99.
        const double share =
            static_cast<double>(entry.appearances) * 100.0 / static_cast<double>(total);
        shares.push_back({entry.segmentId, static_cast<std::int64_t>(std::round(share))});
    }
    return shares;
}

SequentialPredictorCubit::SequentialPredictorCubit(
    std::shared_ptr<SequentialPredictorRepository> repository, Shuffle shuffle)
    : repository_(std::move(repository)),
      shuffle_(shuffle ? std::move(shuffle) : randomShuffle()) {}

QCoro::Task<> SequentialPredictorCubit::init(MixPtr mix) {
    try {
        // Set before the history is awaited, so the new mix stays in place even when restoring
        // fails and the error is rethrown.
        mix_ = std::move(mix);
        if (mix_) {
            warnUnknownDayCodes(*mix_);
        }
        std::vector<SongAppearance> history = co_await repository_->restore();
        emit(std::move(history));
        // The working copies came from the previous mix. The pick counts are not reset here; the
        // next pick drops them if its candidates differ.
        allSegments_.clear();
    } catch (...) {
        logger("It was not possible to initialize the Sequential Predictor Cubit: \n " +
                   errorText(std::current_exception()),
               LogLevel::error);
        throw;
    }
}

const Mix& SequentialPredictorCubit::mix() const {
    if (!mix_) {
        throw std::logic_error("The song chooser has no mix before init");
    }
    return *mix_;
}

std::int64_t SequentialPredictorCubit::mixId() const {
    return mix().id;
}

std::int64_t SequentialPredictorCubit::totalSongs() const {
    std::int64_t total = 0;
    for (const auto& segment : validScheduleSegments(mix(), clock().now())) {
        total += static_cast<std::int64_t>(segment->songs.size());
    }
    return total;
}

// The bookkeeping follows the pick, so an exception while taking the song leaves counts and
// history as they were. With no candidates, silence is returned without being counted or stored.
// Silence that comes from a chosen segment is counted for that segment, so its share still rises
// and others get their turn, and it enters the history as song -1 of segment -1.
SongPtr SequentialPredictorCubit::getNextSong(const DateTime& now) {
    const auto candidates = getSequentialPredictionSegmentDataFromMix(mix(), now);
    maybeClearLastLists(candidates);
    if (candidates.empty()) {
        logger("Standard silence due to non available segments", LogLevel::trace);
        return SilenceSong::instance();
    }
    const SequentialPredictorSegmentData chosen = getNextSegmentData(candidates);
    SongPtr song = takeNextSongFromSegmentData(chosen);
    lastSegmentDataList_ = candidates;
    auto counted =
        std::find_if(lastAppearancesList_.begin(), lastAppearancesList_.end(),
                     [&chosen](const auto& a) { return a.segmentId == chosen.segmentId; });
    if (counted == lastAppearancesList_.end()) {
        lastAppearancesList_.push_back({chosen.segmentId, 1});
    } else {
        *counted = counted->copyPlusOne();
    }
    storeLastSong(song);
    return song;
}

void SequentialPredictorCubit::maybeClearLastLists(
    const std::vector<SequentialPredictorSegmentData>& candidates) {
    // Counts gathered for one set of candidates say nothing about another, so any difference
    // starts them afresh. Order does not matter, but the proportion does: segment 4 going from 60
    // to 50 per cent resets the counts even though the same segments are on air.
    if (lastAppearancesList_.empty() || lastSegmentDataList_.size() != candidates.size()) {
        cleanLastLists();
        return;
    }
    for (const auto& candidate : candidates) {
        if (std::find(lastSegmentDataList_.begin(), lastSegmentDataList_.end(), candidate) ==
            lastSegmentDataList_.end()) {
            cleanLastLists();
            return;
        }
    }
}

void SequentialPredictorCubit::cleanLastLists() {
    lastSegmentDataList_.clear();
    lastAppearancesList_.clear();
}

// Takes the first candidate below its target, so list order breaks ties. With A at 60 and B at 40,
// the picks start A, B, A, B, A: A leads at 0, B follows while A has 100, A returns at 50 to 50,
// and B at 67 to 33.
SequentialPredictorSegmentData SequentialPredictorCubit::getNextSegmentData(
    const std::vector<SequentialPredictorSegmentData>& candidates) const {
    const auto shares = getSequentialPredictorSegmentDataHistoryProportion(lastAppearancesList_);
    for (const auto& candidate : candidates) {
        std::int64_t share = 0;
        for (const auto& s : shares) {
            if (s.segmentId == candidate.segmentId) {
                share = s.proportion;
                break;
            }
        }
        if (share < candidate.proportion) {
            return candidate;
        }
    }
    // Every candidate has reached its target, as A and B have at 60 and 40 after those five picks,
    // so the first one is taken.
    return candidates.front();
}

SegmentPtr SequentialPredictorCubit::mixSegment(std::int64_t segmentId) const {
    for (const auto& radio : mix().radios) {
        for (const auto& segment : radio->segments) {
            if (segment->id == segmentId) {
                return segment;
            }
        }
    }
    return nullptr;
}

// Works on a deep copy so that the mix keeps its full song list in its own order, which later
// refills depend on.
SegmentPtr SequentialPredictorCubit::shuffledCopy(const Segment& segment) {
    SegmentPtr copy = segment.deepCopy();
    shuffle_(copy->songs);
    return copy;
}

SongPtr SequentialPredictorCubit::takeNextSongFromSegmentData(
    const SequentialPredictorSegmentData& chosen) {
    const SegmentPtr original = mixSegment(chosen.segmentId);
    if (!original) {
        throw std::out_of_range("No element");
    }
    // The working copy is kept between picks, so a segment continues through its shuffled list
    // instead of starting again each time.
    auto found = std::find_if(allSegments_.begin(), allSegments_.end(),
                              [&chosen](const SegmentPtr& s) { return s->id == chosen.segmentId; });
    SegmentPtr working;
    if (found != allSegments_.end()) {
        working = *found;
    } else {
        working = shuffledCopy(*original);
        allSegments_.push_back(working);
    }

    // Taken from the original, because the working list shrinks as songs are popped.
    const std::size_t n = original->songs.size();
    if (n == 0) {
        logger("Adding new silence. Segment " + std::to_string(working->id) + " has no songs",
               LogLevel::trace);
        return SilenceSong::instance();
    }
    // Just under half the segment, rounded down, so a large enough pool remains outside the
    // window: 10 songs give 4, 3 give 1, and 2 give 0, which leaves the check across segments
    // nothing to look at.
    const std::size_t minDistance = n * 49 / 100;
    const auto& history = state();

    // A song dropped for another segment does not count as an attempt. When a whole refill
    // goes by without one counted attempt, every song of the segment was heard elsewhere (a
    // segment may list one song id several times) and the next refill would be the same.
    bool refilled = false;
    std::size_t attemptsSinceRefill = 0;
    for (std::size_t attempt = 0; attempt < n;) {
        if (working->songs.empty()) {
            // For example, three songs all heard elsewhere are dropped after a refill without
            // raising the attempt count; without this exit the loop would refill forever.
            if (refilled && attemptsSinceRefill == 0) {
                break;
            }
            refilled = true;
            attemptsSinceRefill = 0;
        }
        SongPtr song = popSongFromList(*working);
        // The only song of a segment has to repeat, so the history checks are skipped.
        if (n == 1) {
            return song;
        }
        // Limited to the history's length; a longer step back from end() would pass the beginning.
        const std::size_t k = std::min(minDistance, history.size());
        const bool playedElsewhere =
            std::any_of(history.end() - static_cast<std::ptrdiff_t>(k), history.end(),
                        [&song](const SongAppearance& a) {
                            return a.songId == song->id && a.segmentId != song->segmentId;
                        });
        if (playedElsewhere) {
            logger("Song: " + song->metadata->title +
                       " was already played from a different segment in the last " +
                       std::to_string(minDistance) + " songs",
                   LogLevel::trace);
            continue;  // dropped; the refill brings it back
        }
        // The earlier check covers the latest entries of the whole history; this lookup is
        // narrowed by the segment's id, so picks from other segments do not use up the distance.
        const auto recent = getLastNSongsFromSegment(history, working->id, minDistance);
        const bool playedHere =
            std::any_of(recent.begin(), recent.end(),
                        [&song](const SongAppearance& a) { return a.songId == song->id; });
        if (!playedHere) {
            return song;
        }
        logger("Song: " + song->metadata->title +
                   " was already played from this segment in the last " +
                   std::to_string(minDistance) + " songs",
               LogLevel::trace);
        // Goes to the back to be tried again after the others. When it was the last one left it is
        // dropped instead, so the list empties and the next round refills; put back, it would be
        // popped again at once.
        if (!working->songs.empty()) {
            working->songs.push_back(song);
        }
        ++attempt;
        ++attemptsSinceRefill;
    }

    // Reached after n counted attempts or after the early exit above.
    logger("Adding new silence. No song was found:\nMix: " + std::to_string(mix().id) +
               "\nSegment: " + std::to_string(working->id) + "\nState: " +
               std::to_string(history.size()) + "\nminDistance: " + std::to_string(minDistance) +
               "\nmixSegmentSongLenght: " + std::to_string(n) + "\n_allSegments: " +
               idList(allSegments_, [](const SegmentPtr& s) { return s->id; }) +
               "\n_lastSegmentDataList: " +
               idList(lastSegmentDataList_, [](const auto& d) { return d.segmentId; }) +
               "\n_lastAppearancesList: " +
               idList(lastAppearancesList_, [](const auto& a) { return a.segmentId; }) + "\n",
           LogLevel::error);
    return SilenceSong::instance();
}

// Changes the copy held in allSegments_, so the song is gone for later picks too. The original
// must have at least one song, or front() would read an empty list after the refill; the caller
// returns silence before that can happen.
SongPtr SequentialPredictorCubit::popSongFromList(Segment& working) {
    if (working.songs.empty()) {
        const SegmentPtr original = mixSegment(working.id);
        if (!original) {
            throw std::out_of_range("No element");
        }
        auto refill = shuffledCopy(*original);
        working.songs.insert(working.songs.end(), refill->songs.begin(), refill->songs.end());
    }
    SongPtr song = working.songs.front();
    working.songs.erase(working.songs.begin());
    return song;
}

void SequentialPredictorCubit::storeLastSong(const SongPtr& song) {
    auto& history = mutableState();
    // The oldest entry is at the front, so a full history of 3360 loses that one and stays at
    // 3360.
    if (history.size() >= maxHistory) {
        history.erase(history.begin());
    }
    history.push_back(toSongAppearance(*song));
    // Handed off rather than awaited, as this method is not a coroutine; getNextSong returns
    // without learning how the write ended.
    detach(repository_->store(history));
    logLastLists();
}

void SequentialPredictorCubit::logLastLists() const {
    std::string segmentData = "Last Segment Data List";
    for (const auto& d : lastSegmentDataList_) {
        segmentData += "\n\tSegmentId: " + std::to_string(d.segmentId) +
                       ", Proportion: " + std::to_string(d.proportion);
    }
    logger(segmentData, LogLevel::trace);
    std::string appearances = "Last Appearances List";
    for (const auto& a : lastAppearancesList_) {
        appearances += "\n\tSegmentId: " + std::to_string(a.segmentId) +
                       ", Appearances: " + std::to_string(a.appearances);
    }
    logger(appearances, LogLevel::trace);
}

}  // namespace melvora
