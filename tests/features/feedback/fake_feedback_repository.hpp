#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "features/feedback/domain/cubits/feedback_cubit.hpp"
#include "features/feedback/domain/repositories/feedback_repository.hpp"
#include "features/feedback/presentation/cubits/feedback_widget_cubit.hpp"
#include "platform/clock.hpp"

namespace melvora::testing {

// Feedback kinds and sendings in memory: answers after the given virtual-time delays (none:
// at once), records what was sent, and fails while told to.
class FakeFeedbackRepository : public FeedbackRepository {
public:
    QCoro::Task<std::vector<FeedbackType>> fetchFeedbackTypes() override {
        ++fetches;
        if (fetchDelay.count() > 0) {
            co_await clock().wait(fetchDelay);
        }
        if (failFetch) {
            throw std::runtime_error("no kinds");
        }
        // A copy: QCoro moves from what `co_return` names.
        std::vector<FeedbackType> answer = types;
        co_return answer;
    }
    QCoro::Task<> sendFeedback(std::string key, SongPtr song) override {
        ++sendings;
        if (sendDelay.count() > 0) {
            co_await clock().wait(sendDelay);
        }
        if (failSend) {
            throw std::runtime_error("not sent");
        }
        sent.emplace_back(std::move(key), std::move(song));
    }

    // A positive kind A, then the negative kinds B and C.
    std::vector<FeedbackType> types{{"A", {{"en", "Like it"}, {"es", "Me gusta"}}, false},
                                    {"B", {{"en", "Too loud"}, {"es", "Muy fuerte"}}, true},
                                    {"C", {{"en", "Too slow"}, {"es", "Muy lenta"}}, true}};
    bool failFetch = false;
    bool failSend = false;
    Microseconds fetchDelay{0};
    Microseconds sendDelay{0};
    int fetches = 0;
    int sendings = 0;
    std::vector<std::pair<std::string, SongPtr>> sent;
};

// A feedback holder over `repository`, closing the top layer as the program does unless
// told otherwise (tests register a router for the drawer part).
inline std::shared_ptr<FeedbackWidgetCubit> makeFeedbackWidgetCubit(
    std::shared_ptr<FeedbackRepository> repository, std::function<void()> closeTop = nullptr) {
    return std::make_shared<FeedbackWidgetCubit>(
        std::make_shared<FeedbackCubit>(std::move(repository)), std::move(closeTop));
}

}  // namespace melvora::testing
