/*
 * Splits the kinds by isNegative into the reasons for a dislike and the one kind a like sends,
 * both as copies independent of the given list.
 */
#include "features/feedback/domain/utils/feedback_type_utils.hpp"

#include <algorithm>

namespace melvora {

std::vector<FeedbackType> negatives(const std::vector<FeedbackType>& types) {
    std::vector<FeedbackType> result;
    std::copy_if(types.begin(), types.end(), std::back_inserter(result),
                 [](const FeedbackType& type) { return type.isNegative; });
    return result;
}

std::optional<FeedbackType> firstPositive(const std::vector<FeedbackType>& types) {
    const auto it = std::find_if(types.begin(), types.end(),
                                 [](const FeedbackType& type) { return !type.isNegative; });
    // Also taken for an empty list, so callers must check before reading the key.
    if (it == types.end()) {
        return std::nullopt;
    }
    return *it;
}

}  // namespace melvora
