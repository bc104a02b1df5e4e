/*
 * Builds the two feedback requests and reads the answer that carries data. The kinds travel from
 * the GET body through readTypes into DTOs, while a sending puts the song's id into the route and
 * its segment into the JSON body, and logs once the POST has completed.
 */
#include "features/feedback/data/datasources/feedback_remote_datasource.hpp"

#include <stdexcept>

#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/logger/logger.hpp"

namespace melvora {

FeedbackRemoteDatasource::FeedbackRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

namespace {

// Text that is not JSON and JSON with a wrong member leave here as the same exception type, which
// carries the original exception and the body.
FeedbackTypesResponseDto readTypes(const std::string& body) {
    try {
        return FeedbackTypesResponseDto::fromJsonText(body);
    } catch (...) {
        throw ParsingException(FeedbackRemoteDatasource::parseFailureMessage,
                               std::current_exception(), StackTrace::current(), body);
    }
}

}  // namespace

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
    // A copy in the coroutine frame, so the helper stays valid across the wait even if this object
    // goes.
    auto http = http_;
    // Arguments named, no temporaries in the co_await expressions: GCC 12 mishandles them.
    std::string route = typesRoute;
    const std::string body = co_await http->get(std::move(route));
    co_return readTypes(body);
}

QCoro::Task<> FeedbackRemoteDatasource::sendFeedback(std::string key, SongPtr song) {
    // In a coroutine the throw reaches the caller when the task is awaited, not at the call.
    if (!song) {
        throw std::invalid_argument("No song to send feedback for");
    }
    auto http = http_;
    std::string route = feedbackRoute(song->id);
    std::string body = feedbackBody(key, song->segmentId);
    co_await http->post(std::move(route), std::move(body));
    logger("Feedback: " + key + " sent for song title: " + song->metadata->title +
           " id: " + std::to_string(song->id) + ".");
}

}  // namespace melvora
