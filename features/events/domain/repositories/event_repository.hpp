#pragma once

#include <qcoro/qcorotask.h>

#include "features/events/domain/entities/event.hpp"

namespace melvora {

// The queue that delivers events to the server.
class EventRepository {
public:
    virtual ~EventRepository() = default;
    // Queues the event and runs the delivery (returns at once when a run is in progress).
    virtual QCoro::Task<> post(Event event) = 0;
};

}  // namespace melvora
