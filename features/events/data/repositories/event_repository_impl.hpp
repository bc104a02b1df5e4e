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
// event; other answers are retried until the event has failed ten times.
//
// A failure with status 999 (no connection, time-out, handshake, an answer that does not
// read) says either that the server is out of reach or that this one event cannot get
// through. It is taken as the server out of reach while nothing says otherwise: the API
// (through the HTTP helper, for any caller) answered no request since the last such
// failure, this one included, and the event never failed on its own before. The run then
// stops there, the events behind keep their place and count, and the failure never drops
// the event (its count stops at ten). Otherwise the event is set aside, kept in its place
// and stored with its count raised, and the run goes on with the next event, whose outcome
// is the verdict. Answered (accepted or refused with a status): the event set aside failed
// on its own; it is tried again at once, and dropped with a warning when this happens to
// it a second time or its failure was its last attempt (errorCount ten). Not answered
// either: the server is out of reach after all; the run stops and the event keeps its
// place. So a 999 failure drops an event only when the server answers the event after it,
// and the other events keep their order. An event tried while an earlier one waits for its
// verdict is not charged for a 999 failure.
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
        // Failed with 999 while the server seemed to answer: not tried again until the
        // outcome of the next attempt of another event.
        bool setAside = false;
        // That failure was its last attempt (errorCount ten before it).
        bool failedAtLastAttempt = false;
        // Times the server answered another event right after a 999 failure of this one.
        int overtaken = 0;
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
    // The HTTP helper's count of answered requests at the last 999 failure.
    std::uint64_t answersAtUnreachable_ = 0;
    // Expires with the repository: a waiting run checks it before touching members.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace melvora
