#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/entities/sequential_predictor_segment_data.hpp"

namespace melvora {

class SequentialPredictorRepository;

// Keeps every segment on air near its target share of the recent picks, and refuses songs
// heard too recently (from the same segment or from another one).
class SequentialPredictorCubit final : public ReproductionAlgorithmCubit {
public:
    static constexpr std::size_t maxHistory = 3360;

    // Puts a list of songs in a uniformly random order.
    using Shuffle = std::function<void(std::vector<SongPtr>&)>;

    // Without a shuffle, a generator seeded from the system's random source is used.
    explicit SequentialPredictorCubit(std::shared_ptr<SequentialPredictorRepository> repository,
                                      Shuffle shuffle = {});

    QCoro::Task<> init(MixPtr mix) override;
    SongPtr getNextSong(const DateTime& now) override;
    std::int64_t totalSongs() const override;
    std::int64_t mixId() const override;

private:
    void maybeClearLastLists(const std::vector<SequentialPredictorSegmentData>& candidates);
    void cleanLastLists();
    SequentialPredictorSegmentData getNextSegmentData(
        const std::vector<SequentialPredictorSegmentData>& candidates) const;
    SongPtr takeNextSongFromSegmentData(const SequentialPredictorSegmentData& chosen);
    SongPtr popSongFromList(Segment& working);
    void storeLastSong(const SongPtr& song);

    const Mix& mix() const;
    // The first segment of the mix with this id; null when there is none.
    SegmentPtr mixSegment(std::int64_t segmentId) const;
    SegmentPtr shuffledCopy(const Segment& segment);
    void logLastLists() const;

    std::shared_ptr<SequentialPredictorRepository> repository_;
    Shuffle shuffle_;
    MixPtr mix_;
    std::vector<SequentialPredictorSegmentData> lastSegmentDataList_;
    std::vector<SequentialPredictorAppearances> lastAppearancesList_;
    std::vector<SegmentPtr> allSegments_;
};

// History shares in per cent of each entry, rounded half away from zero; empty when
// nothing was counted.
std::vector<SequentialPredictorSegmentData> getSequentialPredictorSegmentDataHistoryProportion(
    const std::vector<SequentialPredictorAppearances>& appearances);
std::int64_t totalNumberOfApparition(
    const std::vector<SequentialPredictorAppearances>& appearances);

}  // namespace melvora
