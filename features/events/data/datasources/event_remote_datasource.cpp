/*
 * Converts one event to its delivery JSON and awaits the POST, keeping no queue or error count
 * here, so failures reach the caller.
 */
#include "features/events/data/datasources/event_remote_datasource.hpp"

#include "features/events/data/dtos/event_request_dto.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"

namespace melvora {

EventRemoteDatasource::EventRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

QCoro::Task<> EventRemoteDatasource::post(Event event) {
    Json body = Json::array();
    body.push_back(EventRequestDto::fromModel(event).toDeliveryJson());
    // This copy lives in the coroutine frame, keeping the helper alive if the datasource is
    // destroyed during the wait.
    auto http = http_;
    co_await http->post(eventsRoute, dumpJson(body));
}

std::uint64_t EventRemoteDatasource::answersReceived() const noexcept {
    return http_->answersReceived();
}

}  // namespace melvora
