#pragma once

#include <string>
#include <utility>
#include <vector>

namespace melvora {

// Titles by locale tag ("en", "es-MX"), in the order the server gave them.
using FeedbackTitles = std::vector<std::pair<std::string, std::string>>;

// A kind of feedback the staff can give on a song: the positive one for a like, the
// negative ones as reasons for a dislike.
struct FeedbackType {
    std::string key;  // sent back to the server with a feedback
    FeedbackTitles titleTranslations;
    bool isNegative = false;

    friend bool operator==(const FeedbackType&, const FeedbackType&) = default;
};

}  // namespace melvora
