#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/events/domain/entities/event.hpp"

namespace melvora {

class SecureStorage;
class EventRequestDto;

// Events waiting for delivery in the "events" bucket: one entry per event, the value the
// JSON text of its storage form.
class EventLocalDatasource {
public:
    static constexpr const char* parseFailureMessage =
        "It was not possible to parse one of the stored Event. The local object was deleted";
    static constexpr const char* postFailureMessage =
        "It was not possible to post the EventRequestDto locally.";

    // A stored event with the key it is stored under.
    struct StoredEvent {
        std::string key;
        Event event;
    };

    explicit EventLocalDatasource(std::shared_ptr<SecureStorage> bucket);

    // The event's own key: its session id, the digits of its elapsed seconds and the
    // camel-case name of its type, with no separators. Events of one type in one heartbeat
    // interval share it.
    static std::string eventStorageId(const Event& event);

    // Writes the storage form under `key`, replacing what was there. Throws
    // ParsingException(postFailureMessage) when it cannot be encoded or stored.
    QCoro::Task<> post(EventRequestDto event, std::string key);
    // Removes the entry of `key`; a missing one is no error. Store failures pass unchanged.
    QCoro::Task<> deleteKey(std::string key);
    // Every stored event that reads, in key order. A value that does not read is deleted
    // (each entry holding it, with a ParsingException(parseFailureMessage) logged) and
    // skipped. Throws the bucket's LocalRequestException when it cannot be read.
    QCoro::Task<std::vector<StoredEvent>> getAll();

    // Reads one stored value. Throws EventFormatError or JsonReadError (or the JSON
    // parser's error) when it does not read.
    static Event parseEvent(const std::string& text);

private:
    std::shared_ptr<SecureStorage> bucket_;
};

}  // namespace melvora
