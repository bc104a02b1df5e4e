#pragma once

#include <memory>
#include <string>
#include <vector>

#include "features/feedback/domain/entities/feedback_type.hpp"

namespace melvora {

// What the views show of a kind. Compared by identity: two view models are different
// objects even when their fields are equal.
class FeedbackTypeViewModel {
public:
    FeedbackTypeViewModel(std::string key, FeedbackTitles titleTranslations);
    FeedbackTypeViewModel(const FeedbackTypeViewModel&) = delete;
    FeedbackTypeViewModel& operator=(const FeedbackTypeViewModel&) = delete;

    static std::shared_ptr<const FeedbackTypeViewModel> fromModel(const FeedbackType& type);

    const std::string key;
    const FeedbackTitles titleTranslations;
};

using FeedbackTypeViewModelPtr = std::shared_ptr<const FeedbackTypeViewModel>;

std::vector<FeedbackTypeViewModelPtr> toViewModels(const std::vector<FeedbackType>& types);

// The title for the views' current language (same language and country, else same
// language, else the first title), skipping empty titles. Without any title, the key with
// "_" and "-" read as blanks and its first letter capitalised ("heard_too_often" reads
// "Heard too often").
std::string feedbackTypeLabel(const FeedbackTypeViewModel& type);

}  // namespace melvora
