/*
 * Turns playback and radio happenings into events and hands them to the delivery queue. Each
 * helper builds one data record and passes it to pushEvent, which adds the type and the current
 * session's id and elapsed time. The session and event cubits come from the service locator, so
 * both must be available there before the first push.
 */
#include "features/events/domain/utils/event_push.hpp"

#include "features/events/domain/cubits/event_cubit.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

void EventPush::pushEvent(std::shared_ptr<const EventType> data, std::string description) {
    // Checked here because the record is dereferenced below, before the event's constructor could
    // make its own check.
    if (!data) {
        throw std::invalid_argument("An event needs a data record");
    }
    auto& locator = ServiceLocator::instance();
    const auto& session = locator.get<SessionCubit>()->state();
    if (!session) {
        throw std::logic_error("There is no current session to label the event with");
    }
    const EventTypeEnum type = event_type_enum::fromEvent(*data);
    // Read before data is moved into the event. The view refers to a constant name of the class,
    // so it remains valid for the log line.
    const std::string_view kind = data->kindName();
    Event event(type, session->localUuid(), session->elapsedSeconds(), std::move(data), 0);
    // The post is not awaited, so the log line below does not mean that the server has the event.
    detach(locator.get<EventCubit>()->post(std::move(event)));
    logger("The event " + std::string(kind) + " was pushed: " + description);
}

void EventPush::playbackSong(std::string description, std::int64_t segmentId, std::int64_t songId) {
    // The record takes the song before the segment, the reverse of this method's parameters. Both
    // are integers, so the compiler would not notice a swap.
    pushEvent(std::make_shared<PlaybackSong>(songId, false, segmentId), std::move(description));
}

void EventPush::playbackAdvert(std::int64_t advertId, std::int64_t announcementId,
                               std::string description) {
    pushEvent(std::make_shared<PlaybackAdvert>(advertId, announcementId), std::move(description));
}

void EventPush::playbackSkipped(std::string description, std::int64_t position,
                                std::int64_t songId) {
    pushEvent(std::make_shared<PlaybackSkipped>(songId, position), std::move(description));
}

void EventPush::radioUpdateStarted(std::string description, std::int64_t radioId) {
    // The song and removed counts are not known to this method and are sent as 0.
    pushEvent(std::make_shared<RadioUpdateStarted>(radioId, 0, 0), std::move(description));
}

void EventPush::radioUpdateFinished(std::string description, std::int64_t radioId,
                                    std::int64_t songsCount) {
    pushEvent(std::make_shared<RadioUpdateFinished>(radioId, songsCount, 0),
              std::move(description));
}

void EventPush::radioUpdateRemove(std::string description, std::int64_t radioId) {
    pushEvent(std::make_shared<RadioUpdateRemove>(radioId), std::move(description));
}

}  // namespace melvora
