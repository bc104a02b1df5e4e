#pragma once

#include <cstdint>

namespace melvora {

// A segment on air with its target share in per cent (shares of one list need not add up
// to 100).
struct SequentialPredictorSegmentData {
    std::int64_t segmentId = 0;
    std::int64_t proportion = 0;

    friend bool operator==(const SequentialPredictorSegmentData&,
                           const SequentialPredictorSegmentData&) = default;
};

}  // namespace melvora
