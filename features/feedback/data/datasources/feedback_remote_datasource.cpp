#include "features/feedback/data/datasources/feedback_remote_datasource.hpp"

#include <stdexcept>

#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/logger/logger.hpp"

namespace melvora {

FeedbackRemoteDatasource::FeedbackRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

std::string FeedbackRemoteDatasource::feedbackRoute(std::int64_t songId) {
    return "/songs/" + std::to_string(songId) + "/feedback";
}

std::string FeedbackRemoteDatasource::feedbackBody(const std::string& key, std::int64_t segmentId) {
    Json body = Json::object();
    body["feedback"] = key;
    body["segment_id"] = segmentId;
    return dumpJson(body);
}

QCoro::Task<FeedbackTypesResponseDto> FeedbackRemoteDatasource::getFeedbackTypes() {
    auto http = http_;
    const std::string body = co_await http->get(typesRoute);
    try {
        co_return FeedbackTypesResponseDto::fromJsonText(body);
    } catch (...) {
        throw ParsingException(parseFailureMessage, std::current_exception(), StackTrace::current(),
                               body);
    }
}

QCoro::Task<> FeedbackRemoteDatasource::sendFeedback(std::string key, SongPtr song) {
    if (!song) {
        throw std::invalid_argument("No song to send feedback for");
    }
    auto http = http_;
    co_await http->post(feedbackRoute(song->id), feedbackBody(key, song->segmentId));
    logger("Feedback: " + key + " sent for song title: " + song->metadata->title +
           " id: " + std::to_string(song->id) + ".");
}

}  // namespace melvora
