#include "features/feedback/domain/cubits/feedback_cubit.hpp"

#include "features/feedback/domain/repositories/feedback_repository.hpp"

namespace melvora {

FeedbackCubit::FeedbackCubit(std::shared_ptr<FeedbackRepository> repository)
    : repository_(std::move(repository)) {}

// Plain forwarding (no coroutine frames of their own): the repository outlives the holder.
QCoro::Task<std::vector<FeedbackType>> FeedbackCubit::fetchFeedbackType() {
    return repository_->fetchFeedbackTypes();
}

QCoro::Task<> FeedbackCubit::submitFeedback(std::string key, SongPtr song) {
    return repository_->sendFeedback(std::move(key), std::move(song));
}

}  // namespace melvora
