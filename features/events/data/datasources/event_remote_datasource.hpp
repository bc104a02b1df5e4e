#pragma once

#include <cstdint>
#include <memory>

#include <qcoro/qcorotask.h>

#include "features/events/domain/entities/event.hpp"

namespace melvora {

class HttpHelper;

// Delivers events to the API through the HTTP helper with its recovery hooks.
class EventRemoteDatasource {
public:
    static constexpr const char* eventsRoute = "/players/events";

    explicit EventRemoteDatasource(std::shared_ptr<HttpHelper> http);

    // POSTs the event's delivery form, in an array of one. Done on a 2xx answer (the body
    // is ignored); throws the helper's failures.
    QCoro::Task<> post(Event event);

    // The helper's count of responses that arrived with a status: read around a failed
    // post, it tells whether the server answered it at all.
    std::uint64_t answersReceived() const noexcept;

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
