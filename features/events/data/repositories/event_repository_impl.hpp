#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "features/events/domain/repositories/event_repository.hpp"
#include "platform/date_time.hpp"

namespace melvora {

class EventLocalDatasource;
class EventRemoteDatasource;

// The event queue: delivers one event at a time, in arrival order, one second apart.
//
// Every event is in the "events" bucket from the moment it is queued until the server has
// accepted it or it is given up, so an event is never only in memory: a stop of the
// program loses none, and one whose acceptance was not yet recorded is sent again at the
// next start (the only duplicate). Each entry has a key of its own that sorts in arrival
// order, so two events of one type within one heartbeat interval are both kept.
//
// A failed delivery is counted in the event's errorCount. Answers 422 and 5xx drop the
// event; other answers are retried until the event has failed ten times. A delivery that
// got no answer at all (status 999: no connection, time-out, handshake) stops the run
// there: the server is out of reach for the events behind it too, which keep their place
// and count; such a failure never drops the event (its count stops at ten).
//
// Runs on the event loop. A run that holds the queue for 600 seconds or more is taken
// over by the next post; the superseded run stops at its next step without touching the
// queue or the bucket. The repository may be destroyed while a run waits: the run then
// ends at its next step.
class EventRepositoryImpl final : public EventRepository {
public:
    static constexpr std::chrono::seconds attemptSpacing{1};
    static constexpr std::chrono::seconds maxRunDuration{600};
    static constexpr std::int64_t maxErrorCount = 10;

    EventRepositoryImpl(std::shared_ptr<EventLocalDatasource> local,
                        std::shared_ptr<EventRemoteDatasource> remote);
    ~EventRepositoryImpl() override;

    // Stores the event and queues it, then runs the delivery. The event is in the bucket
    // before the first wait (the bucket answers without waiting), so a producer that starts
    // the post without waiting for it finds its event stored when the call returns. When
    // the queue is empty the stored events are taken back first (they go before it).
    // Throws the bucket's failure when the stored events cannot be read: the event is then
    // neither queued nor stored. A failure to store it is logged and the event is still
    // delivered.
    QCoro::Task<> post(Event event) override;

    // True when a status is worth another attempt.
    static bool invalidDataStatusCode(int statusCode);

    std::size_t queuedCount() const noexcept { return queue_.size(); }
    bool running() const noexcept { return running_; }

private:
    struct Queued {
        std::string key;
        Event event;
    };

    QCoro::Task<> initializeQueue();
    QCoro::Task<> runQueue();
    std::string newKey(const Event& event);

    std::shared_ptr<EventLocalDatasource> local_;
    std::shared_ptr<EventRemoteDatasource> remote_;
    std::deque<Queued> queue_;
    bool running_ = false;
    DateTime runStart_;
    std::uint64_t generation_ = 0;
    std::uint64_t lastSequence_ = 0;
    // Expires with the repository: a waiting run checks it before touching members.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace melvora
