#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "features/feedback/data/dtos/feedback_type_dto.hpp"
#include "features/player/domain/entities/song.hpp"

namespace melvora {

class HttpHelper;

// The feedback routes of the API. The helper must outlive running requests (it is a
// process-long singleton).
class FeedbackRemoteDatasource {
public:
    static constexpr const char* typesRoute = "/feedback/types";
    static constexpr const char* parseFailureMessage =
        "It was not possible to parse the feedback types response";

    explicit FeedbackRemoteDatasource(std::shared_ptr<HttpHelper> http);

    // Throws the helper's failures unchanged, or ParsingException(parseFailureMessage) with
    // the body for an answer that does not read.
    QCoro::Task<FeedbackTypesResponseDto> getFeedbackTypes();
    // POST /songs/<song id>/feedback with {"feedback": key, "segment_id": segment}; logs the
    // sending. Throws the helper's failures unchanged, std::invalid_argument without a song.
    QCoro::Task<> sendFeedback(std::string key, SongPtr song);

    static std::string feedbackRoute(std::int64_t songId);
    static std::string feedbackBody(const std::string& key, std::int64_t segmentId);

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
