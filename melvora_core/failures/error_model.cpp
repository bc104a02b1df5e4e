#include "melvora_core/failures/error_model.hpp"

#include "platform/error_text.hpp"

namespace melvora {

// The text is made from the member error_, as the parameter has been moved from by then; error_
// must therefore stay declared before errorText_.
ErrorModel::ErrorModel(std::string title, std::string description, std::exception_ptr error,
                       StackTrace stackTrace, std::chrono::seconds retryDelay)
    : title_(std::move(title)),
      description_(std::move(description)),
      error_(std::move(error)),
      errorText_(melvora::errorText(error_)),
      stackTrace_(std::move(stackTrace)),
      retryDelay_(retryDelay) {}

ErrorModel ErrorModel::suspendedPlayer(std::exception_ptr error, StackTrace stackTrace) {
    ErrorModel model("Suspended player", "Please contact support", std::move(error),
                     std::move(stackTrace), defaultRetryDelay);
    model.suspension_ = true;
    return model;
}

std::string ErrorModel::errorDescription() const {
    return errorText_ + "\n\n" + stackTrace_.toString();
}

// Frames the entry with a line of 28 dashes above and below.
std::string ErrorModel::log() const {
    const std::string rule(28, '-');
    return rule + "\n" + title_ + "\n" + description_ + "\n" + errorDescription() + rule + "\n";
}

}  // namespace melvora
