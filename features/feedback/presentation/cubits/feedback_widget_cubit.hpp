#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/feedback/domain/entities/feedback_type.hpp"
#include "features/player/domain/entities/song.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class FeedbackCubit;

struct FeedbackWidgetInitial {
    friend bool operator==(const FeedbackWidgetInitial&, const FeedbackWidgetInitial&) = default;
};
struct FeedbackWidgetLoading {
    friend bool operator==(const FeedbackWidgetLoading&, const FeedbackWidgetLoading&) = default;
};
struct FeedbackWidgetReady {
    std::vector<FeedbackType> types;
    friend bool operator==(const FeedbackWidgetReady&, const FeedbackWidgetReady&) = default;
};
struct FeedbackWidgetError {
    friend bool operator==(const FeedbackWidgetError&, const FeedbackWidgetError&) = default;
};

using FeedbackWidgetState = std::variant<FeedbackWidgetInitial, FeedbackWidgetLoading,
                                         FeedbackWidgetReady, FeedbackWidgetError>;

// The state of the feedback control of one player page: the kinds to offer, a sending in
// progress, or a failure. Owned through a shared_ptr; running operations keep it alive and
// publish nothing once it is closed.
class FeedbackWidgetCubit final : public Cubit<FeedbackWidgetState>,
                                  public std::enable_shared_from_this<FeedbackWidgetCubit> {
public:
    // `closeTop` closes what lies above the page (the dislike dialog, a drawer), if anything.
    explicit FeedbackWidgetCubit(std::shared_ptr<FeedbackCubit> feedback,
                                 std::function<void()> closeTop = nullptr);

    // Publishes FeedbackWidgetReady with the fetched kinds, or FeedbackWidgetError on any
    // failure. Never throws.
    QCoro::Task<> initWidget();
    // The kinds, through the FeedbackCubit; throws what it throws.
    QCoro::Task<std::vector<FeedbackType>> fetchFeedbackTypes();
    // Closes what lies above the page, publishes FeedbackWidgetLoading and sends the
    // feedback. Accepted: starts initWidget and answers true. Failed: publishes
    // FeedbackWidgetError and answers false. Throws only what closing throws.
    QCoro::Task<bool> submitFeedback(std::string key, SongPtr song);

private:
    void publish(FeedbackWidgetState state);

    std::shared_ptr<FeedbackCubit> feedback_;
    std::function<void()> closeTop_;
};

}  // namespace melvora
