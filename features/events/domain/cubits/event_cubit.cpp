/*
 * Passes events on to the shared repository; the local pointer copy keeps it alive if the cubit is
 * destroyed during the wait.
 */
#include "features/events/domain/cubits/event_cubit.hpp"

#include "features/events/domain/repositories/event_repository.hpp"

namespace melvora {

EventCubit::EventCubit(std::shared_ptr<EventRepository> repository)
    : Cubit(std::nullopt), repository_(std::move(repository)) {}

QCoro::Task<> EventCubit::post(Event event) {
    auto repository = repository_;
    co_await repository->post(std::move(event));
}

}  // namespace melvora
