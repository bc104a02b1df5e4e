/*
 * Turns feedback kinds into immutable view models and picks the label a view shows for one.
 * feedbackTypeLabel() collects the non-blank titles and lets currentTranslation() choose among
 * them; only when there are none does it fall back to a label made from the key.
 */
#include "features/feedback/presentation/view_models/feedback_type_view_model.hpp"

#include <algorithm>
#include <cctype>

#include "design_system/translations/translations_from_map.hpp"

namespace melvora {

namespace {

bool blank(const std::string& text) {
    // True for an empty text too. The unsigned char parameter matters, since std::isspace is
    // undefined for negative values such as those of UTF-8 bytes in a signed char.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string labelFromKey(std::string key) {
    std::replace_if(
        key.begin(), key.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
    if (!key.empty()) {
        key.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(key.front())));
    }
    return key;
}

}  // namespace

FeedbackTypeViewModel::FeedbackTypeViewModel(std::string key, FeedbackTitles titleTranslations)
    : key(std::move(key)), titleTranslations(std::move(titleTranslations)) {}

FeedbackTypeViewModelPtr FeedbackTypeViewModel::fromModel(const FeedbackType& type) {
    return std::make_shared<const FeedbackTypeViewModel>(type.key, type.titleTranslations);
}

std::vector<FeedbackTypeViewModelPtr> toViewModels(const std::vector<FeedbackType>& types) {
    std::vector<FeedbackTypeViewModelPtr> models;
    models.reserve(types.size());
    for (const FeedbackType& type : types) {
        models.push_back(FeedbackTypeViewModel::fromModel(type));
    }
    return models;
}

std::string feedbackTypeLabel(const FeedbackTypeViewModel& type) {
    TranslationMap titles;
    // Blank titles are left out first, so one made of spaces cannot be chosen over a real title in
    // another language.
    for (const auto& [tag, title] : type.titleTranslations) {
        if (!blank(title)) {
            titles.emplace_back(tag, title);
        }
    }
    if (!titles.empty()) {
        return currentTranslation(titles);
    }
    return labelFromKey(type.key);
}

}  // namespace melvora
