#pragma once

#include <optional>
#include <vector>

#include "features/feedback/domain/entities/feedback_type.hpp"

namespace melvora {

// The negative kinds, in list order.
std::vector<FeedbackType> negatives(const std::vector<FeedbackType>& types);
// The first kind that is not negative; none when every kind is.
std::optional<FeedbackType> firstPositive(const std::vector<FeedbackType>& types);

}  // namespace melvora
