/*
 * Turns the remote source's records into entities, one per record in the same order, and passes
 * sendings straight through.
 */
#include "features/feedback/data/repositories/feedback_repository_implementation.hpp"

#include "features/feedback/data/datasources/feedback_remote_datasource.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"

namespace melvora {

FeedbackRepositoryImplementation::FeedbackRepositoryImplementation(
    std::shared_ptr<FeedbackRemoteDatasource> remote)
    : remote_(std::move(remote)) {}

QCoro::Task<std::vector<FeedbackType>> FeedbackRepositoryImplementation::fetchFeedbackTypes() {
    auto remote = remote_;
    const FeedbackTypesResponseDto response = co_await remote->getFeedbackTypes();
    // The wait stays outside the try: inside it, a network failure would be rethrown as a
    // ParsingException with the mapping message.
    try {
        std::vector<FeedbackType> types;
        types.reserve(response.data.size());
        for (const FeedbackTypeDto& dto : response.data) {
            types.push_back(dto.toModel());
        }
        co_return types;
    } catch (...) {
        // The body is rebuilt from the DTOs, as the text the server sent does not reach this
        // layer.
        throw ParsingException(mapFailureMessage, std::current_exception(), StackTrace::current(),
                               dumpJson(response.toJson()));
    }
}

QCoro::Task<> FeedbackRepositoryImplementation::sendFeedback(std::string key, SongPtr song) {
    return remote_->sendFeedback(std::move(key), std::move(song));
}

}  // namespace melvora
