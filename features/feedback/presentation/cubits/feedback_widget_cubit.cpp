/*
 * Drives the feedback control through its states: a fetch ends in ready or error, and an accepted
 * sending goes from loading into a new fetch that brings the kinds back. Results pass through
 * publish, which drops them once the cubit is closed.
 */
#include "features/feedback/presentation/cubits/feedback_widget_cubit.hpp"

#include "features/feedback/domain/cubits/feedback_cubit.hpp"
#include "features/feedback/presentation/negative_feedback_modal.hpp"
#include "platform/detach.hpp"

namespace melvora {

// An empty `closeTop` falls back to closeTopLayer, so closeTop_ can be called without a check.
FeedbackWidgetCubit::FeedbackWidgetCubit(std::shared_ptr<FeedbackCubit> feedback,
                                         std::function<void()> closeTop)
    : Cubit(FeedbackWidgetInitial{}),
      feedback_(std::move(feedback)),
      closeTop_(closeTop ? std::move(closeTop) : std::function<void()>(closeTopLayer)) {}

void FeedbackWidgetCubit::publish(FeedbackWidgetState state) {
    // The page may have gone while a request ran.
    if (!isClosed()) {
        emit(std::move(state));
    }
}

QCoro::Task<> FeedbackWidgetCubit::initWidget() {
    // Holds the cubit until the coroutine ends. A shared_ptr must already own it, so this cannot
    // run from the constructor.
    auto self = shared_from_this();
    try {
        std::vector<FeedbackType> types = co_await self->fetchFeedbackTypes();
        self->publish(FeedbackWidgetReady{std::move(types)});
    } catch (...) {
        self->publish(FeedbackWidgetError{});
    }
}

QCoro::Task<std::vector<FeedbackType>> FeedbackWidgetCubit::fetchFeedbackTypes() {
    return feedback_->fetchFeedbackType();
}

QCoro::Task<bool> FeedbackWidgetCubit::submitFeedback(std::string key, SongPtr song) {
    auto self = shared_from_this();
    self->closeTop_();
    self->publish(FeedbackWidgetLoading{});
    try {
        // Started in a statement of its own: GCC 12 mishandles argument temporaries that live
        // across a co_await.
        auto sending = self->feedback_->submitFeedback(std::move(key), std::move(song));
        co_await sending;
    } catch (...) {
        self->publish(FeedbackWidgetError{});
        co_return false;
    }
    // Detached, so the answer true does not wait for the kinds; the refetch is also what ends the
    // loading state.
    if (!self->isClosed()) {
        detach(self->initWidget());
    }
    co_return true;
}

}  // namespace melvora
