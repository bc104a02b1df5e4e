#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "features/events/domain/entities/event.hpp"

namespace melvora {

// The one way producers report events: labels the record with the current session
// (SessionCubit) and hands it to the EventCubit without waiting, both looked up in the
// service locator. When an operation returns, the event is in the "events" bucket. Each
// logs "The event <kind> was pushed: <description>"; the description serves only that
// line. Failed deliveries never reach the producer; a bucket that cannot be read goes to
// the uncaught-error handler.
class EventPush {
public:
    EventPush() = delete;

    // Throws std::logic_error when there is no current session and EventFormatError for a
    // kind without an event type; nothing is queued then.
    static void pushEvent(std::shared_ptr<const EventType> data, std::string description);

    // A song counted as played.
    static void playbackSong(std::string description, std::int64_t segmentId, std::int64_t songId);
    // An advert counted as played.
    static void playbackAdvert(std::int64_t advertId, std::int64_t announcementId,
                               std::string description);
    // A song skipped after `position` whole seconds.
    static void playbackSkipped(std::string description, std::int64_t position,
                                std::int64_t songId);
    // Content sync: before fetching a radio's segments.
    static void radioUpdateStarted(std::string description, std::int64_t radioId);
    // Content sync: after a radio's segments are read; `songsCount` is the number of its
    // songs stored before this sync.
    static void radioUpdateFinished(std::string description, std::int64_t radioId,
                                    std::int64_t songsCount);
    // Content sync: a stored radio the server no longer has.
    static void radioUpdateRemove(std::string description, std::int64_t radioId);
};

}  // namespace melvora
