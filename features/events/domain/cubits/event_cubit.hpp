#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/events/domain/entities/event.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class EventRepository;

// Hands events to the queue. Its state stays empty.
class EventCubit final : public Cubit<std::optional<Event>> {
public:
    explicit EventCubit(std::shared_ptr<EventRepository> repository);

    // Done when the queue's post is done; throws what it throws.
    QCoro::Task<> post(Event event);

private:
    std::shared_ptr<EventRepository> repository_;
};

}  // namespace melvora
