#pragma once

#include <memory>

#include "features/feedback/domain/repositories/feedback_repository.hpp"

namespace melvora {

class FeedbackRemoteDatasource;

// Uses the remote source on the event loop; it must outlive its running operations (it is
// a process-long singleton).
class FeedbackRepositoryImplementation final : public FeedbackRepository {
public:
    static constexpr const char* mapFailureMessage =
        "It was not possible mapping the FeedbackTypes from the dto";

    explicit FeedbackRepositoryImplementation(std::shared_ptr<FeedbackRemoteDatasource> remote);

    QCoro::Task<std::vector<FeedbackType>> fetchFeedbackTypes() override;
    QCoro::Task<> sendFeedback(std::string key, SongPtr song) override;

private:
    std::shared_ptr<FeedbackRemoteDatasource> remote_;
};

}  // namespace melvora
