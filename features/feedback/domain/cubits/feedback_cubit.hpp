#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/feedback/domain/entities/feedback_type.hpp"
#include "features/player/domain/entities/song.hpp"

namespace melvora {

class FeedbackRepository;

// The feedback operations for the views; keeps no state of its own. One per use.
class FeedbackCubit {
public:
    explicit FeedbackCubit(std::shared_ptr<FeedbackRepository> repository);

    // Both forward to the repository and throw what it throws.
    QCoro::Task<std::vector<FeedbackType>> fetchFeedbackType();
    QCoro::Task<> submitFeedback(std::string key, SongPtr song);

private:
    std::shared_ptr<FeedbackRepository> repository_;
};

}  // namespace melvora
